#include "devices/SZ8ADC.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/member.h"
#include "formats/HTML.h"
#include "devices/AM335X.h"
#include "products/SZ8.h"
#include "pru/PRUICSS.h"
#include "std/logging.h"
#include "std/xtime.h"

namespace {

constexpr Events kSZ8InstallStarted = static_cast<Events>(51);
constexpr Events kSZ8InstallEnded = static_cast<Events>(52);
constexpr const char* kSZ8ChannelColors[SZ8ADC::kChannels] = {"blue", "red", "green", "orange"};

VTree sz8_adc_defaults(const VTree& tree) {
  return VTree().set("label", "SZ8ADC").set("detail", "20-Bit, 4-Channel, Analog-To-Digital Converter.").merge(tree);
}

std::vector<ZeroIO*> sz8_channel_zeros(IOArray<AnalogInIO, SZ8ADC::kChannels>& channels) {
  std::vector<ZeroIO*> zeros;
  for (AnalogInIO& channel : channels) zeros.push_back(&channel.zero_offset);
  return zeros;
}

std::uint32_t sz8_shared_word(const std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<const std::uint32_t>(*reinterpret_cast<const std::uint32_t*>(block + offset))
      .load(std::memory_order_acquire);
}

template <typename T>
void sz8_set_if_differs(T& io, const typename std::remove_reference_t<decltype(io.value.get())>& value) {
  if (io.value.isUnset() || io.value.get() != value) io.value.set(value);
}

}  // namespace

