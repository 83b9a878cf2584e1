#include "devices/EV6ADC.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <string_view>

#include "core/member.h"
#include "devices/AM335X.h"
#include "formats/HTML.h"
#include "products/EV6.h"
#include "pru/PRUICSS.h"
#include "std/fmx.h"
#include "std/logging.h"
#include "std/xtime.h"

namespace {

constexpr const char* kEV6ChannelColors[EV6ADC::kChannels] = {"blue", "red"};
// The options that the capacitor select offers on this board; the others
// stay hidden.
constexpr const char* kEV6HiddenRanges[] = {"range_2", "range_3", "range_4", "range_5", "range_6"};

VTree ev6_adc_defaults(const VTree& tree) {
  return VTree().set("label", "EV6ADC").set("detail", "20-Bit, 2-Channel, Analog-To-Digital Converter.").merge(tree);
}

std::vector<ZeroIO*> ev6_channel_zeros(IOArray<DDC112AnalogInIO, EV6ADC::kChannels>& channels) {
  std::vector<ZeroIO*> zeros;
  for (AnalogInIO& channel : channels) zeros.push_back(&channel.zero_offset);
  return zeros;
}

std::atomic_ref<std::uint32_t> ev6_shared_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block + offset));
}

template <typename T>
void ev6_set_if_differs(T& io, const typename std::remove_reference_t<decltype(io.value.get())>& value) {
  if (io.value.isUnset() || io.value.get() != value) io.value.set(value);
}

}  // namespace

EV6ADC::EV6ADC(const VTree& tree)
    : Component(ev6_adc_defaults(tree)),
      external_integrators(VTree(this).set("name", "external_integrators").set("label", "DDC112")),
      adc_unit(member::tree(this, "adc_unit", "Sample Units", "the user selectable unit for data samples to use.")
                   .set("value", "adc_unit_nA")
                   .set("permissions", "protected")
                   .set("store", "config")),
      channel_(VTree(this)
                   .set("name", "channel_")
                   .set("units", "pC")
                   .set("readonly", "true")
                   .set("raw_gain/value", "1")
                   .set("lut_enabled/value", "true")
                   .set("overrange/hidden", "false")),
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
      apply_calibration(member::tree(this, "apply_calibration").set("readonly", "true")),
      sample_frequency(member::tree(this, "sample_frequency", "Sample Frequency",
                                    "The rate that samples of data are created by averaging newly converted data.")
                           .set("value", "10")
                           .set("units", "Hz")
                           .set("store", "config")
                           .set("permissions", "protected")),
      averaging_count(member::tree(this, "averaging_count", "Averaging Samples", "Number of samples averaging")
                          .set("value", "1")
                          .set("units", "samples")),
      max_current(member::tree(this, "max_current", "Max current", "Max current (nA)")
                      .set("units", "nA")
                      .set("readonly", "true")),
      reset_button(member::tree(this, "reset_button", "Reset",
                                "Resets the analog front end to clear charges and stabilize the circuit.")
                       .set("icon", "reset")),
      offset_correction(member::tree(this, "offset_correction", "Offset Correction"), ev6_channel_zeros(channel_)),
      sample_period(member::tree(this, "sample_period", "Sample Period",
                                 "The period that samples of data are created by averaging newly converted data.")
                        .set("units", "\u00b5s")
                        .set("readonly", "true")
                        .set("hidden", "true")),
      data_acquisition(member::tree(this, "data_acquisition", "Data Acquisition")
                           .set("config/row_capacity/value", "1000000")) {
  unit_options_.push_back(std::make_unique<ButtonIO>(VTree(&adc_unit).set("name", "adc_unit_nA").set("label", "nA")));
  unit_options_.push_back(std::make_unique<ButtonIO>(VTree(&adc_unit).set("name", "adc_unit_pC").set("label", "pC")));
  for (DDC112AnalogInIO& channel : channel_) data_acquisition.addChannel(channel);
  adc_unit.value.get(EVENT_VALUE_CHANGED).connect([this] {
    applyUnits();
    updateRangeLabels();
  });
  averaging_count.value.get(EVENT_VALUE_CHANGED).connect([this] { onAveragingCount(); });
  product = dynamic_cast<EV6*>(getParent());
  if (AM335X* parent = board())
    foreign_.push_back(
        parent->pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { onSharedRAMCleared(); }));
  get(EVENT_NODE_INITIALIZED).connect([this] { init(); });
}

