/*
 * Runs the ARM side of a spot-by-spot dose session next to the firmware that owns the dosing
 * state. A change of the product's running sample count triggers processSample, which compares the
 * firmware's point number with the previous one, fits the beam profiles, sums the strip charge and
 * evaluates the range interlocks. When the number steps by one, the finished spot is fitted,
 * stored in its table row and checked before its sums are cleared and the next row's limits are
 * loaded. Results pass from the sample step to loadRangePoint and updateDoseDetection through
 * atomics. arm_state is kept apart from the firmware's state, so the last spot can still be stored
 * after the firmware has completed.
 */
#include "products/controls/DistributionDoseController.h"

#include <algorithm>
#include <array>
#include <bit>
#include <initializer_list>

#include "core/member.h"
#include "core/table/ControlPointTable.h"
#include "devices/ZEK6ADC.h"
#include "formats/HTML.h"
#include "products/EY730.h"
#include "products/controls/dose_settings.h"

namespace {

namespace ds = dose_settings;
namespace dr = dose_registers;

// Spot table columns by index.
enum SpotColumn : std::uint32_t {
  kPositionYMin = 2,
  kPositionYMax = 3,
  kSigmaYMin = 4,
  kSigmaYMax = 5,
  kDoseTarget = 6,
  kDoseStripYMax = 8,
  kDoseStripYMin = 9,
  kDoseMax = 10,
  kDoseMin = 11,
  kPositionXMin = 12,
  kPositionXMax = 13,
  kSigmaXMin = 14,
  kSigmaXMax = 15,
  kDoseStripXMax = 16,
  kDoseStripXMin = 17,
  kDoseMeasured = 19,
  kDoseTotal = 20,
  kPositionMeasuredX = 21,
  kPositionMeasuredY = 22,
  kSigmaMeasuredX = 23,
  kSigmaMeasuredY = 24,
  kStripXDoseMeasured = 25,
  kStripYDoseMeasured = 26,
  // This column and the other two Convert columns each start a pair of cells: a 64-bit count fills
  // the named column and the one after it, so 27 also takes 28, 29 takes 30 and 31 takes 32.
  kDoseTargetConvert = 27,
  kDoseMaxConvert = 29,
  kDoseMinConvert = 31,
  kPointTimeIntegral = 33,
};

// The primary interlock block's count limit, from the start of its block.
constexpr std::size_t kPrimaryCountLimit = InterlockIO::kPRULimitOffset;

// Cells are raw 32-bit words, so the bits are reinterpreted and not converted: a cell of
// 0x3F800000 reads as 1.0. Reading an integer column this way gives a meaningless number.
float spot_float(const ControlPointTable& table, std::uint32_t row, std::uint32_t column) {
  return std::bit_cast<float>(table.table.cell(row, column));
}

// Counterpart of spot_float. Passing the float straight to setCell would convert it to an integer
// and lose the fraction.
void set_spot_float(ControlPointTable& table, std::uint32_t row, std::uint32_t column, float value) {
  table.table.setCell(row, column, std::bit_cast<std::uint32_t>(value));
}

// Splits the value into two neighbouring cells, low word first: 4294967301 (2^32 + 5) is stored as
// 5 in column and 1 in column + 1. A negative value keeps its two's complement bits, so -1 fills
// both cells with 0xFFFFFFFF. The caller must leave column + 1 free.
void set_spot_int64(ControlPointTable& table, std::uint32_t row, std::uint32_t column, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  table.table.setCell(row, column, static_cast<std::uint32_t>(bits));
  table.table.setCell(row, column + 1, static_cast<std::uint32_t>(bits >> 32));
}

VTree fit_tree(Vertex* owner, const char* name, const char* label) {
  return member::tree(owner, name, label)
      .set("mean/units", "mm")
      .set("standard_deviation/units", "mm")
      .set("regression_option/error_value/value", "-1");
}

// The interlocks start disabled; the range ones evaluate only when told.
VTree spot_interlock(Vertex* permit, const char* name, const char* label, const char* detail, const char* latching) {
  return member::tree(permit, name, label, detail)
      .set("enabled/value", "false")
      .set("latching/value", latching)
      .set("enabled_evaluation/value", "false");
}

// The limit's name is the path prefix, so "lower_limit" sets both lower_limit/value and
// lower_limit/units.
VTree with_limit(VTree tree, const char* limit, const char* value, const char* units) {
  return tree.set(std::string(limit) + "/value", value).set(std::string(limit) + "/units", units);
}

// A null lower or upper leaves that side out of the tree. The strip dose interlocks use this to
// check one side each.
VTree spot_range(Vertex* permit, const char* name, const char* label, const char* detail, const char* latching,
                 const char* lower, const char* upper, const char* units) {
  VTree tree = spot_interlock(permit, name, label, detail, latching);
  if (lower) tree = with_limit(tree, "lower_limit", lower, units);
  if (upper) tree = with_limit(tree, "upper_limit", upper, units);
  return tree;
}

// For conditions that are a flag and not a measured range, so there are no limits to set. Unlike
// spot_interlock, latching is fixed to true here.
VTree integrity_interlock(Vertex* permit, const char* name, const char* label, const char* detail) {
  return member::tree(permit, name, label, detail).set("enabled/value", "false").set("latching/value", "true");
}

}  // namespace

