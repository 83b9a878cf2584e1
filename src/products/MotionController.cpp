/*
 * Converts the rows of a control point table between volts, gauss and times on one side and the
 * codes and ticks used by the motion firmware on the other. Before a run, timing registers are
 * written and each row gets its binary columns; once points are done, their raw readbacks are
 * converted in place and compared with the targets. Meanwhile the live registers feed the
 * readbacks, flags and interlocks shown to the user. The gains of the amplifier and field inputs
 * set the scale in both directions, so they must be usable before rows are loaded.
 */
#include "products/MotionController.h"

#include <bit>
#include <cmath>
#include <initializer_list>

#include "core/member.h"
#include "core/table/ControlPointTable.h"
#include "devices/AnalogInIO.h"
#include "formats/HTML.h"
#include "std/logging.h"
#include "std/unit_table.h"
#include "std/x2x.h"

namespace {

VTree motion_defaults(const VTree& tree) { return VTree().set("icon", "move").merge(tree); }

VTree motion_flag(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail).set("readonly", "true");
}

VTree motion_value(Vertex* owner, const char* name, const char* label, const char* units) {
  return member::tree(owner, name, label).set("value", "0").set("units", units).set("readonly", "true");
}

// A setting that is stored with the prescription and needs the prescription permission to change,
// unlike the read-only values above.
VTree motion_setting(Vertex* owner, const char* name, const char* label, const char* detail, const char* value,
                     const char* units) {
  return member::tree(owner, name, label, detail)
      .set("value", value)
      .set("units", units)
      .set("permissions", "prescription")
      .set("store", "prescription");
}

// A range interlock judged by the firmware: its PRU state shown, its limits
// fixed by the current point.
VTree motion_range(Vertex* permit, const char* name, const char* label, const char* detail, bool enabled,
                   const char* lower, const char* upper, const char* units) {
  return member::tree(permit, name, label, detail)
      .set("enabled/value", enabled ? "true" : "false")
      .set("pru_enabled/value", "true")
      .set("pru_enabled/hidden", "false")
      .set("pru_state/hidden", "false")
      .set("enabled_evaluation/value", "false")
      .set("lower_limit/value", lower)
      .set("lower_limit/units", units)
      .set("lower_limit/readonly", "true")
      .set("lower_limit/permissions", "")
      .set("upper_limit/value", upper)
      .set("upper_limit/units", units)
      .set("upper_limit/readonly", "true")
      .set("upper_limit/permissions", "");
}

// The tolerance is fixed at 3, and the empty permissions name nobody who may change it.
VTree motion_tolerance(Vertex* permit, const char* name, const char* label, const char* detail) {
  return member::tree(permit, name, label, detail)
      .set("enabled_evaluation/value", "false")
      .set("tolerance_limit/value", "3")
      .set("tolerance_limit/permissions", "");
}

VTree motion_signal(Vertex* owner, const char* name) { return member::tree(owner, name, name); }

// Guards the divisions and products below: a zero, infinite or NaN factor would spread into codes
// and readbacks.
bool motion_usable(double factor) { return std::isfinite(factor) && factor != 0.0; }

// Cells are 32-bit words, so a float is kept as its bit pattern: 1.5 is the word 0x3FC00000.
// Reading such a cell as an integer gives that word and not 1.
float motion_cell_float(const ControlPointTable& table, std::uint32_t row, std::uint32_t column) {
  return std::bit_cast<float>(table.table.cell(row, column));
}

