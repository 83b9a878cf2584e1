/*
 * Precomputes one row of DAC factors per control point and hands the table, idle codes and
 * interlock test values to the firmware through a shared register block. Loading points triggers
 * the build, then the interlock test, which rewrites the row under test; both hold table_mutex_.
 * start() refuses a session with more points than built rows. During a session the evaluation
 * hooks copy register state into the displayed fields and move the highlight through the point
 * table. Table cells are 32-bit words that hold the bits of floats.
 */
#include "products/TORVAController.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "core/member.h"
#include "core/table/ControlPointTable.h"
#include "formats/HTML.h"
#include "products/TORVA.h"
#include "std/logging.h"

namespace {

constexpr float kTorvaCodesPerVolt = 6553.6f;

VTree torva_controller_defaults(const VTree& tree) { return VTree().set("icon", "prescription").merge(tree); }

const char* const kTorvaPointDetail = "The prescription based on detector units for current control point.";

// The field rule: only a change is stored and notified.
template <typename Value, typename T>
void torva_change(Value& value, const T& next) {
  // Written as !(a == b), so a NaN counts as a change each time, since it never equals itself.
  if (value.isUnset() || !(value.get() == next)) value.set(next);
}

bool torva_finite(float value) { return std::isfinite(value); }

}  // namespace

TORVAController::TORVAController(const VTree& tree, AdminManager& admin, ControlPointTable& table)
    : Controller(torva_controller_defaults(tree), admin, table),
      owner_(dynamic_cast<TORVA*>(getParent())),
      table_dac_command(member::tree(this, "table_dac_command", "Table DAC Command",
                                     "Map table to store pre-calculated gaussian and hcc dac binary")
                            .set("config/column_count/value", std::to_string(kColumns))
                            .set("config/row_capacity/value", std::to_string(kRowCapacity))),
      beam_vol_source(member::tree(this, "beam_vol_source", "BeamVoltage Source")
                          .set("value", "beam_vol_in_map")
                          .set("store", "config")),
      beam_vol_in_map(member::tree(&beam_vol_source, "beam_vol_in_map", "In Map")),
      beam_vol_anlog_in(member::tree(&beam_vol_source, "beam_vol_anlog_in", "Analog In")),
      in_sync_count(member::tree(this, "in_sync_count").set("value", "0").set("readonly", "true")),
      gaussian_sigma_maximum(
          member::tree(this, "gaussian_sigma_maximum", "Gaussian Sigma Maximum",
                       "This information will be used to optimize calculation of gaussian output")
              .set("value", "7")
              .set("store", "config")
              .set("units", "mm")),
      beam_current(
          member::tree(this, "beam_current", "Point Beam Current", kTorvaPointDetail).set("value", "0").set("units", "nA")),
      point_beam_position(member::tree(this, "point_beam_position", "Point Position", kTorvaPointDetail).set("value", "0")),
      point_beam_sigma(member::tree(this, "point_beam_sigma", "Point Sigma", kTorvaPointDetail).set("value", "0")),
      in_gate(member::tree(this, "in_gate")),
      in_point_start(member::tree(this, "in_point_start")),
      distributing_state(member::tree(this, "distributing_state", "Distributing State",
                                      "True if controller is outputting HCC and Strip data")
                             .set("readonly", "true")),
      point_time_elapsed(member::tree(this, "point_time_elapsed", "Point Time Elapsed",
                                      "The elapsed time over the current control point.")
                             .set("units", "s")
                             .set("readonly", "true")),
      maximum_time_elapsed(member::tree(this, "maximum_time_elapsed", "Maximum Time Elapsed",
                                        "Upper limit of time for the session.")
                               .set("value", "100")
                               .set("units", "s")
                               .set("store", "config")
                               .set("permissions", "prescription")),
      interlock_test(member::tree(this, "interlock_test", "Interlock Test")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  get(EVENT_COMPONENT_EVALUATE).connect([this] { evaluationHook(); });
}

TORVAController::~TORVAController() {
  // The point table is passed in from outside and its load event calls back into this object, so
  // the connection is cut here.
  for (const Disconnector& disconnect : outside_) disconnect();
}

// --- start ---------------------------------------------------------------------------