// The position in this list is the column index, so it must stay in step with SpotColumn: entry 6
// is "dose_target" and kDoseTarget is 6. Inserting a name in the middle would shift the labels of
// all later columns away from the data that is read and written by index.
const char* const DistributionDoseController::kColumnNames[kColumns] = {
    "spot_no",          "layer_id",          "position_y_min",      "position_y_max",
    "sigma_y_min",      "sigma_y_max",       "dose_target",         "dose_timeout",
    "dose_strip_y_max", "dose_strip_y_min",  "dose_max",            "dose_min",
    "position_x_min",   "position_x_max",    "sigma_x_min",         "sigma_x_max",
    "dose_strip_x_max", "dose_strip_x_min",  "map_checksum",        "dose_measured",
    "dose_total",       "position_measured_x", "position_measured_y", "sigma_measured_x",
    "sigma_measured_y", "strip_x_dose_measured", "strip_y_dose_measured", "dose_target_convert_first",
    "dose_target_convert_second", "dose_max_convert_first", "dose_max_convert_second", "dose_min_convert_first",
    "dose_min_convert_second", "point_time_integral"};

// The range limits given here are starting values. loadPointLimits replaces those of the position,
// sigma and strip interlocks spot by spot, and accumulateActiveTime copies those of the primary
// dose interlock from the register block. Each strip dose has separate maximum and minimum
// interlocks on the same accumulation, because a maximum can be checked during a spot while a
// minimum makes sense only at its end.
DistributionDoseController::DistributionDoseController(const VTree& tree, AdminManager& admin,
                                                       ControlPointTable& table, AnalogInIO& scale_input,
                                                       AnalogInBaseIO& observed_input, EY730& product)
    : DoseController(tree, admin, table, scale_input, observed_input),
      product_(product),
      ic_number(ds::setting(this, "ic_number", "IC Number", "Order of this device in scan dose system", "1", nullptr,
                            "config", "prescription")),
      arm_state(ds::read_only(ds::setting(this, "arm_state", "ARM State",
                                           "Controller state evaluated in the arm, this will be slower than PRU, "
                                           "value: ControlPointRegisters::ControllerState",
                                           "0", nullptr, nullptr, nullptr))),
      arm_point_index(ds::read_only(ds::setting(this, "arm_point_index", "Arm Point Index",
                                                 "The current index in the control point table.", "0", nullptr,
                                                 nullptr, nullptr))),
      point_dose_strip_x_accumulation(
          ds::read_only(member::tree(this, "point_dose_strip_x_accumulation", "Point Dose Strip X Accumulation",
                                     "The accumulated dose strip X during the current control point.")
                            .set("units", "nC")
                            .set("format", ".4e"))),
      point_dose_strip_y_accumulation(
          ds::read_only(member::tree(this, "point_dose_strip_y_accumulation", "Point Dose Strip Y Accumulation",
                                     "The accumulated dose strip Y during the current control point.")
                            .set("units", "nC")
                            .set("format", ".4e"))),
      gaussian_fit_x(fit_tree(this, "gaussian_fit_x", "Gaussian Fit X"), ZEK6ADC::kPlaneChannels),
      gaussian_fit_y(fit_tree(this, "gaussian_fit_y", "Gaussian Fit Y"), ZEK6ADC::kPlaneChannels),
      gaussian_fit_sample(ds::setting(this, "gaussian_fit_sample", "Guassian Fit Sample",
                                      "If true, gaussian fit interlock will be evaluated every sample", "false",
                                      nullptr, "config", "protected")),
      gaussian_fit_sum(ds::setting(this, "gaussian_fit_sum", "Guassian Fit Sum",
                                   "If true, gaussian fit will be calculated at the end of point (sum of all samples)",
                                   "true", nullptr, "config", "protected")),
      pru_synchronized(ds::read_only(ds::setting(this, "pru_synchronized", "PRU Synchronized",
                                                  "True if Arm and PRU still synchronized", "true", nullptr, nullptr,
                                                  nullptr))),
      pru_buffer_overrun(ds::read_only(ds::setting(this, "pru_buffer_overrun", "PRU Buffer Overrun",
                                                    "True if the buffer share between ARM and PRU has overrun",
                                                    "false", nullptr, nullptr, nullptr))),
      interlock_input_valid(ds::read_only(
          ds::setting(this, "interlock_input_valid", "Interlock Input Valid",
                      "True if interlock conditions is valid, can be used to evaluate interlock", "false", nullptr,
                      nullptr, nullptr))),
      position_x_interlock(
          spot_range(&stopping_permit, "position_x_interlock", "Position X Range",
                     "The position X, while the dose is detected, must be within a safe range.", "true", "1", "128",
                     "mm"),
          gaussian_fit_x.mean, {}),
      sigma_x_interlock(spot_range(&stopping_permit, "sigma_x_interlock", "Sigma X Range",
                                   "The sigma X, while the dose is detected, must be within a safe range.", "false",
                                   "1", "5", "mm"),
                        gaussian_fit_x.standard_deviation, {}),
      position_y_interlock(
          spot_range(&stopping_permit, "position_y_interlock", "Position Y Range",
                     "The position Y, while the dose is detected, must be within a safe range.", "false", "1", "128",
                     "mm"),
          gaussian_fit_y.mean, {}),
      sigma_y_interlock(spot_range(&stopping_permit, "sigma_y_interlock", "Sigma Y Range",
                                   "The sigma Y, while the dose is detected, must be within a safe range.", "false",
                                   "1", "5", "mm"),
                        gaussian_fit_y.standard_deviation, {}),
      dose_strip_x_max_interlock(spot_range(&stopping_permit, "dose_strip_x_max_interlock", "Dose Strip X Max",
                                            "The strip X Dose must be within a safe range.", "false", nullptr, "1000",
                                            "nC"),
                                 point_dose_strip_x_accumulation, {}),
      dose_strip_x_min_interlock(spot_range(&stopping_permit, "dose_strip_x_min_interlock", "Dose Strip X Min",
                                            "The strip X Dose must be within a safe range.", "false", "1", nullptr,
                                            "nC"),
                                 point_dose_strip_x_accumulation, {}),
      dose_strip_y_max_interlock(spot_range(&stopping_permit, "dose_strip_y_max_interlock", "Dose Strip Y Max",
                                            "The strip Y Dose must be within a safe range.", "false", nullptr, "10",
                                            "nC"),
                                 point_dose_strip_y_accumulation, {}),
      dose_strip_y_min_interlock(spot_range(&stopping_permit, "dose_strip_y_min_interlock", "Dose Strip Y Min",
                                            "The strip Y Dose must be within a safe range.", "false", "0.001",
                                            nullptr, "nC"),
                                 point_dose_strip_y_accumulation, {}),
      dose_primary_limit_interlock(
          spot_range(&stopping_permit, "dose_primary_limit_interlock", "Dose Primary Range",
                     "The primary dose  must be within a safe range.", "false", "1e-9", "1e-6", "nC")
              .set("pru_enabled/value", "true")
              .set("pru_state/hidden", "false")
              .set("pru_enabled/hidden", "false"),
          point_charge_accumulation, {}),
      pru_synchronized_interlock(
          integrity_interlock(&stopping_permit, "pru_synchronized_interlock", "PRU In Sync",
                              "PRU and ARM need to be always synchronized to function correctly"),
          [this] { return isActive() && !pru_synchronized.isTrue(); }, {pru_synchronized}),
      buffer_overrun_interlock(
          integrity_interlock(&stopping_permit, "buffer_overrun_interlock", "Buffer Overrun",
                              "Buffer shared between ARM and PRU should never overrun"),
          [this] {
            // A flag that was never set counts as an overrun, so the condition holds during an
            // active session until the flag is known to be false.
            const bool clear = !pru_buffer_overrun.value.isUnset() && !pru_buffer_overrun.value.get();
            return isActive() && !clear;
          },
          {pru_buffer_overrun}) {
  // After the dose controller's own initialisation.
  get(EVENT_NODE_INITIALIZED).connect([this] { onDistributionInitialized(); });
}

