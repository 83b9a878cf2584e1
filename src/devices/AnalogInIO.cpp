#include "devices/AnalogInIO.h"

#include <atomic>
#include <bit>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "devices/FrontendIO.h"
#include "formats/HTML.h"
#include "std/logging.h"
#include "std/mio.h"
#include "std/platform/neutrino.h"
#include "std/unit_table.h"
#include "std/x2x.h"

namespace {

NodeFactory::Registration<AnalogInIO> AnalogInIO_registration("analog_in_io");

VTree analog_in_defaults(const VTree& tree) {
  // The format "+.4f" comes from the base's defaults.
  return VTree().set("detail", "General purpose analog input for a single ADC channel.").merge(tree);
}

// A shift by 32 or more gives 0, as the converters' code ranges expect.
std::uint64_t analog_in_power_of_two(std::uint32_t bits) { return bits >= 32 ? 0 : std::uint64_t{1} << bits; }

}  // namespace

AnalogInIO::AnalogInIO(const VTree& tree)
    : AnalogInBaseIO(analog_in_defaults(tree), zero_offset),
      scalar(member::tree(this, "scalar", "Scalar", "A user-settable scalar multiplied to the calibrated value.")
                 .set("value", "1.0")
                 .set("store", "config")
                 .set("permissions", "protected")),
      zero_offset(member::tree(this, "zero_offset", nullptr,
                               "A user-settable offset to be subtracted from the calibrated and scaled value.")
                      .set("units", "V")
                      .set("store", "config")
                      .set("permissions", "prescription"),
                  this),
      integrator(member::tree(this, "integrator", nullptr,
                              "A simple integrator that sums the calibrated and scaled values over time.")
                     .set("store", "accumulation"),
                 this),
      resolution(member::tree(this, "resolution", "ADC Resolution", "Number of bits read from ADC.")
                     .set("units", "bits")
                     .set("value", "16")
                     .set("readonly", "true")),
      frontend(member::tree(this, "frontend", "Frontend Selection", "The selected frontend for this channel.")
                   .set("store", "config")
                   .set("permissions", "protected")
                   .set("hidden", "true")),
      voltage_max(member::tree(this, "voltage_max", "Voltage Max", "Voltage Reference")
                      .set("units", "V")
                      .set("value", "12.0")
                      .set("format", ".6f")
                      .set("readonly", "true")),
      raw(member::tree(this, "raw", "Raw Voltage", "Uncalibrated voltage from the ADC.")
              .set("units", "V")
              .set("format", ".6f")
              .set("readonly", "true")),
      raw_gain(member::tree(this, "raw_gain", "Raw Voltage Gain", "Uncalibrated voltage gain factor.")
                   .set("units", "V/bit")
                   .set("value", "0.0003662221137119663")
                   .set("hidden", "true")
                   .set("permissions", "protected")),
      lut_enabled(member::tree(this, "lut_enabled", "LUT Enabled",
                               "Use lookup table to reduce cpu calculation in conversion")
                      .set("value", "true")
                      .set("readonly", "true")
                      .set("hidden", "true")),
      fixed_point_enabled(member::tree(this, "fixed_point_enabled", "Fixed Point Enabled",
                                       "Additional lut table for fixed point")
                              .set("value", "false")
                              .set("readonly", "true")
                              .set("hidden", "true")),
      lut_stale(member::tree(this, "lut_stale", "LUT Stale", "Indicates that the LUT is stale and needs to be updated.")
                    .set("value", "true")
                    .set("readonly", "true")
                    .set("hidden", "true")),
      lut_units(member::tree(this, "lut_units", "LUT Units", "The units used in the lookup table.")
                    .set("value", "V")
                    .set("readonly", "true")
                    .set("hidden", "true")),
      calibrate_input_sequence(
          member::tree(this, "calibrate_input_sequence", "Calibrate Input Sequence",
                       "Sequence to calibrate one of more of the frontends.")
              .set("hidden", "true")
              .set("start_button/label", "Calibrate Input Range")
              .set("start_button/detail",
                   "Clears and recalibrates the frontends using a known calibration source inputs.")
              .set("start_button/confirm/value", "true")
              .set("start_button/icon", "locate")),
      sample_period(member::tree(this, "sample_period", "Sample Period", "The time between each sample from the ADC.")
                        .set("units", "s")
                        .set("value", "1.0")
                        .set("hidden", "true")
                        .set("permissions", "protected")),
      sample_scalar(member::tree(this, "sample_scalar", "Sample Scalar",
                                 "The scalar to multiply raw value from the PRU by to get the calibrated value.")
                        .set("units", "V")
                        .set("value", "1.0")
                        .set("readonly", "true")
                        .set("hidden", "true")),
      sample_scalar_value_(sample_scalar.value) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

