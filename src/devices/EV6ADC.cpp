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
#include "std/xtime.h"

namespace {

constexpr const char* kEV6ChannelColors[EV6ADC::kChannels] = {"blue", "red"};
// The options that the capacitor select offers on this board; the others
// stay hidden.
constexpr const char* kEV6HiddenRanges[] = {"range_2", "range_3", "range_4", "range_5", "range_6"};

VTree ev6_adc_defaults(const VTree& tree) {
  return VTree().set("label", "EV6ADC").set("detail", "20-Bit, 2-Channel, Analog-To-Digital Converter.").merge(tree);
}

std::atomic_ref<std::uint32_t> ev6_shared_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block + offset));
}

}  // namespace

EV6ADC::EV6ADC(const VTree& tree)
    : DDC112Board(ev6_adc_defaults(tree)),
      external_integrators(VTree(this).set("name", "external_integrators").set("label", "DDC112")),
      adc_unit(adcUnitTree(this).set("permissions", "protected")),
      channel_(VTree(this)
                   .set("name", "channel_")
                   .set("units", "pC")
                   .set("readonly", "true")
                   .set("raw_gain/value", "1")
                   .set("lut_enabled/value", "true")
                   .set("overrange/hidden", "false")),
      integration_frequency(integrationFrequencyTree(this)),
      conversion_period(conversionPeriodTree(this)),
      apply_calibration(member::tree(this, "apply_calibration").set("readonly", "true")),
      sample_frequency(sampleFrequencyTree(this).set("permissions", "protected")),
      averaging_count(averagingCountTree(this)),
      max_current(maxCurrentTree(this)),
      reset_button(member::tree(this, "reset_button", "Reset",
                                "Resets the analog front end to clear charges and stabilize the circuit.")
                       .set("icon", "reset")),
      offset_correction(member::tree(this, "offset_correction", "Offset Correction").set("permissions", "prescription"),
                        channelZeros(channel_)),
      sample_period(samplePeriodTree(this)),
      data_acquisition(member::tree(this, "data_acquisition", "Data Acquisition")
                           .set("config/row_capacity/value", "1000000")) {
  std::vector<AnalogInIO*> channels;
  for (AnalogInIO& channel : channel_) channels.push_back(&channel);
  attach(Parts{external_integrators.integration_frequency, external_integrators.frequency_maximum,
               external_integrators.range, adc_unit, integration_frequency, sample_frequency, sample_period,
               conversion_period, averaging_count, max_current, std::move(channels)});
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
  for (DDC112AnalogInIO& channel : channel_)
    channel.setSampleClock([this]() -> std::uint64_t {
      const PRUPacketInbox* packets = inbox();
      const std::int64_t step = timeStep.load(std::memory_order_acquire);
      return packets ? packets->nextSampleTime(nextTime, step > 0 ? static_cast<std::uint64_t>(step) : 0,
                                               averaging_count.value.get())
                     : 0;
    });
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

  setUpChannels(kEV6ChannelColors);
  SelectIO& range = external_integrators.range;
  range.dropdown.value.set(true);
  for (IOBase* option : range.options())
    for (const char* hidden : kEV6HiddenRanges)
      if (std::string_view(option->getName()) == hidden) option->hidden.set(true);

  if (product) {
    linkCalibrating(product->calibration.calibrating, offset_correction.collecting);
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

  startFrequencies();
  timeStep.store(static_cast<std::int64_t>(1e9 / integration_frequency.value.get()));
  updateRangeLabels();

  addRoutine(50, [this] { processPeriodicData(); }, 5);
  addRoutine(5, [this] { processPackets(); }, 80);

  if (packets)
    foreign_.push_back(packets->get(PRUPacketInbox::EVENT_POLLED).connect([this] {
      for (AnalogInIO& channel : channel_) channel.refreshLookupTable();
    }));
  followSamplePeriod(&data_acquisition);

  applyRawGain();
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

void EV6ADC::integrationFrequencyAccepted(double frequency) {
  updateMaxCurrent();
  timeStep.store(static_cast<std::int64_t>(1e9 / frequency));
  limitSampleFrequency();
  applyUnits();
  updateRangeLabels();
}

void EV6ADC::onConverterFrequency() {
  if (product) product->updateIntegrationTimer();
  // The 10 kHz of the front-end reset are the converter's alone.
  if (resetting()) return;
  const double requested = external_integrators.integration_frequency.value.get();
  if (std::isnan(requested)) return;
  const double maximum = std::max(1.0, external_integrators.frequency_maximum.value.get());
  integration_frequency.value.set(std::clamp(requested, 1.0, maximum));
  limitSampleFrequency();
  updateDeltaTime();
}

void EV6ADC::limitSampleFrequency() {
  const double f = integration_frequency.value.get();
  if (sample_frequency.value.get() > f) sample_frequency.value.set(std::trunc(f));
}

double EV6ADC::admitSampleFrequency(double requested) const {
  if (std::isnan(requested)) return requested;
  return std::clamp(requested, 0.2, std::max(0.2, integration_frequency.value.get()));
}

void EV6ADC::onRange() {
  // The controller must not write its registers with half-changed scaling.
  ControllerBase::RegisterLock lock(product ? &product->ev6_dose_controller : nullptr);
  if (product) product->writeRangePins();
  applyRange();
}

void EV6ADC::updateDeltaTime() {
  if (product) product->ev6_dose_controller.delta_time.value.set(1e6 / integration_frequency.value.get());
}

void EV6ADC::unitsApplied() {
  // The lookup tables carry the unit's scale.
  const double scale = double(unitScale.load());
  for (AnalogInIO& channel : channel_) channel.scalar.value.set(scale);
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

// ------------------------------------------------------------- routines

void EV6ADC::processPackets() {
  if (nextTime.load() == 0) nextTime.store(static_cast<std::int64_t>(xtime::now_ns()));
  const std::uint32_t samples_per_value = updateAveragingCount();
  PRUPacketInbox* packets = inbox();
  if (!packets) return;
  if (packets->packet_size.value.isUnset() || packets->packet_size.value.get() != kPacketWords)
    packets->packet_size.value.set(kPacketWords);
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
  if (std::uint8_t* shared = block()) showPeriodicData(shared, kPeriod, kCode, kRecordStride);
}

// ------------------------------------------------------------- pages

HTML& EV6ADC::renderValueHTML(HTML& element) const {
  external_integrators.range.renderPreviewHTML(element).addClass("bp5-inline");
  adc_unit.renderPreviewHTML(element).addClass("bp5-inline");
  for (const AnalogInIO& channel : channel_)
    if (!channel.hidden.get()) channel.renderPreviewHTML(element).addClass("bp5-inline bp5-large");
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