// These links sit on signals of the product, which this object only refers to. Their callbacks
// capture this, so one left connected would run on a destroyed controller.
DistributionDoseController::~DistributionDoseController() {
  for (const Disconnector& disconnect : product_links_) disconnect();
}

// The value is cast to the IO's own type before comparing, so an enum or a wider integer compares
// as it would be stored. An unset IO is written whatever the value.
template <typename T, typename V>
void DistributionDoseController::setChanged(IO<T>& io, V value) {
  const T wanted = static_cast<T>(value);
  if (io.value.isUnset() || io.value.get() != wanted) io.value.set(wanted);
}

void DistributionDoseController::onDistributionInitialized() {
  // The event reports only later changes, which is why followConversionFrequency is also called
  // directly below to pick up the rate that is already there.
  product_links_.push_back(product_.mezzanine.conversion_frequency.get(EVENT_VALUE_CHANGED).connect([this] {
    followConversionFrequency();
  }));
  followConversionFrequency();
  updateColumnNames();
  // This link is not kept in product_links_, since ic_number is a member of this controller and
  // not of the product.
  ic_number.get(EVENT_VALUE_CHANGED).connect([this] { updateColumnNames(); });
  // The sample count is the clock of the whole controller: a change of it runs one processSample.
  // This includes the writes of zero in start and resetController, and both order their steps with
  // that in mind.
  product_links_.push_back(
      product_.runningDoseSamplesCount().get(EVENT_VALUE_CHANGED).connect([this] { processSample(); }));
}