EV6ADC::~EV6ADC() {
  for (const Disconnector& disconnect : foreign_) disconnect();
}

// ------------------------------------------------------------- start

AM335X* EV6ADC::board() const { return dynamic_cast<AM335X*>(const_cast<Vertex*>(getParent())); }

std::uint8_t* EV6ADC::block() const {
  AM335X* parent = board();
  std::uint8_t* shared = parent ? parent->pruss.shared_ram.load(std::memory_order_acquire) : nullptr;
  return shared ? shared + kBlock : nullptr;
}

PRUPacketInbox* EV6ADC::inbox() const {
  AM335X* parent = board();
  return parent ? &parent->pruss.packet_inbox : nullptr;
}

void EV6ADC::init() {
  PRUPacketInbox* packets = inbox();
  if (packets) packets->packet_size.value.set(kPacketWords);
  // The subsystem may have cleared its shared RAM before the channels were
  // set up to hand their tables out.
  if (std::any_of(channel_.begin(), channel_.end(),
                  [](const AnalogInIO& channel) { return !channel.lookupTableHandedOut(); }))
    handOutTables();

  for (unsigned i = 0; i < kChannels; ++i) {
    channel_[i].color.set(kEV6ChannelColors[i]);
    channel_[i].label.set("Channel " + std::to_string(i + 1));
  }

  SelectIO& range = external_integrators.range;
  range.dropdown.value.set(true);
  for (IOBase* option : range.options())
    for (const char* hidden : kEV6HiddenRanges)
      if (std::string_view(option->getName()) == hidden) option->hidden.set(true);

  for (unsigned i = 0; i < kChannels; ++i) {
    DDC112AnalogInIO& channel = channel_[i];
    channel.units.set("pC");
    channel.raw.units.set("pC");
    channel.zero_offset.label.set("Channel " + std::to_string(i + 1));
    channel.zero_offset.units.set("nA");
    channel.zero_offset.collecting.value.get(EVENT_VALUE_CHANGED).connect([this, &channel] {
      if (channel.zero_offset.collecting.isTrue()) ev6_set_if_differs(adc_unit, std::string("adc_unit_nA"));
    });
  }

  if (product) {
    DigitalIO& calibrating = product->calibration.calibrating;
    calibrating.value.get(EVENT_VALUE_CHANGED).connect([this, &calibrating] {
      ev6_set_if_differs(adc_unit, std::string(calibrating.isTrue() ? "adc_unit_pC" : "adc_unit_nA"));
    });
    offset_correction.collecting.value.get(EVENT_VALUE_CHANGED).connect([this, &calibrating] {
      ev6_set_if_differs(calibrating, offset_correction.collecting.value.get());
    });
    external_integrators.clock_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] {
      product->updateClockTimer();
    });
  }
  external_integrators.integration_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] {
    onConverterFrequency();
  });
  updateDeltaTime();
  external_integrators.reset.get(EVENT_IO_PRESSED).connect([this] { resetExternalADCInputs(); });
  reset_button.get(EVENT_IO_PRESSED).connect([this] { resetExternalADCInputs(); });
  range.value.get(EVENT_VALUE_CHANGED).connect([this] { onRange(); });

  accepted_integration_frequency_ = integration_frequency.value.get();
  accepted_sample_frequency_ = sample_frequency.value.get();
  ev6_set_if_differs(external_integrators.integration_frequency, integration_frequency.value.get());
  const unsigned code = external_integrators.selectedRangeIndex();
  selectZeroRange(code);
  updateMaxCurrent();

  integration_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { onIntegrationFrequency(); });
  sample_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { onSampleFrequency(); });

  sample_period.value.set(1e6 / sample_frequency.value.get());
  timeStep.store(static_cast<std::int64_t>(1e9 / integration_frequency.value.get()));
  updateRangeLabels();

  addRoutine(50, [this] { processPeriodicData(); }, 5);
  addRoutine(5, [this] { processPackets(); }, 80);

  data_acquisition.sample_period.units.set(sample_period.units.get());
  auto follow_period = [this] {
    const double period = sample_period.value.get();
    data_acquisition.sample_period.value.set(static_cast<float>(period));
    for (AnalogInIO& channel : channel_) ev6_set_if_differs(channel.sample_period, period);
    // A channel hands its sample period on to its zero offset; the zero's
    // period belongs to the unit rule here.
    applyUnits();
  };
  if (packets)
    foreign_.push_back(packets->get(PRUPacketInbox::EVENT_POLLED).connect([this] {
      for (AnalogInIO& channel : channel_) channel.refreshLookupTable();
    }));
  follow_period();
  sample_period.value.get(EVENT_VALUE_CHANGED).connect(follow_period);

  setRawGain(code);
  applyUnits();
}