AnalogInIO::~AnalogInIO() {
  std::lock_guard<std::mutex> lock(lut_mutex_);
  if (lut_ && nto::munmap(lut_, lut_bytes_) != 0)
    LOG("Error: ", logging::errno_text(), " ", getPath(), " lookup table release failed");
  lut_ = nullptr;
}

// ------------------------------------------------------------- codes

std::uint32_t AnalogInIO::maxUnsignedCode() const {
  return static_cast<std::uint32_t>(analog_in_power_of_two(resolution.value.get()) - 1);
}

std::int32_t AnalogInIO::maxSignedCode() const {
  // bits - 1 wraps for 0 bits, which then shifts by 32 or more, as for any
  // resolution without meaning.
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(analog_in_power_of_two(resolution.value.get() - 1u) - 1));
}

double AnalogInIO::fullScaleValue() const { return maxSignedCode() * raw_gain.value.get(); }

AnalogInIO::RawTransfer AnalogInIO::getRawTransferFunction() const {
  const double gain = raw_gain.value.get();
  if (resolution.value.get() <= 16)
    return [gain](std::int32_t code) {
      return static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(code))) * gain;
    };
  return [gain](std::int32_t code) { return static_cast<double>(code) * gain; };
}

AnalogInIO::Transfer AnalogInIO::getTransferFunction() const {
  const std::string units = lut_units.value.get();
  Transfer f = [](double x) { return x; };
  if (const FrontendIO* range = selectedFrontend()) f = range->getTransferFunction(units);
  const std::string zero_units = zero_offset.units.get();
  if (unit_table::base_unit(zero_units) != unit_table::base_unit(units)) return f;
  const double factor = scalar.value.get();
  const double zero = zero_units.empty() ? zero_offset.value.get()
                                         : unit_table::convert(zero_units, units, zero_offset.value.get());
  return [f = std::move(f), factor, zero](double x) { return f(x) * factor - zero; };
}

AnalogInIO::FixedTransfer AnalogInIO::getFixedTransferFunction() const {
  return [scale = codesPerUnit() * 256.0](double value) { return x2x::saturate<std::int32_t>(scale * value); };
}

double AnalogInIO::codeToValue(std::int32_t code) const { return getRawTransferFunction()(code); }

double AnalogInIO::lutFullScale() const {
  if (const FrontendIO* range = selectedFrontend()) return range->convert(lut_units.value.get());
  return fullScaleValue();
}

double AnalogInIO::lutCodesPerUnit() const { return maxSignedCode() / lutFullScale(); }

double AnalogInIO::codesPerUnit() const { return fixed_point_enabled.value.get() ? lutCodesPerUnit() : 1.0; }

double AnalogInIO::fixedPointLsb() const {
  return fixed_point_enabled.value.get() ? 0x1p-8 / lutCodesPerUnit() : 1.0;
}

void AnalogInIO::updateSampleScalar() {
  const std::string own_units = units.get();
  const double one = own_units.empty() ? 1.0 : unit_table::convert(lut_units.value.get(), own_units, 1.0);
  float scale = static_cast<float>(one);
  if (fixed_point_enabled.isTrue()) scale = static_cast<float>(scale / lutCodesPerUnit()) * 0x1p-8f;
  if (!own_units.empty() && sample_scalar.units.get() != own_units) sample_scalar.units.set(own_units);
  sample_scalar.value.set(scale);
}

// ------------------------------------------------------------- publishing

