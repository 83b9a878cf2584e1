/*
 * Adds up the charge of a dosing session sample by sample and decides when a point is done, how
 * the beam is modulated and which outputs to raise. The constructor hooks it into the session
 * controller: dose() does the work of an active sample, pointFinished() compares the charge with
 * the target, pointResults() writes the row, and endSample() publishes outputs and status. The
 * running state lives in members and is mirrored into the controller's block. Flags set during a
 * sample are used and cleared by endSample(). The status words and hand-off count have their own
 * mutex.
 */
#include "sim/DoseControllerFirmware.h"

#include <algorithm>
#include <limits>

#include "sim/Machine.h"

namespace sim {

DoseControllerFirmware::DoseControllerFirmware(Machine& machine, std::uint64_t block_physical,
                                               std::uint64_t sample_ns)
    : machine_(machine), controller_(machine.memory(), block_physical, sample_ns) {
  // A session without table rows still has one point, whose targets come from the session's
  // fields.
  controller_.setEmptySessionPoints(1);
  controller_.setActiveWork([this] { dose(); });
  controller_.setPointFinished([this](std::uint32_t point, std::uint32_t samples) {
    return pointFinished(point, samples);
  });
  controller_.setPointResults([this](std::uint32_t point, std::uint32_t samples, TableFirmware& table) {
    pointResults(point, samples, table);
  });
  controller_.setSampleEnd([this] { endSample(); });
  controller_.setResetWork([this] { reset(); });
}

void DoseControllerFirmware::setScaleChannel(std::uint64_t table_word_physical, std::uint32_t bits,
                                             std::function<std::uint32_t()> current_code) {
  scale_.emplace(machine_.memory(), table_word_physical, bits);
  current_code_ = std::move(current_code);
}

void DoseControllerFirmware::setIncrement(std::int64_t per_sample) {
  scale_.reset();
  current_code_ = nullptr;
  increment_ = per_sample;
}

std::int64_t DoseControllerFirmware::takeSample() const {
  if (scale_ && current_code_) return scale_->fixedEntry(current_code_());
  return increment_;
}

std::int64_t DoseControllerFirmware::loadInt64(std::uint32_t offset) const {
  return static_cast<std::int64_t>(controller_.load64(offset));
}

void DoseControllerFirmware::storeInt64(std::uint32_t offset, std::int64_t value) {
  controller_.store64(offset, static_cast<std::uint64_t>(value));
}

// Tells whether cells can be read: the table is mapped, has an address, enough columns for the
// current layout and at least one row. Callers check the row index themselves.
bool DoseControllerFirmware::tableHasRows() const {
  const TableFirmware& table = controller_.table();
  return table.byte(TableFirmware::kMapped) != 0 && table.word(TableFirmware::kBlockPhysical) != 0 &&
         table.word(TableFirmware::kColumnCount) >= columns() && table.word(TableFirmware::kRowCount) != 0;
}

std::int64_t DoseControllerFirmware::rowInt64(std::uint32_t row, std::uint32_t column) const {
  const TableFirmware& table = controller_.table();
  const std::uint64_t low = table.cell(row, column);
  const std::uint64_t high = table.cell(row, column + 1);
  // Low word first: cells 5 and 1 make 4294967301. The sign survives, as -1 is two cells of
  // 0xFFFFFFFF.
  return static_cast<std::int64_t>(low | (high << 32));
}

void DoseControllerFirmware::setRowInt64(std::uint32_t row, std::uint32_t column, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  controller_.table().setCell(row, column, static_cast<std::uint32_t>(bits));
  controller_.table().setCell(row, column + 1, static_cast<std::uint32_t>(bits >> 32));
}

// A point beyond the table's rows (or a session without any) takes the
// session's fields.
std::int64_t DoseControllerFirmware::pointTarget(std::uint32_t point) const {
  if (tableHasRows() && point < controller_.table().word(TableFirmware::kRowCount))
    return rowInt64(point, distribution_ ? kSpotTarget : kColumnTarget);
  return loadInt64(kSessionChargeTarget);
}

std::int64_t DoseControllerFirmware::highTarget(std::uint32_t point) const {
  if (!distribution_ && tableHasRows() && point < controller_.table().word(TableFirmware::kRowCount))
    return rowInt64(point, kColumnHighTarget);
  return loadInt64(kHighCommandChargeTarget);
}

std::int64_t DoseControllerFirmware::shutoffTarget(std::uint32_t point) const {
  if (!distribution_ && tableHasRows() && point < controller_.table().word(TableFirmware::kRowCount))
    return rowInt64(point, kColumnShutoffTarget);
  return loadInt64(kShutoffChargeTarget);
}

// An active sample: the session is dosing its current point (the controller
// completes the session once no point is left).
void DoseControllerFirmware::dose() {
  const std::uint32_t point = controller_.pointsDone();
  // Leaves dosed_ false, so endSample() handles the sample as an idle one.
  if (point >= controller_.sessionPoints()) return;
  last_sample_ = takeSample();
  dosed_ = true;
  // First sample of a point. The sample counts and the shutoff latch start over here rather than
  // when the previous point ends, because endSample() still reads them in the sample that finishes
  // it.
  if (!point_open_) {
    point_open_ = true;
    point_started_ = true;
    point_samples_ = 0;
    shut_off_ = false;
    shutoff_samples_ = 0;
    // Set by pointFinished(): the finished point's charge has to survive for pointResults() and
    // publishStatus(). Excess over the target is not carried into the next point but stays in the
    // session charge.
    if (restart_point_charge_) point_charge_ = 0;
    restart_point_charge_ = false;
  }
  ++point_samples_;
  session_charge_ += last_sample_;
  point_charge_ += last_sample_;
  storeInt64(kSessionCharge, session_charge_);
  storeInt64(kPointCharge, point_charge_);
  sendQPulses();
  modulate(point, last_sample_);
  if (distribution_) checkPointLimits(point);
  status_point_ = point + 1;
}

// Counts samples in a row whose point charge lies outside the spot's limits, and raises the
// interlock once the count reaches the configured limit. With a limit of 3 the third such sample
// sets it; one sample inside, or the enable at 0, clears count and fault. A charge still below the
// minimum counts as outside.
void DoseControllerFirmware::checkPointLimits(std::uint32_t point) {
  if (!tableHasRows() || point >= controller_.table().word(TableFirmware::kRowCount)) return;
  const std::int64_t maximum = rowInt64(point, kSpotMaximum);
  const std::int64_t minimum = rowInt64(point, kSpotMinimum);
  if (loadInt64(kPointDoseMaximum) != maximum) storeInt64(kPointDoseMaximum, maximum);
  if (loadInt64(kPointDoseMinimum) != minimum) storeInt64(kPointDoseMinimum, minimum);
  const bool outside = point_charge_ > maximum || point_charge_ < minimum;
  if (controller_.load8(kPrimaryInterlockEnable) == 0 || !outside) {
    limit_count_ = 0;
  } else if (limit_count_ < std::numeric_limits<std::uint32_t>::max()) {
    // Stops at the top rather than wrapping to 0, which would drop the fault.
    ++limit_count_;
  }
  // The test against 0 keeps a limit of 0 from faulting while the charge is inside.
  const bool fault = limit_count_ != 0 && limit_count_ >= controller_.load32(kPrimaryInterlockLimit);
  controller_.store32(kPrimaryInterlockCount, limit_count_);
  controller_.store16(kPrimaryInterlock, fault ? 1 : 0);
}

void DoseControllerFirmware::publishStatus(std::uint32_t point_number, bool handoff) {
  const auto charge = static_cast<std::uint64_t>(point_charge_);
  const std::uint32_t beam = controller_.load8(kBeamPresent);
  // The words are replaced together, so a reader in another thread does not pair one sample's
  // number with another's charge.
  std::lock_guard<std::mutex> lock(status_mutex_);
  status_words_ = {point_number, static_cast<std::uint32_t>(charge), static_cast<std::uint32_t>(charge >> 32),
                   point_samples_, beam};
  if (handoff) ++handoffs_;
}

std::array<std::uint32_t, 5> DoseControllerFirmware::sessionStatusWords() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_words_;
}