// Narrows to float before taking the bits, because a double's 64 bits do not fit a cell.
void motion_set_float(ControlPointTable& table, std::uint32_t row, std::uint32_t column, double value) {
  table.table.setCell(row, column, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

// Negative values are kept in two's complement: -256 is stored as 0xFFFFFF00 and comes back when
// the cell is cast to int32.
void motion_set_int(ControlPointTable& table, std::uint32_t row, std::uint32_t column, std::int32_t value) {
  table.table.setCell(row, column, static_cast<std::uint32_t>(value));
}

// A value in `from` into the IO's own units.
void motion_set_in(AnalogIO& io, double value, const char* from) {
  // The IO may use other units than the caller: 0.002 given in "s" to an IO in ms sets 2.
  io.value.set(unit_table::convert_between_units(from, io.units.get(), value));
}

}  // namespace

// The interlocks hang under stopping_permit and not directly under the controller. The range
// interlocks watch an amplifier readback or slew time, while the field ones compare a target with
// its readback. Both timeout interlocks start disabled; the two amplifier limit interlocks start
// enabled.
MotionController::MotionController(const VTree& tree, AdminManager& admin, ControlPointTable& table,
                                   AnalogInIO& amplifier_input, AnalogInIO& field_input)
    : Controller(motion_defaults(tree), admin, table),
      amplifier(amplifier_input),
      field(field_input),
      initial_state(motion_flag(this, "initial_state", "Initial State", "True if controller started")),
      in_synced_state(motion_flag(this, "in_synced_state", "In Synced",
                                  "True if the controller received the in sync signal.")),
      run_state(motion_flag(this, "run_state", "Moving State",
                            "True if the RUN input has been triggered, false if waiting for the RUN input.")),
      move_done_state(motion_flag(this, "move_done_state", "Move Done State",
                                  "True if the motion is in progress, false if waiting for the RUN input.")),
      completed_sent(motion_flag(this, "completed_sent", "Completed Sent",
                                 "True if the command has been sent, false if waiting to complete the command.")),
      point_time_minimum(motion_setting(this, "point_time_minimum", "Point Time Minimum", nullptr, "10", "ms")),
      slew_step_delay(motion_setting(this, "slew_step_delay", "Slew Step Delay",
                                     "Minimum delay between 2 consecutive slew commands", "1000", "us")),
      amplifier_x_target(motion_value(this, "amplifier_x_target", "Amplifier X Target", "V")),
      amplifier_y_target(motion_value(this, "amplifier_y_target", "Amplifier Y Target", "V")),
      amplifier_x_readback(motion_value(this, "amplifier_x_readback", "Amplifier X Readback", "V")),
      amplifier_y_readback(motion_value(this, "amplifier_y_readback", "Amplifier Y Readback", "V")),
      amplifier_x_slew_time(motion_value(this, "amplifier_x_slew_time", "Amplifier X Slew time", "ms")),
      amplifier_y_slew_time(motion_value(this, "amplifier_y_slew_time", "Amplifier Y Slew Time", "ms")),
      field_x_target(motion_value(this, "field_x_target", "Field X Target", "G")),
      field_y_target(motion_value(this, "field_y_target", "Field Y Target", "G")),
      field_x_readback(motion_value(this, "field_x_readback", "Field X Readback", "G")),
      field_y_readback(motion_value(this, "field_y_readback", "Field Y Readback", "G")),
      amplifier_x_limit_interlock(
          motion_range(&stopping_permit, "amplifier_x_limit_interlock", "Amplifier X Limit",
                       "The amplifier X readback must be within sefe range", true, "-1", "1", "V"),
          amplifier_x_readback, {amplifier_x_readback}),
      amplifier_y_limit_interlock(
          motion_range(&stopping_permit, "amplifier_y_limit_interlock", "Amplifier Y Limit",
                       "The amplifier Y readback must be within sefe range", true, "-1", "1", "V"),
          amplifier_y_readback, {amplifier_y_readback}),
      amplifier_x_timeout_limit_interlock(
          motion_range(&stopping_permit, "amplifier_x_timeout_limit_interlock", "Amplifier X Timeout Limit",
                       "The amplifier X Timeout must be within safe range", false, "0", "10", "ms"),
          amplifier_x_slew_time, {amplifier_x_slew_time}),
      amplifier_y_timeout_limit_interlock(
          motion_range(&stopping_permit, "amplifier_y_timeout_limit_interlock", "Amplifier Y Timeout Limit",
                       "Amplifier Y Timeout must be within safe range", false, "0", "10", "ms"),
          amplifier_y_slew_time, {amplifier_y_slew_time}),
      field_x_limit_interlock(motion_tolerance(&stopping_permit, "field_x_limit_interlock", "Field X Limit",
                                               "The target and readback field X be within tolerance to continue"),
                              field_x_target, field_x_readback),
      field_y_limit_interlock(motion_tolerance(&stopping_permit, "field_y_limit_interlock", "Field Y Limit",
                                               "The target and readback field Y be within tolerance to continue"),
                              field_y_target, field_y_readback),
      in_gate(motion_signal(this, "in_gate")),
      in_point_start(motion_signal(this, "in_point_start")),
      out_point_started(motion_signal(this, "out_point_started")),
      out_point_done(motion_signal(this, "out_point_done")),
      out_dose_enable(motion_signal(this, "out_dose_enable")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialised(); });
  get(EVENT_COMPONENT_EVALUATE_SLOW).connect([this] { readRegisters(); });
}