void TORVAController::onInitialized() {
  if (!owner_) {
    LOG("Error: ", getPath(), " is not a child of a TORVA: no command table is built");
    return;
  }
  // The columns are set up and allocated before the load event is connected, so a build finds its
  // table ready.
  defineDacColumns();
  outside_.push_back(table().get(ControlPointTable::kPointsLoaded).connect([this] { onPointsLoaded(); }));
  interlock_test.get(EVENT_VALUE_CHANGED).connect([this] { applyInterlockTest(); });
}

std::vector<std::string> TORVAController::dacColumnNames() {
  std::vector<std::string> names;
  names.reserve(kColumns);
  char name[16];
  for (unsigned column = 1; column <= kStrips; ++column) {
    std::snprintf(name, sizeof name, "Strip_ %u", column);
    names.emplace_back(name);
  }
  // HCC follows the strips and so has index kStrips, the column that buildDacCommandTable() fills
  // with the high-current factor.
  names.emplace_back("HCC");
  return names;
}

void TORVAController::defineDacColumns() {
  if (!owner_) return;
  TableConfig& config = table_dac_command.config;
  torva_change(config.column_count.value, kColumns);
  torva_change(config.column_names.value, dacColumnNames());
  torva_change(config.column_types.value, std::vector<int>(kColumns, kFloatColumn));
  // Allocation comes last, after column count, names and types are in the configuration.
  table_dac_command.allocate();
}

void TORVAController::onPointsLoaded() {
  TableConfig& config = table().table.config;
  if (!config.highlight_enabled.isTrue()) config.highlight_enabled.value.set(true);
  // The build has to come first: it derives the position and sigma cells and the row count that
  // applyInterlockTest() relies on, and it would overwrite a row already changed by the test. The
  // map_rebuilt register is written after both.
  buildDacCommandTable();
  applyInterlockTest();
  if (TORVAControlPointRegisters* r = registers(); r && sharedRAMMapped()) store(r->map_rebuilt, 0u);
}

bool TORVAController::sharedRAMMapped() const { return owner_ && owner_->pruss.isSharedRAMMapped(); }

// --- cells -----------------------------------------------------------------------------

float TORVAController::cellFloat(std::uint32_t row, std::uint32_t column) const {
  // Reinterprets the bits and does not convert the number: the cell word 0x3F800000 reads as 1.0f.
  // setCellFloat() is the reverse.
  return std::bit_cast<float>(table().table.cell(row, column));
}

void TORVAController::setCellFloat(std::uint32_t row, std::uint32_t column, float value) {
  table().table.setCell(row, column, std::bit_cast<std::uint32_t>(value));
}

// Fills the strip columns of one row and leaves the HCC column alone. It returns false before
// writing any cell if the mean, the sigma or the profile is unusable. It uses owner_ unchecked,
// and both callers hold table_mutex_.
bool TORVAController::writeProfileRow(std::uint32_t row, float mean, float sigma) {
  std::vector<float> weights;
  if (!(sigma > 0.0f) || !torva_finite(mean) || !torva_finite(sigma) ||
      !owner_->analog_out.gaussianProfile(mean, sigma, weights) || weights.size() < kStrips)
    return false;
  // The factor contains no beam current. If scaleToDac(1.0f) were 1, k would be 6553.6 and a
  // weight of 0.5 would be stored as 3276.8.
  const float k = owner_->analog_out.scaleToDac(1.0f) * kTorvaCodesPerVolt;
  const PinMappingSelectIO& mapping = owner_->analog_out.pin_mapping_mode;
  for (std::uint32_t j = 0; j < kStrips; ++j) {
    const std::int32_t slot = mapping.mapIndex(j);
    // Weights are ordered by strip, columns by mapped output. A strip whose mapping falls outside
    // the strip columns is skipped, so it cannot spill into HCC or another row.
    if (slot < 0 || slot >= static_cast<std::int32_t>(kStrips)) continue;
    table_dac_command.setCell(row, static_cast<std::uint32_t>(slot), std::bit_cast<std::uint32_t>(k * weights[j]));
  }
  return true;
}

// --- the command table -------------------------------------------------------------------