std::uint32_t DoseControllerFirmware::handoffCount() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return handoffs_;
}

bool DoseControllerFirmware::doseEnabled() const { return point_open_; }

std::uint32_t DoseControllerFirmware::currentPoint() const { return controller_.pointsDone(); }

std::optional<std::uint32_t> DoseControllerFirmware::rowCell(std::uint32_t row, std::uint32_t column) const {
  if (!tableHasRows() || row >= controller_.table().word(TableFirmware::kRowCount) || column >= columns())
    return std::nullopt;
  return controller_.table().cell(row, column);
}

bool DoseControllerFirmware::pointFinished(std::uint32_t point, std::uint32_t) {
  // The point must have been opened by dose(), so even a target of 0 takes one sample.
  if (!point_open_ || point_charge_ < pointTarget(point)) return false;
  point_open_ = false;
  point_done_ = true;
  restart_point_charge_ = true;
  return true;
}

void DoseControllerFirmware::pointResults(std::uint32_t point, std::uint32_t samples, TableFirmware& table) {
  // The spot table's results are the program's, from the status words.
  if (distribution_ || table.word(TableFirmware::kColumnCount) < kColumns) return;
  table.setCell(point, kColumnSamples, samples);
  setRowInt64(point, kColumnCharge, point_charge_);
}