MotionController::~MotionController() = default;

// Names of the table columns in order. The row functions address cells by column constants, so an
// insertion or a swap here has to be matched there. The binary and pru columns are filled by
// loadControlPoint(); the readback, delta and period columns are converted by loadRangePoint().
// The list is built once and shared by reference.
const std::vector<std::string>& MotionController::columnNames() {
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
      "map_checksum",
      "amplifier_x_binary",
      "amplifier_y_binary",
      "amplifier_x_min_binary",
      "amplifier_x_max_binary",
      "amplifier_y_min_binary",
      "amplifier_y_max_binary",
      "amplifier_x_timeout_pru",
      "amplifier_y_timeout_pru",
      "field_x_binary",
      "field_y_binary",
      "field_x_readback",
      "field_y_readback",
      "field_x_delta",
      "field_y_delta",
      "amplifier_x_readback",
      "amplifier_y_readback",
      "amplifier_x_delta",
      "amplifier_y_delta",
      "period",
  };
  return names;
}

// A target beyond +-10 V must not wrap into a code of the other sign: that
// would swing the magnet to the other side.
std::uint16_t MotionController::targetCode(double volts) {
  // Scales in float, then saturates before narrowing, because casting a double outside the int32
  // range is undefined in C++.
  const auto code = static_cast<double>(static_cast<float>(volts) * static_cast<float>(kDacCodesPerVolt));
  std::int32_t saturated = x2x::saturate<std::int32_t>(code);
  // The limit is the same on both sides of zero, so positive and negative targets clip alike.
  if (saturated > kDacCodeLimit) saturated = kDacCodeLimit;
  if (saturated < -kDacCodeLimit) saturated = -kDacCodeLimit;
  // Keeps the low 16 bits in two's complement: a code of -100 becomes 0xFF9C.
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(saturated) & 0xFFFFu);
}

void MotionController::onInitialised() {
  // The limits follow the current point and the tolerances are fixed: no
  // policy names who may write them, whatever the interlocks' policy gave.
  for (RangeInterlockIO* range : {&amplifier_x_limit_interlock, &amplifier_y_limit_interlock,
                                  &amplifier_x_timeout_limit_interlock, &amplifier_y_timeout_limit_interlock}) {
    range->lower_limit.permissions.set("");
    range->upper_limit.permissions.set("");
  }
  field_x_limit_interlock.tolerance_limit.permissions.set("");
  field_y_limit_interlock.tolerance_limit.permissions.set("");
  // A new minimum reaches the registers at once; the direct call at the end of this method writes
  // the first values.
  point_time_minimum.get(EVENT_VALUE_CHANGED).connect([this] { writeTimingRegisters(); });
  defineColumns();
  writeTimingRegisters();
}

void MotionController::defineColumns() {
  VectorIO<std::string>& ordered = table().ordered_column_names;
  const std::vector<std::string>& names = columnNames();
  // An identical list is left alone, so the column names are not set again for nothing. The unset
  // test comes first because there may be no value to compare.
  if (!ordered.value.isUnset() && ordered.value.get() == names) return;
  ordered.value.set(names);
}

// --- conversions --------------------------------------------------------------------------

double MotionController::deltaSeconds() const { return AnalogIO::valueIn(delta_time, "s"); }

// raw_gain is volts per code: at 0.001, 2 V becomes 2000 codes, and amplifierCodeToVolts() takes
// 2000 back to 2 V. An unusable gain gives 0 both ways, which cannot be told from a true zero;
// reportUnusableFactors() logs that case.
double MotionController::amplifierVoltsToCode(double volts) const {
  const double gain = amplifier.raw_gain.value.get();
  return motion_usable(gain) ? volts / gain : 0.0;
}

double MotionController::amplifierCodeToVolts(double code) const {
  const double gain = amplifier.raw_gain.value.get();
  return motion_usable(gain) ? code * gain : 0.0;
}