SZ8ADC::SZ8ADC(const VTree& tree)
    : Component(sz8_adc_defaults(tree)),
      external_integrators(VTree(this).set("name", "external_integrators").set("label", "DDC112")),
      adc_unit(member::tree(this, "adc_unit", "Sample Units", "the user selectable unit for data samples to use.")
                   .set("value", "adc_unit_nA")
                   .set("store", "config")),
      channel_(VTree(this)
                   .set("name", "channel_")
                   .set("units", "pC")
                   .set("readonly", "true")
                   .set("resolution/value", "20")
                   .set("raw_gain/value", "1")
                   .set("lut_enabled/value", "false")
                   .set("overrange/hidden", "false")),
      raw_bin_(VTree(this).set("name", "raw_bin_").set("units", "b").set("readonly", "true")),
      integration_frequency(member::tree(this, "integration_frequency", "Integration Frequency",
                                         "The rate of integration cycles and analog to digital conversions. Sets the "
                                         "integration period and ultimately the full-scale range of input voltage.")
                                .set("value", "1000")
                                .set("units", "Hz")
                                .set("store", "config")),
      conversion_period(member::tree(this, "conversion_period", "Conversion Period",
                                     "The time between sample, as measured by the PRU")
                            .set("units", "\u03bcs")
                            .set("readonly", "true")),
      sample_frequency(member::tree(this, "sample_frequency", "Sample Frequency",
                                    "The rate that samples of data are created by averaging newly converted data.")
                           .set("value", "10")
                           .set("units", "Hz")
                           .set("store", "config")),
      sample_period(member::tree(this, "sample_period", "Sample Period",
                                 "The period that samples of data are created by averaging newly converted data.")
                        .set("units", "\u00b5s")
                        .set("readonly", "true")
                        .set("hidden", "true")),
      averaging_count(member::tree(this, "averaging_count", "Averaging Samples", "Number of samples averaging")
                          .set("value", "1")
                          .set("units", "samples")),
      max_current(member::tree(this, "max_current", "Max current", "Max current (nA)")
                      .set("units", "nA")
                      .set("readonly", "true")),
      offset_correction(member::tree(this, "offset_correction", "Offset Correction"), sz8_channel_zeros(channel_)),
      packet_inbox(member::tree(this, "packet_inbox", "Packet Inbox").set("buffer_size/value", "1000000")) {
  unit_options_.push_back(
      std::make_unique<ButtonIO>(VTree(&adc_unit).set("name", "adc_unit_nA").set("label", "nA")));
  unit_options_.push_back(
      std::make_unique<ButtonIO>(VTree(&adc_unit).set("name", "adc_unit_pC").set("label", "pC")));
  adc_unit.value.get(EVENT_VALUE_CHANGED).connect([this] { applySampleUnits(); });
  averaging_count.value.get(EVENT_VALUE_CHANGED).connect([this] { onAveragingCount(); });
  product = dynamic_cast<SZ8*>(getParent());
  if (PRUICSS* subsystem = pruss())
    foreign_.push_back(subsystem->get(RegisterComponent::EVENT_REGISTERS_MAPPED).connect([this] { onPRUMapped(); }));
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

SZ8ADC::~SZ8ADC() {
  for (const Disconnector& disconnect : foreign_) disconnect();
}

// ------------------------------------------------------------- start

PRUICSS* SZ8ADC::pruss() const {
  auto* board = dynamic_cast<AM335X*>(const_cast<Vertex*>(getParent()));
  return board ? &board->pruss : nullptr;
}

std::uint8_t* SZ8ADC::block() const {
  PRUICSS* subsystem = pruss();
  std::uint8_t* shared = subsystem ? subsystem->shared_ram.load(std::memory_order_acquire) : nullptr;
  return shared ? shared + kBlock : nullptr;
}

void SZ8ADC::onInitialized() {
  // A board added under a subsystem that was mapped before it: the event has passed.
  if (!packet_inbox.hasBuffer()) onPRUMapped();

  for (unsigned k = 0; k < kChannels; ++k) {
    AnalogInIO& channel = channel_[k];
    const std::string label = "Channel " + std::to_string(k + 1);
    channel.label.set(label);
    channel.color.set(kSZ8ChannelColors[k]);
    channel.raw.units.set("pC");
    channel.units.set("pC");
    channel.zero_offset.label.set(label);
    channel.zero_offset.units.set("nA");
    channel.zero_offset.collecting.value.get(EVENT_VALUE_CHANGED).connect([this, &channel] {
      if (channel.zero_offset.collecting.isTrue()) sz8_set_if_differs(adc_unit, std::string("adc_unit_nA"));
    });
  }

  if (product) {
    DigitalIO& calibrating = product->calibration.calibrating;
    calibrating.value.get(EVENT_VALUE_CHANGED).connect([this, &calibrating] {
      sz8_set_if_differs(adc_unit, std::string(calibrating.isTrue() ? "adc_unit_pC" : "adc_unit_nA"));
    });
    offset_correction.collecting.value.get(EVENT_VALUE_CHANGED).connect([this, &calibrating] {
      sz8_set_if_differs(calibrating, offset_correction.collecting.value.get());
    });
    external_integrators.clock_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] {
      product->updateClockTimer();
    });
    external_integrators.integration_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] {
      product->updateIntegrationTimer();
    });
  }
  external_integrators.reset.get(EVENT_IO_PRESSED).connect([this] { resetExternalADCInputs(); });
  external_integrators.range.value.get(EVENT_VALUE_CHANGED).connect([this] { onRange(); });

  const std::string option = external_integrators.range.value.get();
  for (AnalogInIO& channel : channel_) sz8_set_if_differs(channel.frontend, option);
  const double frequency = integration_frequency.value.get();
  accepted_integration_frequency_ = frequency;
  accepted_sample_frequency_ = sample_frequency.value.get();
  sz8_set_if_differs(external_integrators.integration_frequency, frequency);
  const std::uint16_t index = external_integrators.selectedRangeIndex();
  selectZeroRange(index);
  updateMaxCurrent(frequency);

  integration_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { onIntegrationFrequency(); });
  sample_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { onSampleFrequency(); });

  sample_period.value.set(1e6 / sample_frequency.value.get());
  conversionPeriodNs.store(static_cast<std::uint64_t>(1e9 / frequency));

  addRoutine(50, [this] { processPeriodicData(); }, 5);
  addRoutine(5, [this] { processPackets(); }, 80);

  if (product) product->sz8_data_acquisition.sample_period.units.set(sample_period.units.get());
  auto follow_period = [this] {
    const double period = sample_period.value.get();
    if (product) product->sz8_data_acquisition.sample_period.value.set(static_cast<float>(period));
    for (AnalogInIO& channel : channel_) sz8_set_if_differs(channel.sample_period, period);
    // A channel hands its sample period on to its zero offset; the zero's
    // period belongs to the unit rule here.
    applySampleUnits();
  };
  follow_period();
  sample_period.value.get(EVENT_VALUE_CHANGED).connect(follow_period);

  if (Vertex* root = getRoot(); root && root != this) {
    foreign_.push_back(root->get(kSZ8InstallStarted).connect([this] { packet_inbox.clearReady(); }));
    foreign_.push_back(root->get(kSZ8InstallEnded).connect([this] {
      resetAverages();
      packet_inbox.discardPending();
    }));
  }

  setRawGain(double(ddc112::full_scale_charge(index)) / ddc112::kFullScaleCode);
  applySampleUnits();
}