// Derives the pulse count from the whole session charge, so remainders carry over between samples
// and points. With 100 per pulse, a charge of 250 makes 2 pulses and an integral of 200; at 310
// the third follows.
void DoseControllerFirmware::sendQPulses() {
  const std::int64_t per_pulse = loadInt64(kQPulseCharge);
  if (per_pulse <= 0 || session_charge_ <= 0) return;
  // The count stops at the top of its word, and the integral with it.
  const std::int64_t due =
      std::min<std::int64_t>(session_charge_ / per_pulse, std::numeric_limits<std::uint32_t>::max());
  // The count does not go back when negative samples lower the charge.
  if (due <= q_pulse_count_) return;
  q_pulse_integral_ += (due - q_pulse_count_) * per_pulse;
  q_pulse_count_ = static_cast<std::uint32_t>(due);
  controller_.store32(kQPulseCount, q_pulse_count_);
  storeInt64(kQPulseChargeIntegral, q_pulse_integral_);
  q_pulse_ = true;
}

void DoseControllerFirmware::modulate(std::uint32_t point, std::int64_t sample) {
  const bool enabled = controller_.load8(kIntensityEnabled) == 1;
  if (!enabled) {
    if (controller_.load32(kIntensityFlags) != 0) controller_.store32(kIntensityFlags, 0);
    return;
  }
  const std::int64_t shutoff_target = shutoffTarget(point);
  const bool beam = controller_.load8(kBeamPresent) != 0;
  std::uint32_t flags;
  // Shutoff is latched: once reached it holds for the rest of the point, even if the charge falls
  // back. The charge and current of the first such sample are recorded once.
  if (shut_off_ || point_charge_ >= shutoff_target) {
    if (!shut_off_) {
      shut_off_ = true;
      storeInt64(kShutoffDoseIntegral, point_charge_);
      controller_.store32(kShutoffBeamCurrent,
                          static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp<std::int64_t>(
                              sample, std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max()))));
    }
    controller_.store32(kShutoffTimeActive, ++shutoff_samples_);
    flags = beam ? kFlagShutoff : kFlagShutoffNoBeam;
  } else if (point_samples_ <= controller_.load32(kWarmupSamples)) {
    // point_samples_ already includes this sample, so a setting of 3 covers the first three
    // samples of the point.
    flags = kFlagWarmup;
  } else if (pointTarget(point) >= loadInt64(kHighCommandMinTarget) && point_charge_ < highTarget(point)) {
    flags = kFlagHigh;
  } else {
    flags = kFlagLow;
  }
  controller_.store32(kIntensityFlags, flags);
  const bool controllable = point_charge_ < shutoff_target;
  controller_.store8(kChargeControllable, controllable ? 1 : 0);
  // With a shutoff target of 1000 and a charge of 940, 60 is left.
  storeInt64(kControllableChargeTarget, controllable ? shutoff_target - point_charge_ : 0);
}

