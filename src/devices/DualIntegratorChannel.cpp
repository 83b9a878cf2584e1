/*
 * Keeps a two-sided integrator channel together with its calibration: leakage, injection and
 * offset codes by side and range, and a gain ratio by range. Charge and current come from the
 * shared dual_integrator helper, while the code here looks after the calibration values. Changes
 * to a side's records are copied into hidden stored values, and collected gain points are turned
 * into an integer numerator. A press on reset returns the calibration to zero offsets and a gain
 * of 1/1.
 */
#include "devices/DualIntegratorChannel.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/member.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace {

// The stored copies are saved with the calibration, also when a
// configuration names the children without a store.
VTree dual_channel_store_defaults(const char* const* prefixes, std::size_t count) {
  // The keys count ranges from 1, as in "stored_leakage_range_1/store", while the arrays further
  // down are indexed from 0.
  VTree defaults;
  for (std::size_t p = 0; p < count; ++p)
    for (unsigned r = 1; r <= DualIntegratorChannel::kRanges; ++r)
      defaults.set(std::string(prefixes[p]) + std::to_string(r) + "/store", "calibration");
  return defaults;
}

VTree dual_channel_defaults(const VTree& tree) {
  static const char* const prefixes[] = {"stored_numerator_range_", "stored_denominator_range_"};
  return dual_channel_store_defaults(prefixes, 2).merge(tree);
}

VTree dual_side_defaults(const VTree& tree) {
  static const char* const prefixes[] = {"stored_leakage_range_", "stored_injection_range_"};
  return dual_channel_store_defaults(prefixes, 2).merge(tree);
}

VTree dual_channel_stored(Vertex* owner, const char* prefix) {
  return VTree(owner).set("name", prefix).set("value", "0").set("hidden", "true").set("store", "calibration");
}

VTree dual_channel_value(Vertex* owner, const char* name, const char* units) {
  return member::tree(owner, name).set("format", ".4f").set("units", units);
}

}  // namespace

// --- IntegratorSide -------------------------------------------------------------

DualIntegratorChannel::IntegratorSide::IntegratorSide(const VTree& tree)
    : DualIntegratorSide(dual_side_defaults(tree)),
      average_binary(member::tree(this, "average_binary", nullptr, "Average value of charge raw binary")
                         .set("readonly", "false"),
                     charge_raw_binary),
      calibration_output(member::tree(this, "calibration_output", "Calibration Output")
                             .set("store", "calibration")
                             .set("1/value", "0")
                             .set("2/value", "0")
                             .set("3/value", "0")
                             .set("4/value", "0")),
      range_(VTree(this).set("name", "range_").set("detail", "Calibrate raw values of each Range")),
      active_calibration_(VTree(this)
                              .set("name", "active_calibration_")
                              .set("detail", "Calibrate measured values of each Range")
                              .set("hidden", "true")),
      stored_leakage_range_(dual_channel_stored(this, "stored_leakage_range_")),
      stored_injection_range_(dual_channel_stored(this, "stored_injection_range_")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { init(); });
}

DualIntegratorChannel::IntegratorSide::~IntegratorSide() = default;

void DualIntegratorChannel::IntegratorSide::init() {
  for (unsigned r = 0; r < kRanges; ++r) {
    // The handlers below hold references to the record and its stored copies, so the elements of
    // these arrays must not move once this has run. The copy goes one way, from record to stored
    // value, and only when the record changes.
    CalibrationIntegrator& record = range_[r];
    AnalogIO& leakage = stored_leakage_range_[r];
    AnalogIO& injection = stored_injection_range_[r];
    record.leakage.get(EVENT_VALUE_CHANGED).connect([&record, &leakage] {
      leakage.value.set(record.leakage.value.get());
    });
    record.injection.get(EVENT_VALUE_CHANGED).connect([&record, &injection] {
      injection.value.set(record.injection.value.get());
    });
  }
  // Each calibration point starts from zero on both axes, whatever it held before initialization.
  for (auto& point : calibration_output.model.points) {
    point.expected.value.set(0.0);
    point.measured.value.set(0.0);
  }
}

// Codes are kept by range and exact frequency, and a second code for the same frequency replaces
// the first. A range of kRanges or above is ignored without a report. The mutex is taken in each
// method that touches the maps, so they can be called from different threads.
void DualIntegratorChannel::IntegratorSide::setOffsetCode(unsigned range, int frequency, int code) {
  if (range >= kRanges) return;
  std::lock_guard<std::mutex> lock(offsetCodesMutex_);
  offsetCodes_[range][frequency] = code;
}

// False means the range is out of bounds or has no code for exactly this frequency; a neighbouring
// frequency is not tried. In both cases code keeps the value the caller gave it.
bool DualIntegratorChannel::IntegratorSide::offsetCode(unsigned range, int frequency, int& code) const {
  if (range >= kRanges) return false;
  std::lock_guard<std::mutex> lock(offsetCodesMutex_);
  auto it = offsetCodes_[range].find(frequency);
  if (it == offsetCodes_[range].end()) return false;
  code = it->second;
  return true;
}

std::size_t DualIntegratorChannel::IntegratorSide::offsetCodeCount(unsigned range) const {
  if (range >= kRanges) return 0;
  std::lock_guard<std::mutex> lock(offsetCodesMutex_);
  return offsetCodes_[range].size();
}