void DistributionDoseController::followConversionFrequency() {
  const double frequency = product_.mezzanine.conversion_frequency.value.get();
  // No rate, no sample period: keep the last one rather than an infinite one.
  if (!(frequency > 0)) return;
  // Hertz to microseconds: 10000 Hz gives a period of 100.
  const double period_us = 1e6 / frequency;
  if (delta_time.value.isUnset() || delta_time.value.get() != period_us) delta_time.value.set(period_us);
}

// --- session ----------------------------------------------------------------------------------

bool DistributionDoseController::isActive() const { return Controller::isActive() || isArmActive(); }

// isActive() is true when either this or the base says so, so the session counts as active until
// the firmware and the ARM side have both left the active state. An unset state is not active.
bool DistributionDoseController::isArmActive() const {
  return !arm_state.value.isUnset() && arm_state.value.get() == kActive;
}

void DistributionDoseController::start() {
  SessionLock lock(*this);
  // Strip charge left from before the session must be gone before the base starts it, or it would
  // count towards the first spot.
  clearStripAccumulators();
  DoseController::start();
  // A refused start leaves the ARM side as it was: an ARM state of active
  // without a session would show "dosing" and refuse Reset for good.
  if (!isStartCommanded()) return;
  // The count is zeroed while arm_state is not yet active, so the sample step this sets off
  // returns early. With the two lines swapped, the reset would be handled as a sample of the new
  // session.
  setChanged(product_.runningDoseSamplesCount(), 0u);
  // The product's overrun count is not reset here; it is taken as a baseline. With 3 at the start,
  // a later 4 marks an overrun in this session, while the earlier 3 are ignored.
  start_overrun_.store(product_.overrunCount(), std::memory_order_relaxed);
  setChanged(arm_state, kActive);
}

void DistributionDoseController::resetController() {
  DoseController::resetController();
  clearStripAccumulators();
  arm_point_index.value.set(0u);
  // The count first: its change runs a sample step, which would copy a
  // stopped firmware's state, not yet reset, back into the ARM state.
  product_.runningDoseSamplesCount().value.set(0u);
  arm_state.value.set(static_cast<unsigned short>(kIdle));
  pru_synchronized.value.set(true);
  pru_buffer_overrun.value.set(false);
  // With the previous number at 0, a session whose first point number is 1 gives a step of one,
  // which is neither a jump nor a finished spot.
  last_point_number_.store(0, std::memory_order_relaxed);
  // -1 matches no row, so the limits of row 0 are loaded again even if row 0 was the last one
  // loaded.
  last_loaded_index_.store(-1, std::memory_order_relaxed);
  // Blocks the position, sigma and strip checks until loadPointLimits has read a row, so a new
  // session is not judged by the old session's limits.
  interlock_input_valid.value.set(false);
  for (InterlockIO* interlock : std::initializer_list<InterlockIO*>{
           &position_x_interlock, &sigma_x_interlock, &position_y_interlock, &sigma_y_interlock,
           &dose_strip_x_max_interlock, &dose_strip_y_max_interlock, &dose_strip_x_min_interlock,
           &dose_strip_y_min_interlock, &dose_primary_limit_interlock})
    interlock->clearFault();
}