void EV6ADC::onSharedRAMCleared() {
  if (PRUPacketInbox* packets = inbox()) packets->packet_size.value.set(kPacketWords);
  handOutTables();
}

void EV6ADC::handOutTables() {
  std::uint8_t* shared = block();
  if (!shared) return;
  for (unsigned i = 0; i < kChannels; ++i) {
    AnalogInIO& channel = channel_[i];
    const std::uint32_t offset = kRecordStride * i + kTableAddress;
    if (channel.lookupTableHandedOut()) {
      // The table went out before this clear: a firmware that wiped the
      // record must find it again.
      ev6_shared_word(shared, offset)
          .store(static_cast<std::uint32_t>(channel.lookupTablePhysical()), std::memory_order_release);
    } else {
      channel.lookupTable(*reinterpret_cast<std::uint32_t*>(shared + offset));
    }
  }
}

// ------------------------------------------------------------- handlers

void EV6ADC::onIntegrationFrequency() {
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
  // The front-end reset holds the converter at 10 kHz; the new value is the
  // one it puts back.
  if (resetting_.load())
    reset_restore_.store(f);
  else
    ev6_set_if_differs(external_integrators.integration_frequency, f);
  updateMaxCurrent();
  timeStep.store(static_cast<std::int64_t>(1e9 / f));
  limitSampleFrequency();
  applyUnits();
  updateRangeLabels();
}

void EV6ADC::onConverterFrequency() {
  if (product) product->updateIntegrationTimer();
  // The 10 kHz of the front-end reset are the converter's alone.
  if (resetting_.load()) return;
  const double requested = external_integrators.integration_frequency.value.get();
  if (std::isnan(requested)) return;
  const double maximum = std::max(1.0, external_integrators.frequency_maximum.value.get());
  ev6_set_if_differs(integration_frequency, std::clamp(requested, 1.0, maximum));
  limitSampleFrequency();
  updateDeltaTime();
}

void EV6ADC::limitSampleFrequency() {
  const double f = integration_frequency.value.get();
  if (sample_frequency.value.get() > f) sample_frequency.value.set(std::trunc(f));
}

void EV6ADC::onSampleFrequency() {
  const double requested = sample_frequency.value.get();
  if (std::isnan(requested)) {
    LOG("Error: ", getPath(), " refused sample frequency ", requested);
    sample_frequency.value.set(accepted_sample_frequency_);
    return;
  }
  const double f = std::clamp(requested, 0.2, std::max(0.2, integration_frequency.value.get()));
  if (f != requested) {
    // The stored value re-enters here.
    sample_frequency.value.set(f);
    return;
  }
  accepted_sample_frequency_ = f;
  sample_period.value.set(1e6 / f);
}