// Goes through the units of the field input's lookup table, since codesPerUnit() is per that unit.
// With lut_units in G and 4 codes per unit, 50 G gives 200 codes, and codeToField(200) returns 50
// G. An unusable factor gives 0.
double MotionController::fieldToCode(double gauss) const {
  const double per_unit = field.codesPerUnit();
  if (!motion_usable(per_unit)) return 0.0;
  return per_unit * unit_table::convert("G", field.lut_units.value.get(), gauss);
}

double MotionController::codeToField(double code) const {
  const double per_unit = field.codesPerUnit();
  if (!motion_usable(per_unit)) return 0.0;
  return unit_table::convert(field.lut_units.value.get(), "G", code / per_unit);
}

// delta_time is the length of one tick: at 10 us, 10 ms is 1000 ticks. A zero tick length gives 0
// ticks instead of a division by zero.
double MotionController::secondsToTicks(double seconds) const {
  const double dt = deltaSeconds();
  return dt == 0.0 ? 0.0 : seconds / dt;
}

double MotionController::ticksToSeconds(double ticks) const { return ticks * deltaSeconds(); }

// --- registers ------------------------------------------------------------------------------

void MotionController::writeTimingRegisters() {
  // Null when there are no registers to write; the call then does nothing, which lets it run
  // during initialization and on setting changes.
  MotionControlPointRegisters* block = unlockedRegisters();
  if (!block) return;
  // Both times are read in seconds whatever unit the setting shows, then turned into ticks. With a
  // 10 us tick, the default 10 ms is stored as 1000 and the default 1000 us delay as 100.
  store(block->point_time_minimum,
        x2x::saturate<std::uint32_t>(secondsToTicks(AnalogIO::valueIn(point_time_minimum, "s"))));
  store(block->slew_step_delay, x2x::saturate<std::uint32_t>(secondsToTicks(AnalogIO::valueIn(slew_step_delay, "s"))));
  // With rows loaded both start codes are zero. Without rows the current amplifier targets are
  // used, through the same clipping as the table's target codes.
  if (table().hasRows()) {
    store(block->amplifier_x_start, 0u);
    store(block->amplifier_y_start, 0u);
  } else {
    store(block->amplifier_x_start, targetCode(amplifier_x_target.value.get()));
    store(block->amplifier_y_start, targetCode(amplifier_y_target.value.get()));
  }
}

// Refreshes the timing registers before the base class starts. The lock spans the idle test and
// the start, and a session that is not idle keeps the timing it was started with.
void MotionController::start() {
  SessionLock lock(*this);
  if (isIdle()) writeTimingRegisters();
  Controller::start();
}

// The base reset runs first, then the faults of all six interlocks are cleared under the same
// lock.
void MotionController::resetController() {
  SessionLock lock(*this);
  Controller::resetController();
  for (InterlockIO* interlock : std::initializer_list<InterlockIO*>{
           &amplifier_x_limit_interlock, &amplifier_y_limit_interlock, &amplifier_x_timeout_limit_interlock,
           &amplifier_y_timeout_limit_interlock, &field_x_limit_interlock, &field_y_limit_interlock})
    interlock->clearFault();
}

// The base class has to attach first, because registers() is asked for the block right afterwards.
// A null address changes nothing. Only the four range interlocks are bound to firmware words; the
// two field interlocks are evaluated in readRegisters().
void MotionController::attachRegisters(void* address) {
  if (!address) return;
  Controller::attachRegisters(address);
  MotionControlPointRegisters* block = registers();
  if (!block) return;
  amplifier_x_limit_interlock.bindPRU(block->amplifier_x_limit_interlock);
  amplifier_y_limit_interlock.bindPRU(block->amplifier_y_limit_interlock);
  amplifier_x_timeout_limit_interlock.bindPRU(block->amplifier_x_timeout_interlock);
  amplifier_y_timeout_limit_interlock.bindPRU(block->amplifier_y_timeout_interlock);
}

