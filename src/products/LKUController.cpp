/*
 * Controls the beam current and gate of the LKU from a table of control points that the PRU
 * firmware steps through. Loading first checks the current limits of all points and refuses the
 * whole table if one is outside the output's range. In the fast cycle the controller reads the
 * firmware's progress counter, copies the current point's limits into its settings and drives the
 * gate line; in the slow cycle it turns those settings into the voltage of the VL70 output.
 * Firmware registers are reached through unlockedRegisters, and the work that needs them is
 * skipped when it returns null. The combined permits of the map manager act as interlocks on start
 * and stop.
 */
#include "products/LKUController.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <initializer_list>

#include "core/member.h"
#include "core/table/ControlPointTable.h"
#include "formats/HTML.h"
#include "products/LKU.h"
#include "products/LKUMapManager.h"
#include "products/VL70Slave.h"
#include "products/controls/dose_settings.h"
#include "std/logging.h"

namespace {

namespace ds = dose_settings;

VTree lku_controller_defaults(const VTree& tree) { return VTree().set("icon", "prescription").merge(tree); }

// The parameter order differs from ds::setting: here value and units come before detail, there
// detail comes before value. All are const char*, so a swapped argument compiles without a
// warning.
VTree lku_setting(Vertex* owner, const char* name, const char* label, const char* value, const char* units = nullptr,
                  const char* detail = nullptr) {
  return ds::setting(owner, name, label, detail, value, units, "config", "protected");
}

// A permit of the map manager that was never set counts as withheld.
InterlockIO::Observed lku_observed(DigitalIO& permit) { return InterlockIO::Observed{std::ref<Vertex>(permit)}; }

// Written only when never set or different.
template <typename Field, typename T>
void lku_set(Field& field, const T& value) {
  if (field.isUnset() || !(field.get() == value)) field.set(value);
}

// Both bounds are allowed values. NaN and infinities are refused, which matters because table
// cells are raw bits and can hold either.
bool lku_output_limit(float volts) {
  return std::isfinite(volts) && volts >= VL70Slave::kAnalogOutMin && volts <= VL70Slave::kAnalogOutMax;
}

// Compares first, so refreshing the buttons again does not write an unchanged colour.
void lku_colour(Node& node, const char* colour) {
  if (!node.color.equals(colour)) node.color.set(colour);
}

}  // namespace