void EV6ADC::onRange() {
  // The controller must not write its registers with half-changed scaling.
  ControllerBase::RegisterLock lock(product ? &product->ev6_dose_controller : nullptr);
  if (product) product->writeRangePins();
  const unsigned code = external_integrators.selectedRangeIndex();
  setRawGain(code);
  selectZeroRange(code);
  updateMaxCurrent();
}

void EV6ADC::onAveragingCount() {
  resetAverages();
  if (PRUPacketInbox* packets = inbox()) packets->discardPending();
}

void EV6ADC::resetAverages() {
  for (AnalogInIO& channel : channel_) channel.resetAverage();
}

void EV6ADC::selectZeroRange(unsigned code) {
  for (AnalogInIO& channel : channel_) channel.zero_offset.value_array.setIndex(code);
}

void EV6ADC::setRawGain(unsigned code) {
  const double gain = double(ddc112::full_scale_charge(code)) * (1.0 / ddc112::kFullScaleCode);
  for (AnalogInIO& channel : channel_) ev6_set_if_differs(channel.raw_gain, gain);
}

void EV6ADC::updateMaxCurrent() {
  max_current.value.set(integration_frequency.value.get() * 0.001 *
                        ddc112::full_scale_charge(external_integrators.selectedRangeIndex()));
}

void EV6ADC::updateDeltaTime() {
  if (product) product->ev6_dose_controller.delta_time.value.set(1e6 / integration_frequency.value.get());
}

void EV6ADC::applyUnits() {
  const std::string unit = adc_unit.value.get();
  const double f = integration_frequency.value.get();
  double zero_period = 1.0;
  if (unit == "adc_unit_nA") {
    unitScale.store(static_cast<float>(f * 0.001));
  } else if (unit == "adc_unit_pC") {
    unitScale.store(1.0f);
    zero_period = f * 0.001;
  } else {
    return;
  }
  const std::string units = adc_unit.getSelectedLabel();
  const double scale = double(unitScale.load());
  for (AnalogInIO& channel : channel_) {
    ev6_set_if_differs(channel.lut_units, units);
    if (channel.units.get() != units) channel.units.set(units);
    ev6_set_if_differs(channel.zero_offset.sample_period, zero_period);
    ev6_set_if_differs(channel.scalar, scale);
  }
}

void EV6ADC::updateRangeLabels() {
  const bool current = !adc_unit.value.isUnset() && adc_unit.value.get() == "adc_unit_nA";
  const double f = integration_frequency.value.get();
  for (IOBase* option : external_integrators.range.options()) {
    if (option->hidden.get()) continue;
    const std::string name(option->getName());
    const float fs = ddc112::full_scale_charge(name);
    std::string label = ddc112::capacitor_label(name) + ": ";
    std::string number;
    if (current)
      fmx::format(number, "{0:.2f}", static_cast<float>(f * 0.001 * fs));
    else
      fmx::format(number, "{:d}", static_cast<int>(fs));
    label += number + (current ? " nA" : " pC");
    if (option->label.get() != label) option->label.set(label);
  }
}

// ------------------------------------------------------------- front-end reset

void EV6ADC::resetExternalADCInputs() {
  post([this] {
    const std::uint64_t generation = ++reset_generation_;
    // A press during a reset extends it and keeps the value from before it.
    if (!resetting_.exchange(true)) reset_restore_.store(external_integrators.integration_frequency.value.get());
    if (PRUPacketInbox* packets = inbox()) packets->clearReady();
    external_integrators.integration_frequency.value.set(kResetFrequency);
    setTimeout(kResetMs, [this, generation] { endReset(generation); });
  });
}