void DualIntegratorChannel::IntegratorSide::clearOffsetCodes(unsigned range) {
  if (range >= kRanges) return;
  std::lock_guard<std::mutex> lock(offsetCodesMutex_);
  offsetCodes_[range].clear();
}

// --- DualIntegratorChannel ------------------------------------------------------

DualIntegratorChannel::DualIntegratorChannel(const VTree& tree)
    : Component(dual_channel_defaults(tree)),
      side_a(member::tree(this, "side_a").set("charge_raw/label", "Charge Raw A")),
      side_b(member::tree(this, "side_b").set("charge_raw/label", "Charge Raw B")),
      charge(dual_channel_value(this, "charge", "pC").set("readonly", "true")),
      current(dual_channel_value(this, "current", "pA").set("readonly", "true")),
      current_raw(dual_channel_value(this, "current_raw", "pA")),
      gain(member::tree(this, "gain", "Gain")),
      stored_numerator_range_(dual_channel_stored(this, "stored_numerator_range_")),
      stored_denominator_range_(dual_channel_stored(this, "stored_denominator_range_")),
      offset(dual_channel_value(this, "offset", "pA").set("label", "Offset"), {&side_a.offset, &side_b.offset}),
      filter(member::tree(this, "filter", "Digital Filter")
                 .set("sample_frequency/value", "1000")
                 .set("filter_frequency/value", "60")
                 .set("bandwidth_frequency/value", "1")),
      reset(member::tree(this, "reset", "Reset calibration", "Reset calibration").set("icon", "reset")) {
  reset.get(EVENT_IO_PRESSED).connect([this] { resetCalibration(); });
  // The gain points measure current_raw, not current, so updateCurrentRaw has to run for them to
  // see a fresh reading.
  gain.setMeasured(&current_raw);
  // Each side calibrates against its own offset, not against the channel's combined one.
  side_a.calibration_output.model.setMeasurementInput(&side_a.offset);
  side_b.calibration_output.model.setMeasurementInput(&side_b.offset);
}

DualIntegratorChannel::~DualIntegratorChannel() = default;

void DualIntegratorChannel::updateCharge(double period, std::uint64_t time) {
  dual_integrator::update_charge(side_a, side_b, charge, current, filter, period, time);
}

// updateCharge does not write this sum, so the caller has to ask for it separately once both sides
// have their raw currents.
void DualIntegratorChannel::updateCurrentRaw() {
  current_raw.value.set(side_a.current_raw.value.get() + side_b.current_raw.value.get());
}

// The numerator is the mean of measured over input, times the denominator, rounded down. Inputs 10
// and 20 measured as 15 and 25 give ratios 1.5 and 1.25, a mean of 1.375 and, with denominator
// 1000, the numerator 1375.
bool DualIntegratorChannel::computeGainNumerator(int& numerator, int denominator) const {
  auto complete = [](const CollectionData::Points& point) {
    return !point.input_data.isUnset() && !point.measured_data.isUnset();
  };
  // Failure has two forms that a caller must handle: an incomplete first point throws, while a
  // result that cannot be used returns false.
  if (!complete(gain.points[0])) throw std::runtime_error("The size is 0");
  std::vector<double> inputs;
  std::vector<double> measured;
  for (const CollectionData::Points& point : gain.points) {
    // The first incomplete point ends the collection, so complete points after a gap are not used.
    if (!complete(point)) break;
    inputs.push_back(point.input_data.value.get());
    measured.push_back(point.measured_data.value.get());
  }
  if (inputs.size() != measured.size()) throw std::runtime_error("The sizes are different");
  double sum = 0.0;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i] != 0.0) sum += measured[i] / inputs[i];
  const double mean = std::floor(sum / static_cast<double>(inputs.size()) * denominator);
  // A point measured as not a number, or a ratio beyond what the calibration
  // record can hold, gives no numerator: the record keeps the one it has.
  const int result = x2x::saturate<int>(mean);
  // The floor has already removed any fraction, so the two values differ only if saturation
  // changed the number. With a 32-bit int, 3e9 saturates to 2147483647 and is refused; infinities
  // and not-a-number fail the finite test.
  if (!std::isfinite(mean) || mean != static_cast<double>(result)) {
    LOG("Error: ", getPath(), " refused the gain numerator ", mean, ": it must be a number that fits the calibration record");
    return false;
  }
  numerator = result;
  return true;
}

void DualIntegratorChannel::resetCalibration() {
  for (unsigned r = 0; r < kRanges; ++r) {
    for (IntegratorSide* side : {&side_a, &side_b}) {
      CalibrationIntegrator& record = side->range_[r];
      // The stored leakage and injection are not written here: the handlers connected in init copy
      // these zeros when the records change.
      record.injection.value.set(0.0);
      record.leakage.value.set(0.0);
      // All four gain fields: a reset that kept half of the old ratio would
      // be no reset.
      record.gain_numerator.value.set(1);
      record.gain_denominator.value.set(1);
      side->clearOffsetCodes(r);
    }
    // The stored ratio is written directly, because init connects no handler for the gain fields.
    // It is shared by both sides, hence outside the inner loop.
    stored_numerator_range_[r].value.set(1.0);
    stored_denominator_range_[r].value.set(1.0);
  }
  // These coefficients belong to a side as a whole and not to one range, so they are cleared once,
  // after the loop over the ranges.
  for (IntegratorSide* side : {&side_a, &side_b})
    for (AnalogIO& coefficient : side->calibration_output.elements()) coefficient.value.set(0.0);
}