void MotionController::accumulateActiveTime() {
  Controller::accumulateActiveTime();
  MotionControlPointRegisters* block = unlockedRegisters();
  if (!block) return;
  // Each signal is handed its word in the register block, so these IOs have nothing to show until
  // registers exist.
  in_gate.setSignal(block->in_gate);
  in_point_start.setSignal(block->in_point_start);
  out_point_started.setSignal(block->out_point_started);
  out_point_done.setSignal(block->out_point_done);
  out_dose_enable.setSignal(block->out_dose_enable);
  // The word is loaded once, so all five flags come from the same moment.
  const std::uint32_t flags = load(block->motion_flags);
  // The position in this array is the bit number, so the order must not change. A flags value of 5
  // has bits 0 and 2 set: initial_state and run_state are true and the other three false.
  DigitalIO* const bits[] = {&initial_state, &in_synced_state, &run_state, &move_done_state, &completed_sent};
  for (std::uint32_t bit = 0; bit < 5; ++bit) {
    const bool on = (flags & (1u << bit)) != 0;
    // Writes only a first value or a change, so an unchanged flag is not set again on each call.
    if (bits[bit]->value.isUnset() || bits[bit]->value.get() != on) bits[bit]->value.set(on);
  }
}

// Slow refresh of the live values. The firmware's interlock states are taken over first, then slew
// times, field and amplifier readbacks are converted to the units of their IOs.
void MotionController::readRegisters() {
  MotionControlPointRegisters* block = unlockedRegisters();
  if (!block) return;
  for (InterlockIO* interlock :
       std::initializer_list<InterlockIO*>{&amplifier_x_limit_interlock, &amplifier_y_limit_interlock,
                                           &amplifier_x_timeout_limit_interlock, &amplifier_y_timeout_limit_interlock})
    interlock->updatePRUState();
  // Slew times arrive in ticks: 200 ticks of 10 us are 0.002 s, shown as 2 ms.
  motion_set_in(amplifier_x_slew_time, ticksToSeconds(load(block->amplifier_x_slew_time)), "s");
  motion_set_in(amplifier_y_slew_time, ticksToSeconds(load(block->amplifier_y_slew_time)), "s");
  // Each word is kept in a local because it is used twice: the zero test below must judge the same
  // sample that was converted.
  const std::int32_t field_x = load(block->field_x_readback);
  const std::int32_t field_y = load(block->field_y_readback);
  // Readback words carry 8 fractional bits, hence the division by 256: a raw 640 is 2.5 codes.
  // Dividing by 256.0 and not 256 keeps the fraction.
  motion_set_in(field_x_readback, codeToField(field_x / 256.0), "G");
  motion_set_in(field_y_readback, codeToField(field_y / 256.0), "G");
  motion_set_in(amplifier_x_readback, amplifierCodeToVolts(load(block->amplifier_x_readback) / 256.0), "V");
  motion_set_in(amplifier_y_readback, amplifierCodeToVolts(load(block->amplifier_y_readback) / 256.0), "V");
  // A zero word is a field the firmware has not measured yet.
  if (field_x != 0) field_x_limit_interlock.evaluate(true);
  // Evaluated only after the readbacks above are set, since the interlock compares those IOs with
  // the targets.
  if (field_y != 0) field_y_limit_interlock.evaluate(true);
}

// --- control points ---------------------------------------------------------------------------

std::string MotionController::columnUnits(std::uint32_t column, const char* fallback) const {
  // The unit list may be shorter than the table or hold empty entries; both cases use the
  // fallback.
  const std::vector<std::string> units = table().table.config.column_units.value.get();
  if (column < units.size() && !units[column].empty()) return units[column];
  return fallback;
}

// Only logs. Loading goes on, and the conversions that depend on the bad factor give 0 for every
// row.
void MotionController::reportUnusableFactors() {
  if (!motion_usable(amplifier.raw_gain.value.get()))
    LOG("Error: ", "The amplifier input gives no codes (raw_gain ", amplifier.raw_gain.value.get(), ") ",
        amplifier.getPath());
  if (!motion_usable(field.codesPerUnit()))
    LOG("Error: ", "The field input gives no codes (codes per unit ", field.codesPerUnit(), ") ", field.getPath());
}