void EV6ADC::endReset(std::uint64_t generation) {
  if (reset_generation_.load() != generation) return;
  PRUPacketInbox* packets = inbox();
  // The conversions of the reset are not samples: they would also push the
  // sample clock ahead by a time step each.
  if (packets) packets->discardPending();
  resetAverages();
  resetting_.store(false);
  external_integrators.integration_frequency.value.set(reset_restore_.load());
  if (packets) packets->setReady();
}

// ------------------------------------------------------------- routines

void EV6ADC::processPackets() {
  if (nextTime.load() == 0) nextTime.store(static_cast<std::int64_t>(xtime::now_ns()));
  const double ratio = integration_frequency.value.get() / sample_frequency.value.get();
  // A frequency refused a moment ago may still read as not a number.
  const auto count = ratio > 0.0 ? static_cast<unsigned int>(std::min(ratio, 4294967295.0)) : 0u;
  ev6_set_if_differs(averaging_count, count);
  PRUPacketInbox* packets = inbox();
  if (!packets) return;
  if (packets->packet_size.value.isUnset() || packets->packet_size.value.get() != kPacketWords)
    packets->packet_size.value.set(kPacketWords);
  const std::uint32_t samples_per_value = count;
  packets->readPackets([this, samples_per_value](PackedIO const volatile* packet) {
    const std::uint32_t flags = packet[0];
    const auto time = static_cast<std::uint64_t>(nextTime.load(std::memory_order_relaxed));
    for (unsigned i = 0; i < kChannels; ++i) {
      DDC112AnalogInIO& channel = channel_[i];
      if (flags & (1u << i)) channel.markOverrange();
      channel.pushValue(std::bit_cast<float>(static_cast<std::uint32_t>(packet[i + 1])), time, samples_per_value);
    }
    nextTime.fetch_add(timeStep.load(std::memory_order_relaxed), std::memory_order_relaxed);
  });
}

void EV6ADC::processPeriodicData() {
  std::uint8_t* shared = block();
  if (!shared) return;
  conversion_period.value.set(ev6_shared_word(shared, kPeriod).load(std::memory_order_acquire) * 0.005);
  for (unsigned i = 0; i < kChannels; ++i) {
    AnalogInIO& channel = channel_[i];
    const auto code =
        static_cast<std::int32_t>(ev6_shared_word(shared, kRecordStride * i + kCode).load(std::memory_order_acquire));
    channel.raw.value.setAlways(static_cast<float>(channel.codeToValue(code)));
  }
}

// ------------------------------------------------------------- pages

HTML& EV6ADC::renderValueHTML(HTML& element) const {
  external_integrators.range.renderPreviewHTML(element).addClass("bp5-inline");
  adc_unit.renderPreviewHTML(element).addClass("bp5-inline");
  for (const AnalogInIO& channel : channel_)
    if (!channel.hidden.get()) channel.renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  return element;
}

HTML& EV6ADC::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps justify-center");
  for (unsigned i = 0; i < kChannels; ++i) {
    HTML& fieldset = column.addColumn("gaps justify-center").addFieldset("", "Channel " + std::to_string(i + 1));
    fieldset.addPreviews(
        HTML::NodeClasses{{&channel_[i].raw, "bp5-inline compact"}, {&channel_[i], "bp5-inline compact"}});
  }
  return element;
}

HTML& EV6ADC::renderPlotArea(HTML& element) const {
  HTML& details = element.addChild("details");
  HTML& summary = details.addChild("summary");
  summary.addClass("row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  summary.addIcon("series-configuration");
  integration_frequency.renderInputHTML(summary.addLabel("bp5-label grow-1", "Integration Frequency"))
      .addClass("x-compact");
  sample_frequency.renderInputHTML(summary.addLabel("bp5-label", "Sampling")).addClass("x-compact");
  details.addPreviews(
      HTML::NodeClasses{{&conversion_period, "bp5-inline compact"}, {&max_current, "bp5-inline compact"}});
  offset_correction.renderDetailsHTML(element);
  data_acquisition.renderDetailsHTML(element).setAttribute("style", "width: 100%");
  return element;
}