void DistributionDoseController::accumulateActiveTime() {
  DoseController::accumulateActiveTime();
  // processSample does this too, but only when a sample arrives. After a stop there may be none,
  // and the ARM side would then stay active.
  if (isStopCommanded()) followFirmwareEnd();
  if (DoseControllerRegisters* block = distribution_block_.load(std::memory_order_acquire)) {
    // The limits shown are read back from the firmware's counts and converted to charge. If a read
    // yields no value, the previous limit stays.
    if (const std::optional<std::int64_t> minimum = dr::read_int64(block->point_dose_minimum))
      dose_primary_limit_interlock.lower_limit.value.set(pruToCharge(*minimum));
    if (const std::optional<std::int64_t> maximum = dr::read_int64(block->point_dose_maximum))
      dose_primary_limit_interlock.upper_limit.value.set(pruToCharge(*maximum));
  }
  dose_primary_limit_interlock.updatePRUState();
}

// A null block is ignored. The base is attached only if it has no registers yet, so a block it
// already uses is not replaced. The release store pairs with the acquire loads in
// accumulateActiveTime and writeSettings, so a thread that sees the pointer also sees what was
// written before it was published.
void DistributionDoseController::attachDistributionRegisters(void* block) {
  if (!block) return;
  if (!registers()) attachRegisters(block);
  auto* registers = static_cast<DoseControllerRegisters*>(block);
  distribution_block_.store(registers, std::memory_order_release);
  dose_primary_limit_interlock.bindPRU(registers->dose_primary_interlock);
}

// The base writes its settings first, then the four bytes of the primary interlock's count limit
// are zeroed. This happens on each write of the settings, so a value placed there by other means
// does not last.
void DistributionDoseController::writeSettings() {
  DoseController::writeSettings();
  if (DoseControllerRegisters* block = distribution_block_.load(std::memory_order_acquire))
    dr::zero_bytes(block->dose_primary_interlock + kPrimaryCountLimit, 4);
}

void DistributionDoseController::writeQPulseMinWidth() {
  const double width = std::clamp(q_pulse_min_width.value.get(), 0.0, 1e6);
  // The clamped width is written back before the checks below, so the setting shows the limited
  // value even when there is no block to write to.
  q_pulse_min_width.value.set(width);
  DoseControllerRegisters* block = unlockedRegisters();
  // The width is expressed in sample periods, so a period of zero cannot be used and the register
  // keeps its content.
  if (!block || delta_time.value.get() == 0) return;
  dr::store(block->q_pulse_min_width,
            dr::samples(AnalogIO::valueIn(q_pulse_min_width, "s"), deltaTimeIn("s")));
}

// Works from the detection flag of the latest sample and does not read the board itself.
// Depositing also needs the dose enable output to be on, so beam seen with the output off is
// detected but not depositing.
void DistributionDoseController::updateDoseDetection() {
  const bool detected = beam_detected_.load(std::memory_order_relaxed) != 0;
  dose_detected.value.set(detected);
  dose_depositing.value.set(detected && out_dose_enable.digital.isTrue());
}

// --- the sample stream ------------------------------------------------------------------------