void DoseControllerFirmware::endSample() {
  // An idle sample is measured too, so the beam flag stays current between points.
  if (!dosed_) last_sample_ = takeSample();
  const bool shutoff = !dosed_ || shut_off_;
  const std::int32_t threshold = static_cast<std::int32_t>(controller_.load32(kThresholdCharge));
  controller_.store8(kBeamPresent, last_sample_ > threshold ? 1 : 0);
  if (!dosed_ && (controller_.load32(kIntensityFlags) != 0)) controller_.store32(kIntensityFlags, 0);

  for (std::uint32_t record : {kInGate, kInSafety, kInPointStart}) updateInput(record);
  storeOutput(kOutPointStarted, point_started_);
  storeOutput(kOutPointDone, point_done_);
  // Already low in the sample that finishes a point, as pointFinished() has closed it.
  storeOutput(kOutDoseEnable, dosed_ && point_open_);
  storeOutput(kOutQPulse, q_pulse_);
  storeOutput(kOutBeamShutoff, shutoff);
  // The sample that ends a spot hands over: it carries the next spot's
  // number with the ended spot's charge and duration, which the program
  // stores as that spot's results.
  const bool handoff = point_done_ && distribution_;
  // dose() left 1 for the first spot, so its hand-off reports 2.
  if (handoff) ++status_point_;
  // Cleared after the outputs are stored, which makes started, done and pulse last one sample.
  dosed_ = point_started_ = point_done_ = q_pulse_ = false;
  publishStatus(status_point_, handoff);
}

// Clears charges, counts and latches for a new session. The charge source is kept, and the status
// words change at the next publishStatus().
void DoseControllerFirmware::reset() {
  session_charge_ = point_charge_ = q_pulse_integral_ = 0;
  q_pulse_count_ = 0;
  point_open_ = restart_point_charge_ = shut_off_ = false;
  point_samples_ = shutoff_samples_ = 0;
  status_point_ = limit_count_ = 0;
  if (distribution_) {
    controller_.store32(kPrimaryInterlockCount, 0);
    controller_.store16(kPrimaryInterlock, 0);
  }
  for (std::uint32_t offset : {kSessionCharge, kPointCharge, kQPulseChargeIntegral, kShutoffDoseIntegral})
    if (loadInt64(offset) != 0) storeInt64(offset, 0);
  controller_.store32(kQPulseCount, 0);
  controller_.store32(kShutoffTimeActive, 0);
  controller_.store32(kShutoffBeamCurrent, 0);
}

void DoseControllerFirmware::updateInput(std::uint32_t record) {
  const std::uint32_t mask = controller_.load32(record);
  const std::uint32_t current = controller_.load32(record + 4);
  // The old state is copied before it is overwritten, so that the two can be compared to find
  // edges.
  controller_.store32(record + 8, current);
  controller_.store32(record + 4, machine_.pruInputWord() & mask);
}

void DoseControllerFirmware::storeOutput(std::uint32_t record, bool state) {
  controller_.store32(record + 4, state ? 1u : 0u);
}

}  // namespace sim