// Fills the binary columns of one row from its readable ones, which stay unchanged. The factors
// are checked on row 0 only, so a bad gain is logged once per pass over the table and not once per
// row.
void MotionController::loadControlPoint(std::uint32_t& index, ControlPointTable& points) {
  if (index == 0) reportUnusableFactors();
  // Targets are output codes with the DAC scale. The windows below use the amplifier input's gain
  // instead, because they are limits for the readback.
  points.table.setCell(index, kAmplifierXBinary, targetCode(motion_cell_float(points, index, kAmplifierXTarget)));
  points.table.setCell(index, kAmplifierYBinary, targetCode(motion_cell_float(points, index, kAmplifierYTarget)));
  const std::uint32_t windows[][2] = {{kAmplifierXMin, kAmplifierXMinBinary},
                                      {kAmplifierXMax, kAmplifierXMaxBinary},
                                      {kAmplifierYMin, kAmplifierYMinBinary},
                                      {kAmplifierYMax, kAmplifierYMaxBinary}};
  // Limits get the same 8 fractional bits as the readbacks: -1 V at 0.001 V per code is -1000
  // codes, stored as -256000. Saturation keeps an extreme limit from wrapping to the other sign.
  for (const auto& window : windows)
    motion_set_int(points, index, window[1],
                   x2x::saturate<std::int32_t>(amplifierVoltsToCode(motion_cell_float(points, index, window[0])) * 256.0));
  // Field targets use the same scaling by 256, so 200 codes are stored as 51200.
  motion_set_int(points, index, kFieldXBinary,
                 x2x::saturate<std::int32_t>(fieldToCode(motion_cell_float(points, index, kFieldXTarget)) * 256.0));
  motion_set_int(points, index, kFieldYBinary,
                 x2x::saturate<std::int32_t>(fieldToCode(motion_cell_float(points, index, kFieldYTarget)) * 256.0));
  const std::uint32_t timeouts[][2] = {{kAmplifierXTimeout, kAmplifierXTimeoutPru},
                                       {kAmplifierYTimeout, kAmplifierYTimeoutPru}};
  for (const auto& timeout : timeouts) {
    // The timeout is in the unit given for its column, or in seconds if none is given. A cell of 5
    // in a column in ms is 0.005 s, or 500 ticks of 10 us.
    const double seconds =
        unit_table::convert(columnUnits(timeout[0], "s"), "s", motion_cell_float(points, index, timeout[0]));
    points.table.setCell(index, timeout[1], x2x::saturate<std::uint32_t>(secondsToTicks(seconds)));
  }
}

// Holds the range back until the firmware has counted enough finished points: with last = 20 and
// points_done = 19 nothing is loaded. Without registers it also returns, so rows are not converted
// from readbacks that have not been written.
void MotionController::loadControlPointRange(std::uint32_t first, std::uint32_t last) {
  MotionControlPointRegisters* block = registers();
  if (!block || load(block->points_done) < last) return;
  Controller::loadControlPointRange(first, last);
}

// Converts one finished row in place: raw readback words are replaced by floats in the same cells.
// It must therefore run once per fresh row, since a second pass would take the float bits for raw
// codes.
void MotionController::loadRangePoint(std::uint32_t& index, ControlPointTable& points) {
  const double field_x_target_g = motion_cell_float(points, index, kFieldXTarget);
  const double field_y_target_g = motion_cell_float(points, index, kFieldYTarget);
  // Reads a cell as a signed word with 8 fractional bits. It has to be called before the cell is
  // overwritten with the converted value.
  const auto raw = [&points, index](std::uint32_t column) {
    return static_cast<std::int32_t>(points.table.cell(index, column)) / 256.0;
  };
  const double fx = codeToField(raw(kFieldXReadback));
  const double fy = codeToField(raw(kFieldYReadback));
  motion_set_float(points, index, kFieldXReadback, fx);
  motion_set_float(points, index, kFieldYReadback, fy);
  // Deltas are readback minus target: 49.5 G read for a target of 50 G gives -0.5.
  motion_set_float(points, index, kFieldXDelta, fx - field_x_target_g);
  motion_set_float(points, index, kFieldYDelta, fy - field_y_target_g);
  const double amplifier_x_target_v = motion_cell_float(points, index, kAmplifierXTarget);
  const double amplifier_y_target_v = motion_cell_float(points, index, kAmplifierYTarget);
  const double ax = amplifierCodeToVolts(raw(kAmplifierXReadback));
  const double ay = amplifierCodeToVolts(raw(kAmplifierYReadback));
  motion_set_float(points, index, kAmplifierXReadback, ax);
  motion_set_float(points, index, kAmplifierYReadback, ay);
  motion_set_float(points, index, kAmplifierXDelta, ax - amplifier_x_target_v);
  motion_set_float(points, index, kAmplifierYDelta, ay - amplifier_y_target_v);
  // The period cell holds ticks on entry and milliseconds as a float on exit: 200 ticks of 10 us
  // become 2.0.
  motion_set_float(points, index, kPeriod, ticksToSeconds(points.table.cell(index, kPeriod)) * 1000.0);
}