void SZ8ADC::onPRUMapped() {
  std::uint8_t* shared = block();
  if (!shared) return;
  packet_inbox.allocateDDRMemory(reinterpret_cast<PRUPacketBufferControl*>(shared + kInbox));
  packet_inbox.reset();
  packet_inbox.setReady();
}

// ------------------------------------------------------------- handlers

void SZ8ADC::onIntegrationFrequency() {
  const double requested = integration_frequency.value.get();
  if (std::isnan(requested)) {
    LOG("Error: ", getPath(), " refused integration frequency ", requested);
    integration_frequency.value.set(accepted_integration_frequency_);
    return;
  }
  const double maximum = std::max(1.0, external_integrators.frequency_maximum.value.get());
  const double f = std::clamp(requested, 1.0, maximum);
  if (f != requested) {
    // The stored value re-enters here.
    integration_frequency.value.set(f);
    return;
  }
  accepted_integration_frequency_ = f;
  // The front-end reset holds the converters at 10 kHz; the new value is the
  // one it puts back.
  if (resetting_.load())
    reset_restore_.store(f);
  else
    sz8_set_if_differs(external_integrators.integration_frequency, f);
  if (sample_frequency.value.get() > f) sample_frequency.value.set(f);
  updateMaxCurrent(f);
  conversionPeriodNs.store(static_cast<std::uint64_t>(1e9 / f));
  applySampleUnits();
}

void SZ8ADC::onSampleFrequency() {
  const double requested = sample_frequency.value.get();
  if (!(requested > 0.0)) {
    LOG("Error: ", getPath(), " refused sample frequency ", requested);
    sample_frequency.value.set(accepted_sample_frequency_);
    return;
  }
  const double f = integration_frequency.value.get();
  if (requested > f) {
    const double whole = std::trunc(f);
    if (whole != requested) {
      sample_frequency.value.set(whole);
      return;
    }
  }
  accepted_sample_frequency_ = requested;
  sample_period.value.set(1e6 / requested);
}

void SZ8ADC::onRange() {
  const std::string option = external_integrators.range.value.get();
  for (AnalogInIO& channel : channel_) sz8_set_if_differs(channel.frontend, option);
  if (product) product->updateRangePins();
  const std::uint16_t index = external_integrators.selectedRangeIndex();
  setRawGain(double(ddc112::full_scale_charge(index)) / ddc112::kFullScaleCode);
  selectZeroRange(index);
  updateMaxCurrent(integration_frequency.value.get());
}

void SZ8ADC::onAveragingCount() {
  resetAverages();
  packet_inbox.discardPending();
}

void SZ8ADC::resetAverages() {
  for (AnalogInIO& channel : channel_) channel.resetAverage();
}

void SZ8ADC::selectZeroRange(unsigned index) {
  for (AnalogInIO& channel : channel_) channel.zero_offset.value_array.setIndex(index);
}

void SZ8ADC::updateMaxCurrent(double frequency) {
  max_current.value.set(frequency * 0.001 * ddc112::full_scale_charge(external_integrators.selectedRangeIndex()));
}

void SZ8ADC::setRawGain(double gain) {
  for (AnalogInIO& channel : channel_) sz8_set_if_differs(channel.raw_gain, gain);
}

void SZ8ADC::applySampleUnits() {
  const std::string unit = adc_unit.value.get();
  const double f = integration_frequency.value.get();
  const char* units = nullptr;
  double zero_period = 1.0;
  if (unit == "adc_unit_nA") {
    unitScale.store(static_cast<float>(f * 0.001));
    units = "nA";
  } else if (unit == "adc_unit_pC") {
    unitScale.store(1.0f);
    units = "pC";
    zero_period = f * 0.001;
  } else {
    return;
  }
  for (AnalogInIO& channel : channel_) {
    if (channel.units.get() != units) channel.units.set(units);
    sz8_set_if_differs(channel.lut_units, std::string(units));
    sz8_set_if_differs(channel.zero_offset.sample_period, zero_period);
  }
}