// The interlock conditions return true when the permit is missing, that is, true blocks. They run
// later through this, but lku_observed uses map_manager_ during construction, so that member must
// be declared before both interlocks. With the defaults of 2.001 V and 3.0 V and slewing off, the
// active command is their mean, 2.5005 V.
LKUController::LKUController(const VTree& tree, AdminManager& admin, ControlPointTable& table, LKU& lku)
    : Controller(lku_controller_defaults(tree), admin, table),
      lku_(lku),
      map_manager_(lku.map_manager),
      command_output(lku.tku_vl70.analog_out[0]),
      control_point_command_enabled(
          lku_setting(this, "control_point_command_enabled", "Control Point Command Enabled", "true")),
      current_command_gating_enabled(
          lku_setting(this, "current_command_gating_enabled", "Current Command Gating Enabled", "true")),
      current_command_slewing_enabled(lku_setting(this, "current_command_slewing_enabled",
                                                  "Current Command Slewing Enabled", "false", nullptr,
                                                  "Enable current command slew rate control.")),
      disabled_current_command_voltage(
          lku_setting(this, "disabled_current_command_voltage", "Disabled Current Command Voltage", "0.0", "V")),
      low_current_command_voltage(
          lku_setting(this, "low_current_command_voltage", "Low Current Command Voltage", "2.001", "V")),
      high_current_command_voltage(
          lku_setting(this, "high_current_command_voltage", "High Current Command Voltage", "3.0", "V")),
      current_command_slew_rate(
          lku_setting(this, "current_command_slew_rate", "Current Command Slew Rate", "0.3", "V/s")),
      combined_ready_permit_interlock(
          member::tree(&ready_permit, "combined_ready_permit_interlock", "Combined Ready Permit",
                       "Ready permit of all controller have to be granted to start"),
          [this] { return !map_manager_.combined_start_permit.isTrue(); },
          lku_observed(map_manager_.combined_start_permit)),
      combined_stop_permit_interlock(
          member::tree(&stopping_permit, "combined_stop_permit_interlock", "Combined Stopping Permit",
                       "Stopping permit of all controllers have to be granted otherwise LKU will stop"),
          [this] { return !map_manager_.combined_stop_permit.isTrue(); },
          lku_observed(map_manager_.combined_stop_permit)),
      in_gate(member::tree(this, "in_gate")),
      in_point_start(member::tree(this, "in_point_start")),
      out_point_started(member::tree(this, "out_point_started")),
      out_point_done(member::tree(this, "out_point_done")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

LKUController::~LKUController() = default;

const std::vector<std::string>& LKUController::columnNames() {
  // The list is built once, on first use, and the returned reference stays valid while the program
  // runs. The order is significant: cells are addressed by column number elsewhere in this class,
  // so a name added or moved here shifts the columns after it and the column constants must
  // follow.
  static const std::vector<std::string> names = {
      "spot_no",
      "layer_id",
      "amplifier_x_target",
      "amplifier_y_target",
      "amplifier_x_min",
      "amplifier_x_max",
      "amplifier_y_min",
      "amplifier_y_max",
      "amplifier_x_timeout",
      "amplifier_y_timeout",
      "field_x_target",
      "field_y_target",
      "ic3_dose_target",
      "ic3_dose_timeout",
      "ic3_current_high_cmd",
      "ic3_current_low_cmd",
      "ic3_current_high_est",
      "ic3_current_low_est",
      "beam_off",
      "ic1_position_y_min",
      "ic1_position_y_max",
      "ic1_sigma_y_min",
      "ic1_sigma_y_max",
      "ic1_dose_target",
      "ic1_dose_timeout",
      "ic1_dose_strip_y_max",
      "ic1_dose_strip_y_min",
      "ic1_dose_max",
      "ic1_dose_min",
      "ic1_position_x_min",
      "ic1_position_x_max",
      "ic1_sigma_x_min",
      "ic1_sigma_x_max",
      "ic1_dose_strip_x_max",
      "ic1_dose_strip_x_min",
      "ic2_position_y_min",
      "ic2_position_y_max",
      "ic2_sigma_y_min",
      "ic2_sigma_y_max",
      "ic2_dose_target",
      "ic2_dose_timeout",
      "ic2_dose_strip_y_max",
      "ic2_dose_strip_y_min",
      "ic2_dose_max",
      "ic2_dose_min",
      "ic2_position_x_min",
      "ic2_position_x_max",
      "ic2_sigma_x_min",
      "ic2_sigma_x_max",
      "ic2_dose_strip_x_max",
      "ic2_dose_strip_x_min",
      "map_checksum",
      "vl70_dac_1",
  };
  return names;
}

void LKUController::onInitialized() {
  configureColumns();
  lku_set(delta_time.value, kDeltaTimeUs);
}

// LKU already puts the same list into the table's defaults; this replaces any other list the table
// has ended up with by the time of initialisation.
void LKUController::configureColumns() { lku_set(table().ordered_column_names.value, columnNames()); }

// --- operations of the bases ------------------------------------------------------------

void LKUController::onEvaluate() { showSessionState(); }

void LKUController::resetController() {
  Controller::resetController();
  // Minus one means that no point has been seen. It keeps the first point of the next session from
  // being taken as a step away from an old row, and lets a bad point be logged again.
  last_point_index_.store(-1, std::memory_order_relaxed);
  logged_point_.store(-1, std::memory_order_relaxed);
}

void LKUController::accumulateActiveTime() {
  Controller::accumulateActiveTime();
  LKUControllerRegisters* block = unlockedRegisters();
  // With the registers locked or absent, the four signals keep what they were last attached to.
  if (!block) return;
  // The signals get the addresses of the register words themselves, not their present values, so
  // the block must stay mapped while they are in use.
  in_gate.setSignal(reinterpret_cast<std::uint32_t*>(&block->in_gate));
  in_point_start.setSignal(reinterpret_cast<std::uint32_t*>(&block->in_point_start));
  out_point_started.setSignal(reinterpret_cast<std::uint32_t*>(&block->out_point_started));
  out_point_done.setSignal(reinterpret_cast<std::uint32_t*>(&block->out_point_done));
}

void LKUController::loadControlPoints() {
  ControlPointTable& points = table();
  for (std::uint32_t point = 0; point < points.table.rowCount(); ++point) {
    // Cells hold 32-bit patterns, and bit_cast reads such a pattern as a float without converting
    // the number: 0x40400000 gives 3.0.
    const float high = std::bit_cast<float>(points.table.cell(point, kHighCommandColumn));
    const float low = std::bit_cast<float>(points.table.cell(point, kLowCommandColumn));
    // Both limits of a row must pass. The first failing row ends the check and refuses the table
    // as a whole, so no part of it is loaded.
    if (lku_output_limit(high) && lku_output_limit(low)) continue;
    LOG("Error: ", getPath(), " control points refused: point ", point, " limits the current command to ", low, " .. ",
        high, " V, outside the output's ", VL70Slave::kAnalogOutMin, " .. ", VL70Slave::kAnalogOutMax, " V");
    // Emptied before the firmware could play it; the empty table is no
    // set of valid points either.
    points.table.reload();
    points.points_load_state.value.set(1);
    return;
  }
  // Reached only when every row has passed; a table without rows gets here as well, since the loop
  // has nothing to check.
  Controller::loadControlPoints();
}

void LKUController::loadControlPointRange(std::uint32_t first, std::uint32_t last) {
  // The command of a point is known once the firmware has reached it.
  LKUControllerRegisters* block = unlockedRegisters();
  // The range is skipped as a whole until the firmware's counter has reached its end: for 10 to
  // 20, a counter of 15 loads nothing and one of 20 lets the base go ahead.
  if (!block || load(block->points_done) < last) return;
  Controller::loadControlPointRange(first, last);
}

void LKUController::loadRangePoint(std::uint32_t& index, ControlPointTable& points) {
  // Records the command as it is at this moment, narrowed to float and stored as its bits, the
  // form in which the limit cells are read too.
  const auto volts = static_cast<float>(command_output.value.get());
  points.table.setCell(index, kCommandOutputColumn, std::bit_cast<std::uint32_t>(volts));
}

void LKUController::refreshButtons() {
  // The base sets the buttons first, so the states below have the last word: pause is never
  // offered, stop always is.
  Controller::refreshButtons();
  ds::set_readonly(pause_button, true);
  lku_colour(pause_button, "gray");
  ds::set_readonly(stop_button, false);
  lku_colour(stop_button, "red");
}

// --- the 1 ms and 5 ms work -------------------------------------------------------------

void LKUController::followControlPoint() {
  // Nothing is read of the counters while the registers are locked.
  LKUControllerRegisters* block = unlockedRegisters();
  // An empty table leaves nothing to follow, and the row accesses below need rows.
  if (!block || !table().hasRows()) return;
  // The number of finished points is also the index of the one in progress. When it goes from 4 to
  // 5, row 4 is announced as changed and the limits are taken from row 5.
  const std::uint32_t point = load(block->points_done);
  // The comparison below widens the counter to 64 bits; against a plain uint32_t, the -1 would
  // turn into 4294967295.
  const std::int32_t last = last_point_index_.load(std::memory_order_relaxed);
  // Viewers fetch the finished point again; a return to 0 is a new session.
  if (static_cast<std::int64_t>(point) != last && point != 0 && last != -1)
    table().table.notifyRowChanged(static_cast<std::uint32_t>(last));
  last_point_index_.store(static_cast<std::int32_t>(point), std::memory_order_relaxed);

  // At the end of the table the counter equals point_count and there is no next row, so the limits
  // stay; the last row has been announced by then. With control point commands switched off, the
  // limits set by hand are kept.
  if (!control_point_command_enabled.isTrue() || point >= load(block->point_count)) return;
  takeLimit(low_current_command_voltage, point, kLowCommandColumn);
  takeLimit(high_current_command_voltage, point, kHighCommandColumn);
}

void LKUController::takeLimit(AnalogIO& limit, std::uint32_t point, std::uint32_t column) {
  const float volts = std::bit_cast<float>(table().table.cell(point, column));
  if (!std::isfinite(volts)) {
    // The exchange stores the point and returns the previous one, so a bad point is logged once
    // and not on each fast run. Both limits share this memory: if low and high are both unusable,
    // one line is written.
    if (logged_point_.exchange(point, std::memory_order_relaxed) != static_cast<std::int64_t>(point))
      LOG("Error: ", getPath(), " control point ", point, " gives no usable current command limit; ",
          "the previous limits stay");
    return;
  }
  lku_set(limit.value, static_cast<double>(volts));
}

// A signal that was never set is not true, so it keeps the gate output off; updateCurrentCommand
// tests for false instead and goes on in that case.
bool LKUController::gateOn() const { return in_gate.digital.isTrue(); }

void LKUController::updateGateOutput() { lku_.lku_output.setOutput(isActive() && gateOn()); }

void LKUController::updateCurrentCommand() {
  const double current = command_output.value.get();
  const double disabled = disabled_current_command_voltage.value.get();
  // The disabled voltage is the starting value and remains the command while the controller is
  // inactive or the gate is closed. With gating switched off, the gate signal has no influence.
  double next = disabled;
  // A gate signal that was never set counts as open.
  const bool gate_closed = current_command_gating_enabled.isTrue() && in_gate.digital.isFalse();
  if (isActive() && !gate_closed) {
    const double low = low_current_command_voltage.value.get();
    const double high = high_current_command_voltage.value.get();
    // A slew starts inside the limits: a command below low is first lifted to low, one above high
    // is lowered to high. Each call then covers the fraction given by the rate of what is left to
    // high. With limits 2 and 3 V and a rate of 0.3, a command of 0 V becomes 2.3, then 2.51, then
    // 2.657 V.
    const double clamped = current < low ? low : current < high ? current : high;
    if (!current_command_slewing_enabled.isTrue())
      next = (high + low) * 0.5;
    else
      next = clamped + (high - clamped) * current_command_slew_rate.value.get();
    // A slew rate above 1 would overshoot the high limit (and one below 0
    // run away from it): the command stays between the limits.
    if (std::isfinite(low) && std::isfinite(high)) next = std::clamp(next, std::min(low, high), std::max(low, high));
  }
  // Never outside what the VL70 can put out; a command that is no number
  // (settings written as such) is the disabled voltage, or 0 V.
  if (!std::isfinite(next)) next = std::isfinite(disabled) ? disabled : 0.0;
  // Comes after the NaN test because clamp would let a NaN through. It also bounds the disabled
  // voltage, which has not been checked before.
  next = std::clamp(next, VL70Slave::kAnalogOutMin, VL70Slave::kAnalogOutMax);
  // The first command is written even if it equals the value read; after that only changes are.
  // Since next is finite here, a NaN left in the output differs from it and is replaced.
  if (command_output.value.isUnset() || next != current) command_output.value.set(next);
}

// --- page -----------------------------------------------------------------------------------

HTML& LKUController::renderBeamCurrentControlHTML(HTML& element) const {
  // The resulting command stands first, followed by the settings from which updateCurrentCommand
  // derives it.
  command_output.renderPreviewHTML(element).addClass("bp5-inline");
  element.addHr();
  for (const IOBase* setting : std::initializer_list<const IOBase*>{
           &control_point_command_enabled, &current_command_gating_enabled, &current_command_slewing_enabled,
           &disabled_current_command_voltage, &low_current_command_voltage, &high_current_command_voltage,
           &current_command_slew_rate})
    setting->renderPreviewHTML(element).addClass("bp5-inline");
  return element;
}

HTML& LKUController::renderHook(HTML& element) const {
  // The base page comes first and the LKU's own parts are appended to it. The layout gets a
  // section of its own, while the device clients and the signal test go straight into the page
  // element.
  Controller::renderHook(element);
  renderBeamCurrentControlHTML(element.addSection("", "Beam Current Control", "flash"));
  map_manager_.renderLayoutHTML(element.addSection("", "Controllers Manager", "code-block"));
  map_manager_.renderDeviceClientsHTML(element);
  map_manager_.signal_test.renderDetailsHTML(element);
  return element;
}