void DistributionDoseController::processSample() {
  // Runs where the board's sample changes: its sums are this thread's.
  ZEK6ADC::AcquisitionScope acquisition;
  const std::uint8_t detected = product_.beamDetected();
  // Stored before any early return, so that dose detection also follows the beam outside a
  // session.
  beam_detected_.store(detected, std::memory_order_relaxed);
  // Only a stopped or failed firmware is copied here. Copying a complete state would end the ARM
  // session at once, and the activity check below would return before the last spot's results were
  // stored.
  if (isStopped() || isError()) {
    // With no block the base reads as error; only a firmware's state is copied.
    if (DoseControllerRegisters* block = registers()) setChanged(arm_state, dr::load(block->state));
  }
  if (isStopCommanded()) {
    followFirmwareEnd();
    return;
  }
  if (!isArmActive()) return;

  // Kept for loadRangePoint and updateStripDose, which use this sample's time, charge and sample
  // count without asking the product again.
  sample_time_.store(product_.sampleTime(), std::memory_order_relaxed);
  point_raw_charge_.store(product_.pointRawCharge(), std::memory_order_relaxed);
  point_samples_.store(product_.pointSamples(), std::memory_order_relaxed);
  // The point number counts from 1 while table rows count from 0, so number 3 means row 2. The
  // exchange returns the number of the previous sample, and the unsigned difference is 0 within a
  // spot and 1 when a new one begins.
  const std::uint32_t n = product_.pointNumber();
  const std::uint32_t p = last_point_number_.exchange(n, std::memory_order_relaxed);
  const std::uint32_t d = n - p;

  // Only the same number or the next one is in step: after 4, both 4 and 5 are fine, but 6 means a
  // spot was missed. The flag stays false until a reset. With the interlock disabled, the sample
  // goes on through the d != 1 branch, which stores no results for skipped spots.
  if (n != p && n != p + 1) {
    pru_synchronized.value.set(false);
    if (pru_synchronized_interlock.enabled.isTrue()) {
      followFirmwareEnd();
      return;
    }
  }
  // Any difference from the baseline counts. As with the jump above, the flag is raised whether or
  // not the interlock is enabled, but only an enabled interlock ends the handling of this sample.
  if (product_.overrunCount() != start_overrun_.load(std::memory_order_relaxed)) {
    pru_buffer_overrun.value.set(true);
    if (buffer_overrun_interlock.enabled.isTrue()) {
      followFirmwareEnd();
      return;
    }
  }

  // Numbers 0 and 1 both map to row 0, so the first spot's row is already selected before the
  // firmware starts counting.
  const std::uint32_t i = n != 0 ? n - 1 : 0;
  // The step from 0 to 1 opens the first spot and finishes none, so it is excluded. From 1 to 2, i
  // is 1 and the finished row is i - 1 = 0. The test against 0 covers the counter wrapping round.
  const bool advance = d == 1 && n != 1 && n != 0;
  arm_point_index.value.set(i);

  // The usual case is a sample within the current spot. The limits come first so that the checks
  // use this row's values; for a row that is already loaded the call returns at once.
  if (d != 1) {
    loadPointLimits(i, table());
    updateStripDose();
    fitSampleProfiles();
    evaluateSampleInterlocks(detected != 0);
    return;
  }
  if (advance) {
    // With this setting off, the results stored for the spot are those of the last single-sample
    // fit.
    if (gaussian_fit_sum.isTrue()) fitSummedProfiles();
    if (table().hasRows()) {
      // The base stores the finished spot's results through loadRangePoint.
      table().table.notifyRowChanged(i - 1);
      // Must run after the row was stored, which refreshes the strip doses, and before
      // loadPointLimits below, so that the finished spot is checked against its own limits and not
      // those of the next one.
      evaluatePointInterlocks();
    }
    // Only now may the sums be cleared: storing the row reads them through updateStripDose.
    clearStripAccumulators();
  }
  // Comes after the store above, so arm_state turns complete only once the last spot's results are
  // in the table.
  if (isComplete()) setChanged(arm_state, kComplete);
  // After the last spot, i can point past the table: number 4 with three rows gives row 3.
  // loadPointLimits then leaves the limits as they are.
  loadPointLimits(i, table());
}

// A sample that finds the firmware complete stores the last spot's results
// before the ARM side follows. Where no sample will do that (a stop
// commanded, a stream the controller no longer follows), the ARM side takes
// the firmware's end as it is: a session the firmware has ended never stays
// "dosing", and Stop and Reset keep working. A firmware that never took the
// start (idle under a stop) has ended its session too.
void DistributionDoseController::followFirmwareEnd() {
  DoseControllerRegisters* block = registers();
  if (!block || !isArmActive()) return;
  const std::uint16_t state = dr::load(block->state);
  // Idle without a commanded stop means the firmware may still take up the start, so the ARM side
  // stays active. With a stop commanded, idle is recorded as stopped.
  if (state == kActive || (state == kIdle && !isStopCommanded())) return;
  setChanged(arm_state, state == kIdle ? static_cast<std::uint16_t>(kStopped) : state);
}

void DistributionDoseController::loadPointLimits(std::uint32_t index, ControlPointTable& points) {
  // Once the permit is revoked, the limits are frozen, so the ones on display remain those in
  // force when the session was stopped.
  if (stopping_permit.isRevoked()) return;
  if (static_cast<std::int32_t>(index) == last_loaded_index_.load(std::memory_order_relaxed)) return;
  // A row the table does not hold has no limits to read.
  if (index >= control_point_count.value.get() || index >= points.table.rowCount()) return;
  // Recorded only after the row checks have passed, so a row that was not available yet is tried
  // again on the next sample.
  last_loaded_index_.store(static_cast<std::int32_t>(index), std::memory_order_relaxed);
  const auto cell = [&](std::uint32_t column) { return static_cast<double>(spot_float(points, index, column)); };
  position_x_interlock.lower_limit.value.set(cell(kPositionXMin));
  position_x_interlock.upper_limit.value.set(cell(kPositionXMax));
  position_y_interlock.lower_limit.value.set(cell(kPositionYMin));
  position_y_interlock.upper_limit.value.set(cell(kPositionYMax));
  sigma_x_interlock.lower_limit.value.set(cell(kSigmaXMin));
  sigma_x_interlock.upper_limit.value.set(cell(kSigmaXMax));
  sigma_y_interlock.lower_limit.value.set(cell(kSigmaYMin));
  sigma_y_interlock.upper_limit.value.set(cell(kSigmaYMax));
  // Coulombs to nC.
  dose_strip_x_min_interlock.lower_limit.value.set(cell(kDoseStripXMin) * 1e9);
  dose_strip_x_max_interlock.upper_limit.value.set(cell(kDoseStripXMax) * 1e9);
  dose_strip_y_min_interlock.lower_limit.value.set(cell(kDoseStripYMin) * 1e9);
  dose_strip_y_max_interlock.upper_limit.value.set(cell(kDoseStripYMax) * 1e9);
  interlock_input_valid.value.set(true);
}