void TORVAController::buildDacCommandTable() {
  if (!owner_) return;
  std::lock_guard<std::mutex> lock(table_mutex_);
  TORVAAnalogOut& out = owner_->analog_out;
  const std::uint32_t n = table().table.rowCount();
  // Points beyond the capacity are left out and logged. rows_built_ then stays below the point
  // count, which makes start() refuse.
  const std::uint32_t built = std::min(n, kRowCapacity);
  TableConfig& config = table_dac_command.config;
  torva_change(config.row_count.value, built);
  // The firmware reads the row count from the descriptor.
  table_dac_command.syncSharedHeader();
  if (n > built)
    LOG("Error: ", getPath(), ": ", n - built, " control points beyond the ", kRowCapacity,
        " rows of the command table were left out");

  TORVAControlPointRegisters* r = registers();
  // The idle codes live in the register block, so they are written only when one is attached and
  // shared memory is mapped. The table itself is built either way.
  if (r && sharedRAMMapped()) {
    std::vector<std::uint32_t> codes;
    if (out.profileCodes(1.0f, 1.0f, 0.0f, codes) && codes.size() >= kStrips) {
      for (std::uint32_t i = 0; i < kStrips; ++i) {
        // Idle codes go through the same pin mapping as the table rows: the code of strip i lands
        // in the register of its output slot.
        const std::int32_t slot = out.pin_mapping_mode.mapIndex(i);
        if (slot >= 0 && slot < static_cast<std::int32_t>(kStrips)) store(r->idle_strip_codes[slot], codes[i]);
      }
    }
    store(r->idle_hcc_code, out.highCurrentCode(0.0f));
    store(r->sigma_maximum, static_cast<std::uint16_t>(gaussian_sigma_maximum.value.get() & 0xFFFFu));
  }

  const float hcc = out.scaleHighCurrentToDac(1.0f) * kTorvaCodesPerVolt;
  std::uint32_t unsound = 0;
  std::uint32_t first_unsound = 0;
  for (std::uint32_t i = 0; i < built; ++i) {
    // The point table gives limits and the build writes their midpoints back into it. Position
    // limits of 10 and 12 give 11 and a profile mean of 10. The interlock test and the display
    // read these derived cells later.
    const double p = static_cast<double>(cellFloat(i, kPositionMin) + cellFloat(i, kPositionMax)) * 0.5;
    setCellFloat(i, kPosition, static_cast<float>(p));
    const float s = static_cast<float>(static_cast<double>(cellFloat(i, kSigmaMin) + cellFloat(i, kSigmaMax)) * 0.5);
    setCellFloat(i, kSigma, s);
    const float c = (cellFloat(i, kCurrentHigh) + cellFloat(i, kCurrentLow)) * 0.5f;
    setCellFloat(i, kCurrentCommand, c);
    // Stored in amperes, converted from the mean command in volts; evaluationHook() multiplies by
    // 1e9 to show nanoamperes.
    setCellFloat(i, kBeamCurrent, out.ampsFromVolts(c));
    const float mean = static_cast<float>(p - 1.0);
    // The current is tested first, so a point with a non-finite current never gets its profile
    // written. A sound row is complete only with the HCC factor added below.
    if (torva_finite(c) && writeProfileRow(i, mean, s)) {
      table_dac_command.setCell(i, kStrips, std::bit_cast<std::uint32_t>(hcc));
      continue;
    }
    // No current beyond the idle codes for a point that has no sound profile.
    for (std::uint32_t column = 0; column < kColumns; ++column) table_dac_command.setCell(i, column, 0u);
    // Keeps the first bad row and counts them all. If rows 4, 7 and 9 are unsound, the message
    // names point 4 and 2 more.
    if (unsound++ == 0) first_unsound = i;
  }
  if (unsound != 0)
    LOG("Error: ", getPath(), ": control point ", first_unsound, " and ", unsound - 1,
        " more have no finite position, sigma and current with a sigma above 0; their rows carry no current");
  // Published with release order after the rows are written; applyInterlockTest() reads it with
  // acquire order.
  rows_built_.store(built, std::memory_order_release);
  table_dac_command.notifyAllRowsChanged();
  table().table.notifyAllRowsChanged();
}