void AnalogInIO::pushValue(float sample, std::uint64_t time, std::uint32_t samples_per_value) {
  float mean = sample;
  bool overrange_mark = false;
  {
    std::lock_guard<ValueLock> guard(average_lock_);
    if (samples_per_value >= 2) {
      average_sum_ += sample;
      if (++average_count_ < samples_per_value) return;
      mean = average_sum_ / static_cast<float>(average_count_);
      average_sum_ = 0.0f;
      average_count_ = 0;
    }
    overrange_mark = pending_overrange_;
    pending_overrange_ = false;
  }
  publish(mean * sample_scalar_value_.get(), time);
  if (!overrange.value.isUnset() && overrange.value.get() == overrange_mark) return;
  overrange.value.setAlwaysAt(overrange_mark, time);
}

void AnalogInIO::pushValue(std::int32_t sample, std::uint64_t time, std::uint32_t samples_per_value) {
  pushValue(static_cast<float>(sample), time, samples_per_value);
}

void AnalogInIO::publish(float published, std::uint64_t time) { value.setAlwaysAt(published, time); }

void AnalogInIO::pushCode(std::uint32_t* slot) {
  if (!lut_handed_out_.load(std::memory_order_acquire)) lookupTable(slot[0]);
  const auto code = static_cast<std::int32_t>(std::atomic_ref<std::uint32_t>(slot[1]).load(std::memory_order_relaxed));
  raw.value.setAlways(codeToValue(code));
}

void AnalogInIO::markOverrange() {
  std::lock_guard<ValueLock> guard(average_lock_);
  pending_overrange_ = true;
}

bool AnalogInIO::isLimitEntry(std::uint32_t entry) const {
  if (!limits_filled_.load(std::memory_order_acquire)) return false;
  const std::uint64_t limits = limit_entries_.load(std::memory_order_acquire);
  return entry == static_cast<std::uint32_t>(limits) || entry == static_cast<std::uint32_t>(limits >> 32);
}

void AnalogInIO::resetAverage() {
  std::lock_guard<ValueLock> guard(average_lock_);
  average_sum_ = 0.0f;
  average_count_ = 0;
  pending_overrange_ = false;
}

// ------------------------------------------------------------- lookup table

void AnalogInIO::allocateLookupTable() {
  std::lock_guard<std::mutex> lock(lut_mutex_);
  if (!lut_enabled.isTrue() || lut_ || lut_refused_) return;
  // One try only: a refused table stays refused.
  lut_refused_ = true;
  const std::uint32_t bits = resolution.value.get();
  if (bits == 0 || bits > kMaxTableBits) {
    LOG("Error: ", getPath(), " has no lookup table at a resolution of ", bits, " bits");
    return;
  }
  const std::size_t bytes = std::size_t{maxUnsignedCode()} * 4 + 4;
  std::uint64_t physical = 0;
  void* table = mio::alloc_contiguous(bytes, physical);
  if (!table) return;
  lut_refused_ = false;
  lut_ = static_cast<std::uint32_t*>(table);
  lut_bytes_ = bytes;
  lut_physical_.store(physical, std::memory_order_release);
  lut_allocated_.store(true, std::memory_order_release);
  lut_stale.value.set(true);
}

void AnalogInIO::lookupTable(std::uint32_t& address_word) {
  if (!lut_enabled.value.get() || lut_handed_out_.load(std::memory_order_acquire)) return;
  allocateLookupTable();
  handOut(address_word);
}

void AnalogInIO::handOut(std::uint32_t& address_word) {
  std::lock_guard<std::mutex> lock(lut_mutex_);
  if (lut_handed_out_.load(std::memory_order_relaxed)) return;
  const std::uint64_t physical = lut_physical_.load(std::memory_order_relaxed);
  if (physical == 0) return;
  std::atomic_ref<std::uint32_t>(address_word).store(static_cast<std::uint32_t>(physical), std::memory_order_release);
  lut_handed_out_.store(true, std::memory_order_release);
}