// ------------------------------------------------------------- front-end reset

void SZ8ADC::resetExternalADCInputs() {
  post([this] {
    const std::uint64_t generation = ++reset_generation_;
    // A press during a reset extends it and keeps the value from before it.
    if (!resetting_.exchange(true)) reset_restore_.store(external_integrators.integration_frequency.value.get());
    packet_inbox.clearReady();
    external_integrators.integration_frequency.value.set(kResetFrequency);
    setTimeout(kResetMs, [this, generation] { endReset(generation); });
  });
}

void SZ8ADC::endReset(std::uint64_t generation) {
  if (reset_generation_.load() != generation) return;
  // The conversions of the reset are not samples: they would also push the
  // sample clock ahead by a period each.
  packet_inbox.discardPending();
  resetAverages();
  external_integrators.integration_frequency.value.set(reset_restore_.load());
  resetting_.store(false);
  packet_inbox.setReady();
}

// ------------------------------------------------------------- routines

void SZ8ADC::processPackets() {
  if (sampleTime.load() == 0) sampleTime.store(xtime::now_ns());
  if (packet_inbox.packet_size.value.isUnset() || packet_inbox.packet_size.value.get() != kPacketWords)
    packet_inbox.packet_size.value.set(kPacketWords);
  const double ratio = integration_frequency.value.get() / sample_frequency.value.get();
  // A frequency refused a moment ago may still read as not a number.
  const auto count = ratio > 0.0 ? static_cast<unsigned int>(std::min(ratio, 4294967295.0)) : 0u;
  sz8_set_if_differs(averaging_count, count);
  const std::uint32_t samples_per_value = averaging_count.value.get();
  packet_inbox.readPackets(
      [this, samples_per_value](PackedIO const volatile* packet) { handlePacket(packet, samples_per_value); });
}

void SZ8ADC::handlePacket(PackedIO const volatile* packet, std::uint32_t samples_per_value) {
  const std::uint64_t time = sampleTime.load(std::memory_order_relaxed);
  const float scale = unitScale.load(std::memory_order_relaxed);
  for (unsigned k = 0; k < kChannels; ++k) {
    AnalogInIO& channel = channel_[k];
    std::uint32_t code = packet[k];
    if (code > 0xFFFFE) {
      channel.markOverrange();
      code = 0xFFFFF;
    }
    const auto x = static_cast<float>(channel.codeToValue(static_cast<std::int32_t>(code)));
    const double zero = channel.zero_offset.value.get();
    const double zero_period = channel.zero_offset.sample_period.value.get();
    const double v = double(channelGain[k].load(std::memory_order_relaxed)) * double(scale) *
                         (double(x) - double(channelOffset[k].load(std::memory_order_relaxed))) -
                     zero / zero_period;
    channel.pushValue(static_cast<float>(v), time, samples_per_value);
  }
  sampleTime.store(time + conversionPeriodNs.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void SZ8ADC::processPeriodicData() {
  const std::uint8_t* shared = block();
  if (!shared) return;
  conversion_period.value.set(sz8_shared_word(shared, kPeriod) * 0.005);
  for (unsigned k = 0; k < kChannels; ++k) {
    AnalogInIO& channel = channel_[k];
    const auto code = static_cast<std::int32_t>(sz8_shared_word(shared, kCodes + kCodeStride * k));
    channel.raw.value.setAlways(static_cast<float>(channel.codeToValue(code)));
  }
}

// ------------------------------------------------------------- pages

HTML& SZ8ADC::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps justify-center");
  for (unsigned k = 0; k < kChannels; ++k) {
    HTML& fieldset = column.addColumn("gaps justify-center").addFieldset("", "Channel " + std::to_string(k + 1));
    fieldset.addPreviews(HTML::NodeClasses{{&channel_[k].raw, "bp5-inline compact"}, {&channel_[k], "bp5-inline compact"}});
  }
  return element;
}