void TORVAController::applyInterlockTest() {
  if (!owner_) return;
  std::lock_guard<std::mutex> lock(table_mutex_);
  const TORVAInterlocksTest::GaussianInterlock& gaussian = interlock_test.gaussian_interlock;
  const std::uint32_t r = gaussian.control_point_index.value.get();
  // Limited to rows that exist in the point table and were also built, because only those have
  // derived position and sigma cells.
  const std::uint32_t rows = std::min(table().table.rowCount(), rows_built_.load(std::memory_order_acquire));
  const bool in_table = r < rows;
  const bool enabled = gaussian.isOn();
  float position = in_table ? cellFloat(r, kPosition) : 0.0f;
  float sigma = in_table ? cellFloat(r, kSigma) : 0.0f;
  // The deltas are added to local copies, never to the point table, so repeated calls do not add
  // up. Position 11 with a delta of 0.5 gives a mean of 10.5.
  if (enabled) {
    sigma = static_cast<float>(static_cast<double>(sigma) + gaussian.delta_sigma.value.get());
    position = static_cast<float>(static_cast<double>(position) + gaussian.delta_position.value.get());
  }
  const float mean = position - 1.0f;
  // This also runs with the test switched off. The row is then rewritten from its plain values,
  // which removes an earlier perturbation.
  if (in_table && !writeProfileRow(r, mean, sigma))
    LOG("Error: ", interlock_test.gaussian_interlock.getPath(), ": control point ", r,
        " has no sound profile with the test's deltas; its row is left as it was");
  // When the test moves to another point, the row it used before gets its regular profile back. A
  // remembered row that is no longer in the table is skipped.
  if (perturbed_row_ != r && perturbed_row_ < rows)
    writeProfileRow(perturbed_row_, cellFloat(perturbed_row_, kPosition) - 1.0f, cellFloat(perturbed_row_, kSigma));
  perturbed_row_ = r;

  TORVAControlPointRegisters* block = registers();
  if (!block) return;
  store(block->gaussian_test_point, r);
  store(block->gaussian_test_mean, mean);
  store(block->gaussian_test_sigma, sigma);
  // A reload is requested only if the tested point is the one the session has reached, and only
  // after the new mean and sigma are in the registers.
  if (enabled && in_table && load(block->gaussian_test_point) == load(block->points_done))
    store(block->reload_point, 1u);
  // Serves the strip and HCC dose tests alike. A disabled test writes gain 1 and offset 0, so
  // values from an earlier test do not linger.
  const auto dose = [this](const TORVAInterlocksTest::DoseInterlock& test, std::uint32_t& point, float& gain,
                           std::uint32_t& offset) {
    store(point, test.control_point_index.value.get());
    if (test.isOn()) {
      store(gain, static_cast<float>(test.gain.value.get()));
      // The cap keeps the cast within 32 bits, because converting a larger double to an unsigned
      // integer is undefined. An offset of 2.9 becomes 2.
      const double volts = test.offset.value.get();
      // Truncated toward zero; a negative or unnumbered offset gives 0.
      store(offset, volts > 0 ? static_cast<std::uint32_t>(std::min(volts, 4294967295.0)) : 0u);
    } else {
      store(gain, 1.0f);
      store(offset, 0u);
    }
  };
  dose(interlock_test.dose_strip_interlock, block->dose_strip_test_point, block->dose_strip_test_gain,
       block->dose_strip_test_offset);
  dose(interlock_test.dose_hcc_interlock, block->dose_hcc_test_point, block->dose_hcc_test_gain,
       block->dose_hcc_test_offset);
}

// --- session -------------------------------------------------------------------------------

void TORVAController::attachRegisters(void* address) {
  // The base class takes the address first, so that registers() can return the block whose table
  // header is attached next.
  Controller::attachRegisters(address);
  if (TORVAControlPointRegisters* r = registers()) table_dac_command.attachSharedHeader(&r->dac_table);
}

void TORVAController::start() {
  SessionLock lock(*this);
  const std::uint32_t points = table().table.rowCount();
  // Without this check a session could run past the last prepared row: 120 points with 100 rows
  // built are refused. The session lock is held from here until the base class has started.
  if (owner_ && points > rowsBuilt()) {
    LOG("Error: ", getPath(), ": start refused: ", points, " control points, but the command table holds ",
        rowsBuilt(), " rows");
    refreshButtons();
    return;
  }
  TORVAControlPointRegisters* r = registers();
  // These registers change only while the controller is idle, so calling start() in any other
  // state does not switch the voltage source in mid-session.
  if (r && isIdle() && sharedRAMMapped()) {
    // The 32-bit word that begins at beam_voltage_from_map is cleared as a whole before the field
    // itself is set. That access needs the field to be aligned to four bytes.
    store(r->in_sync, 0u);
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(&r->beam_voltage_from_map))
        .store(0u, std::memory_order_release);
    // Any selection other than "beam_vol_in_map" stores 0.
    const bool from_map = beam_vol_source.value.get() == "beam_vol_in_map";
    store(r->beam_voltage_from_map, from_map ? 1u : 0u);
  }
  ControllerBase::start();
}

void TORVAController::resetController() { Controller::resetController(); }