// Copies the current row's targets and limits into the IOs after the base class has moved the
// index. An empty table leaves the last values standing.
void MotionController::updateCurrentPoint() {
  Controller::updateCurrentPoint();
  ControlPointTable& points = table();
  if (!points.hasRows()) return;
  const std::uint32_t rows = points.table.rowCount();
  // A finished session has its index on the row past the last.
  std::uint32_t row = control_point_index.value.get();
  // With 5 rows a finished session has index 5, which is pulled back to row 4, so the last point
  // stays shown and no cell past the end is read.
  if (row >= rows) row = rows - 1;
  const auto cell = [&points, row](std::uint32_t column) { return double(motion_cell_float(points, row, column)); };
  motion_set_in(amplifier_x_target, cell(kAmplifierXTarget), "V");
  motion_set_in(amplifier_y_target, cell(kAmplifierYTarget), "V");
  motion_set_in(field_x_target, cell(kFieldXTarget), "G");
  motion_set_in(field_y_target, cell(kFieldYTarget), "G");
  // These limits come from the same columns as the binary windows made by loadControlPoint(), so
  // the page shows in volts what the firmware was given in codes.
  motion_set_in(amplifier_x_limit_interlock.lower_limit, cell(kAmplifierXMin), "V");
  motion_set_in(amplifier_x_limit_interlock.upper_limit, cell(kAmplifierXMax), "V");
  motion_set_in(amplifier_y_limit_interlock.lower_limit, cell(kAmplifierYMin), "V");
  motion_set_in(amplifier_y_limit_interlock.upper_limit, cell(kAmplifierYMax), "V");
  const std::string x_units = columnUnits(kAmplifierXTimeout, "s");
  const std::string y_units = columnUnits(kAmplifierYTimeout, "s");
  // Timeouts go through seconds, and the setter then converts to the unit of the limit: 5 in a
  // column in ms is 0.005 s and shows as 5 on a limit in ms.
  const double x_timeout = unit_table::convert(x_units, "s", cell(kAmplifierXTimeout));
  const double y_timeout = unit_table::convert(y_units, "s", cell(kAmplifierYTimeout));
  motion_set_in(amplifier_x_timeout_limit_interlock.lower_limit, x_timeout, "s");
  motion_set_in(amplifier_x_timeout_limit_interlock.upper_limit, x_timeout, "s");
  motion_set_in(amplifier_y_timeout_limit_interlock.lower_limit, y_timeout, "s");
  motion_set_in(amplifier_y_timeout_limit_interlock.upper_limit, y_timeout, "s");
}

// --- state and page -------------------------------------------------------------------------

void MotionController::onEvaluate() { showSessionState(); }

// Adds two opened sections after the base class's content and returns the same element, so calls
// can be chained.
HTML& MotionController::renderContentHTML(HTML& element) const {
  Controller::renderContentHTML(element);
  HTML& control = element.addSection("", "Motion Control", "move");
  control.setAttribute("open", true);
  // The list holds base class pointers, so settings and measured values can share one loop; its
  // order is the order on the page.
  for (const IOBase* io : std::initializer_list<const IOBase*>{
           &point_time_minimum, &amplifier_x_target, &amplifier_y_target, &amplifier_x_readback,
           &amplifier_y_readback, &field_x_target, &field_y_target, &field_x_readback, &field_y_readback,
           &amplifier_x_slew_time, &amplifier_y_slew_time})
    io->renderPreviewHTML(control).addClass("bp5-inline compact");
  HTML& flags = element.addSection("", "Motion Flags", "move");
  flags.setAttribute("open", true);
  for (const IOBase* io : std::initializer_list<const IOBase*>{&initial_state, &in_synced_state, &run_state,
                                                               &move_done_state, &completed_sent})
    io->renderPreviewHTML(flags).addClass("bp5-inline compact");
  return element;
}