// The strip minimums are left out on purpose: a spot that has just begun has collected almost
// nothing and would fail them at once. Position and sigma need the per-sample setting, a detected
// beam and a usable fit, judged for each plane on its own.
void DistributionDoseController::evaluateSampleInterlocks(bool detected) {
  if (interlock_input_valid.isTrue()) {
    if (gaussian_fit_sample.isTrue() && detected) {
      // Below the peak threshold the fit says nothing about the beam.
      const auto fitted = [](const GaussianFit& fit) {
        return !fit.error_code.value.isUnset() && fit.error_code.value.get() != 1;
      };
      if (fitted(gaussian_fit_x)) {
        position_x_interlock.evaluate(true);
        sigma_x_interlock.evaluate(true);
      }
      if (fitted(gaussian_fit_y)) {
        position_y_interlock.evaluate(true);
        sigma_y_interlock.evaluate(true);
      }
    }
    // Checked without regard to beam detection, because the charge already collected counts even
    // when the beam is off.
    dose_strip_x_max_interlock.evaluate(true);
    dose_strip_y_max_interlock.evaluate(true);
  }
  dose_primary_limit_interlock.updatePRUState();
}

// Runs once for a finished spot, when its strip charge is final and the minimums can be judged.
// The maximums are checked again because the sample that ends a spot does not pass through
// evaluateSampleInterlocks.
void DistributionDoseController::evaluatePointInterlocks() {
  if (!interlock_input_valid.isTrue()) return;
  dose_strip_x_max_interlock.evaluate(true);
  dose_strip_y_max_interlock.evaluate(true);
  dose_strip_x_min_interlock.evaluate(true);
  dose_strip_y_min_interlock.evaluate(true);
}

void DistributionDoseController::clearStripAccumulators() { product_.clearStripAccumulators(); }

void DistributionDoseController::fitSummedProfiles() {
  const float* x = product_.summedProfileX();
  const float* y = product_.summedProfileY();
  // The peak is held at zero or above, so a profile with only negative channels is fitted with a
  // peak of 0.
  const float xmax = std::max(0.0f, *std::max_element(x, x + ZEK6ADC::kPlaneChannels));
  const float ymax = std::max(0.0f, *std::max_element(y, y + ZEK6ADC::kPlaneChannels));
  gaussian_fit_x.compute(x, xmax);
  gaussian_fit_y.compute(y, ymax);
}

// Writes to the same two fit objects as fitSummedProfiles, so the later call decides what the
// interlocks and the stored results see.
void DistributionDoseController::fitSampleProfiles() {
  gaussian_fit_x.compute(product_.sampleProfileX(), product_.samplePeakX());
  gaussian_fit_y.compute(product_.sampleProfileY(), product_.samplePeakY());
}

void DistributionDoseController::updateStripDose() {
  const std::array<float, 8> p = product_.partialStripSums();
  // The first four partial sums belong to X and the last four to Y. The factor scales to nC: sums
  // of 500, 300, 150 and 50 give 1.0. Float addition depends on order, so regrouping the terms can
  // change the last digits.
  const float x = ((p[0] + p[2]) + (p[1] + p[3])) * 0.001f;
  const float y = ((p[4] + p[6]) + (p[5] + p[7])) * 0.001f;
  const std::uint64_t time = sample_time_.load(std::memory_order_relaxed);
  // Both values carry the sample's own time and not the time of the call, which matters when
  // loadRangePoint refreshes them.
  point_dose_strip_x_accumulation.value.setAlwaysAt(static_cast<double>(x), time);
  point_dose_strip_y_accumulation.value.setAlwaysAt(static_cast<double>(y), time);
}

std::vector<std::string> DistributionDoseController::columnNames(unsigned ic) {
  const std::string prefix = "ic" + std::to_string(ic) + "_";
  std::vector<std::string> names;
  names.reserve(kColumns);
  for (std::uint32_t c = 0; c < kColumns; ++c) {
    // Columns 0, 1 and 18 (spot_no, layer_id and map_checksum) carry no device prefix. The others
    // do: for device 2, column 2 becomes "ic2_position_y_min".
    const bool bare = c == 0 || c == 1 || c == 18;
    names.push_back(bare ? std::string(kColumnNames[c]) : prefix + kColumnNames[c]);
  }
  return names;
}