void TORVAController::accumulateActiveTime() {
  Controller::accumulateActiveTime();
  TORVAControlPointRegisters* r = unlockedRegisters();
  if (!r) return;
  // The signals are bound to the register addresses on each call, so they follow a block that is
  // attached later.
  in_point_start.setSignal(reinterpret_cast<std::uint32_t*>(&r->point_start_signal));
  in_gate.setSignal(reinterpret_cast<std::uint32_t*>(&r->gate_signal));
  // Bit 0 of the flags is the distributing state: flags of 5 read as true, flags of 4 as false.
  torva_change(distributing_state.value, (load(r->flags) & 1u) != 0);
}

void TORVAController::evaluationHook() {
  TORVAControlPointRegisters* r = unlockedRegisters();
  if (!r) return;
  if (sharedRAMMapped()) torva_change(in_sync_count.value, load(r->in_sync));
  const bool complete = isComplete();
  // The first evaluation only records the current state. A controller that is already complete at
  // that point therefore does not count as having just finished.
  if (!evaluated_) {
    was_complete_ = complete;
    evaluated_ = true;
  }
  Table& points = table().table;
  if (!was_complete_ && complete) points.notifyAllRowsChanged();
  TableConfig& config = points.config;
  const std::uint32_t rows = points.rowCount();
  // Idle without a pause command, or an empty table, clears the highlight. The empty case must be
  // caught here because rows - 1 would wrap around below. The point's current, position and sigma
  // keep their last values.
  if ((isIdle() && !isPauseCommanded()) || rows == 0) {
    torva_change(config.highlight_row_begin.value, 0u);
    torva_change(config.highlight_row_end.value, 0u);
    torva_change(config.focus_row.value, 0u);
  } else {
    const std::uint32_t count = control_point_count.value.get();
    const std::uint32_t done = load(r->points_done);
    // Once all points are done the counter is one past the last, so it is held at the final row: 5
    // points with 5 done give v = 4, highlight end 5 and focus 4. With a count of 0 only the table
    // size limits it.
    std::uint32_t v = count == 0 ? done : std::min(count - 1, done);
    v = std::min(v, rows - 1);
    torva_change(config.highlight_row_begin.value, 0u);
    torva_change(config.highlight_row_end.value, v + 1);
    torva_change(config.focus_row.value, v);
    torva_change(beam_current.value, static_cast<double>(cellFloat(v, kBeamCurrent)) * 1e9);
    torva_change(point_beam_position.value, static_cast<double>(cellFloat(v, kPosition)));
    torva_change(point_beam_sigma.value, static_cast<double>(cellFloat(v, kSigma)));
  }
  // Updated last, so the comparison above sees the state of the previous evaluation and reacts
  // once per completion.
  was_complete_ = complete;
}

void TORVAController::onEvaluate() { showSessionState(); }

// --- pages -------------------------------------------------------------------------------------

HTML& TORVAController::renderContentHTML(HTML& element) const {
  HTML& map = element.addSection("", "EY730 IC MAP");
  map.setAttribute("open", true);
  // The mode and plane selectors belong to the parent and are shown only when there is one; the
  // rest of the page does not depend on it.
  if (owner_) {
    owner_->ey730_ic.renderPreviewHTML(map).addClass("bp5-inline compact");
    owner_->ey730_strip.renderPreviewHTML(map).addClass("bp5-inline compact");
  }
  ControllerBase::renderContentHTML(element);
  renderControlFlagsHTML(element);
  HTML& dose = element.addSection("", "Dose Control", "prescription");
  dose.setAttribute("open", true);
  for (const IOBase* io : std::initializer_list<const IOBase*>{&beam_vol_source, &beam_current, &point_beam_position,
                                                               &point_beam_sigma, &point_time_elapsed, &time_elapsed})
    io->renderPreviewHTML(dose).addClass("bp5-inline compact");
  HTML& limits = element.addSection("", "Safety Limits", "lock");
  maximum_time_elapsed.renderPreviewHTML(limits).addClass("bp5-inline compact");
  interlock_test.renderDetailsHTML(element);
  return element;
}

HTML& TORVAController::renderControlFlagsHTML(HTML& element) const {
  HTML& flags = element.addSection("", "Control Flags", "move");
  flags.setAttribute("open", true);
  distributing_state.renderPreviewHTML(flags).addClass("bp5-inline compact");
  in_sync_count.renderPreviewHTML(flags).addClass("bp5-inline compact");
  return element;
}