void AnalogInIO::fillLookupTable() {
  {
    std::lock_guard<std::mutex> lock(lut_mutex_);
    if (!lut_) return;
    const RawTransfer c = getRawTransferFunction();
    const Transfer f = getTransferFunction();
    const FixedTransfer p = getFixedTransferFunction();
    const bool fixed = fixed_point_enabled.value.get();
    const std::uint32_t last = maxUnsignedCode();
    // Entry by entry, each one store the firmware may read at any moment.
    for (std::uint64_t i = 0; i <= last; ++i) {
      const double v = f(c(static_cast<std::int32_t>(i)));
      const std::uint32_t entry = fixed ? static_cast<std::uint32_t>(p(v)) : std::bit_cast<std::uint32_t>(static_cast<float>(v));
      std::atomic_ref<std::uint32_t>(lut_[i]).store(entry, std::memory_order_relaxed);
    }
    const std::uint64_t low = std::atomic_ref<std::uint32_t>(lut_[0]).load(std::memory_order_relaxed);
    const std::uint64_t high = std::atomic_ref<std::uint32_t>(lut_[last]).load(std::memory_order_relaxed);
    limit_entries_.store(low | (high << 32), std::memory_order_release);
    limits_filled_.store(true, std::memory_order_release);
  }
  resetAverage();
}

void AnalogInIO::refreshLookupTable() {
  if (!lut_stale.value.get()) return;
  // Cleared before the fill reads the settings: a change during the fill
  // marks the table stale again instead of being lost.
  lut_stale.value.set(false);
  fillLookupTable();
}

void AnalogInIO::markStale() {
  if (isInitialized()) lut_stale.value.set(true);
}

// ------------------------------------------------------------- front ends

FrontendIO* AnalogInIO::selectedFrontend() const { return dynamic_cast<FrontendIO*>(frontend.getSelectedOption()); }

void AnalogInIO::forEachFrontend(const std::function<void(FrontendIO&)>& function) const {
  for (IOBase* option : frontend.options())
    if (auto* range = dynamic_cast<FrontendIO*>(option)) function(*range);
}

void AnalogInIO::startFrontendZero() {
  if (FrontendIO* range = selectedFrontend()) range->startZeroMeasurement();
}

std::uint8_t AnalogInIO::frontendZeroState() const {
  const FrontendIO* range = selectedFrontend();
  return range ? range->zeroMeasurementState() : 0;
}

void AnalogInIO::clearFrontendZeros() {
  forEachFrontend([](FrontendIO& range) { range.clearZeroMeasurement(); });
}

void AnalogInIO::onFrontendChanged() {
  markStale();
  if (fixed_point_enabled.isTrue()) updateSampleScalar();
}

// ------------------------------------------------------------- start

void AnalogInIO::onInitialized() {
  scalar.label.set(getLabel() + " Scalar");
  label.get(EVENT_VALUE_CHANGED).connect([this] { scalar.label.set(getLabel() + " Scalar"); });

  const double gain = voltage_max.value.get() / maxSignedCode();
  raw_gain.value.set(gain);

  updateSampleScalar();

  units.get(EVENT_VALUE_CHANGED).connect([this] { updateSampleScalar(); });
  lut_units.value.get(EVENT_VALUE_CHANGED).connect([this] {
    markStale();
    updateSampleScalar();
  });
  raw_gain.value.get(EVENT_VALUE_CHANGED).connect([this] { markStale(); });
  fixed_point_enabled.value.get(EVENT_VALUE_CHANGED).connect([this] { markStale(); });
  frontend.value.get(EVENT_VALUE_CHANGED).connect([this] { onFrontendChanged(); });
  forEachFrontend([this](FrontendIO& range) {
    range.get(FrontendIO::kCalibrationChanged).connect([this, &range] {
      if (selectedFrontend() == &range) onFrontendChanged();
    });
  });
  zero_offset.value.get(EVENT_VALUE_CHANGED).connect([this] { markStale(); });
  scalar.value.get(EVENT_VALUE_CHANGED).connect([this] { markStale(); });

  auto follow_period = [this] {
    const double period = sample_period.value.get();
    for (AnalogIO* target : {&zero_offset.sample_period, &integrator.sample_period}) target->value.set(period);
  };
  follow_period();
  sample_period.value.get(EVENT_VALUE_CHANGED).connect(follow_period);

  refreshLookupTable();
}

// ------------------------------------------------------------- pages

HTML& AnalogInIO::renderFrontends(HTML& element) const {
  HTML& section = element.addSection("", getLabel(), icon.get());
  calibrate_input_sequence.start_button.renderInputHTML(section).addClass("bp5-fill");
  forEachFrontend([&section](const FrontendIO& range) { range.renderCalibrationForm(section); });
  return section;
}