void DistributionDoseController::updateColumnNames() {
  const std::vector<std::string> names = columnNames(ic_number.value.get());
  VectorIO<std::string>& ordered = table().ordered_column_names;
  // Written only when the names differ, so an unchanged device number does not touch the table's
  // column order.
  if (ordered.value.isUnset() || ordered.value.get() != names) ordered.value.set(names);
}

// --- control points ---------------------------------------------------------------------------

double DistributionDoseController::pointChargePrescription() {
  if (!table().hasRows()) return 0.0;
  const std::uint32_t index = control_point_index.value.get();
  // Past the last spot (a finished session) there is no current row.
  if (index >= table().table.rowCount()) return 0.0;
  // The table holds coulombs and the result is in nC: 2.5e-9 gives 2.5.
  return static_cast<double>(spot_float(table(), index, kDoseTarget)) * 1e9;
}

std::uint32_t DistributionDoseController::chargeTargetColumn() const { return kDoseTarget; }

// Converts the row's target, maximum and minimum charge from floats to the firmware's integer
// counts and stores them beside the originals, each in a pair of cells. The float columns stay
// unchanged.
void DistributionDoseController::loadControlPoint(std::uint32_t& index, ControlPointTable& points) {
  set_spot_int64(points, index, kDoseTargetConvert, pruCharge(spot_float(points, index, kDoseTarget)));
  set_spot_int64(points, index, kDoseMaxConvert, pruCharge(spot_float(points, index, kDoseMax)));
  set_spot_int64(points, index, kDoseMinConvert, pruCharge(spot_float(points, index, kDoseMin)));
}

void DistributionDoseController::loadRangePoint(std::uint32_t& index, ControlPointTable& points) {
  // A spot's results are those of the sample that ended it, stored once when
  // the ARM side sees it end. The firmware reports the same row too, before
  // or after that; the sums and fits by then belong to the next spot.
  const std::uint32_t number = last_point_number_.load(std::memory_order_relaxed);
  // Accepts only rows the sample stream has already left. At number 2, row 0 passes (1 < 2) while
  // row 1 is still running and is refused (2 >= 2). The 64-bit sum keeps the highest index from
  // wrapping to 0 and passing.
  if (static_cast<std::uint64_t>(index) + 1 >= number) return;
  if (last_stored_point_ >= static_cast<std::int64_t>(index)) return;
  last_stored_point_ = static_cast<std::int32_t>(index);
  // Needed because the sample that ends a spot skips the updateStripDose call in processSample;
  // without it the row would miss that sample's strip charge.
  updateStripDose();
  const double dose = pruToCharge(point_raw_charge_.load(std::memory_order_relaxed));
  dose_total_ += dose;
  set_spot_float(points, index, kDoseMeasured, static_cast<float>(dose));
  set_spot_float(points, index, kDoseTotal, static_cast<float>(dose_total_));
  set_spot_float(points, index, kPositionMeasuredX, gaussian_fit_x.mean.value.get());
  set_spot_float(points, index, kSigmaMeasuredX, gaussian_fit_x.standard_deviation.value.get());
  set_spot_float(points, index, kPositionMeasuredY, gaussian_fit_y.mean.value.get());
  set_spot_float(points, index, kSigmaMeasuredY, gaussian_fit_y.standard_deviation.value.get());
  set_spot_float(points, index, kStripXDoseMeasured, static_cast<float>(point_dose_strip_x_accumulation.value.get()));
  set_spot_float(points, index, kStripYDoseMeasured, static_cast<float>(point_dose_strip_y_accumulation.value.get()));
  // Samples times the period in milliseconds: 250 samples at 0.0001 s give 25.
  set_spot_float(points, index, kPointTimeIntegral,
                 static_cast<float>(point_samples_.load(std::memory_order_relaxed)) * (deltaTimeSeconds() * 1000.0f));
}

// --- page ---------------------------------------------------------------------------------------

HTML& DistributionDoseController::renderHook(HTML& element) const {
  // The base renders its part first, so the distribution section is appended after it.
  DoseController::renderHook(element);
  HTML& section = element.addSection("", "Dose Distribution Control", "layout-sorted-clusters");
  for (const IOBase* io : std::initializer_list<const IOBase*>{
           &gaussian_fit_sample, &gaussian_fit_sum, &interlock_input_valid, &point_dose_strip_x_accumulation,
           &point_dose_strip_y_accumulation, &timeslice_count})
    io->renderPreviewHTML(section).addClass("bp5-inline compact");
  return element;
}
