#include "devices/VL5ADC.h"

#include <atomic>
#include <cmath>
#include <string>

#include "core/member.h"
#include "devices/AveragedSampling.h"
#include "formats/FigureSettings.h"
#include "formats/HTML.h"
#include "products/VL5.h"
#include "pru/PRUICSS.h"
#include "pru/PRUPacketInbox.h"
#include "std/xtime.h"

namespace {

constexpr Events kVl5InstallEnded = static_cast<Events>(52);

struct Vl5Option {
  const char* name;
  const char* label;
};
constexpr Vl5Option kVl5RangeOptions[] = {{"range_0", "0: \u00b15 V"}, {"range_1", "1: \u00b110 V"}};
constexpr Vl5Option kVl5OverSampleOptions[] = {{"0", "0 OS"},   {"1", "2 OS"},   {"2", "4 OS"}, {"3", "8 OS"},
                                               {"4", "16 OS"}, {"5", "32 OS"}, {"6", "64 OS"}};
constexpr const char* kVl5Colors[] = {"blue", "red", "green", "orange", "turquoise", "rose", "indigo", "violet"};

std::vector<ZeroIO*> vl5_zeros(IOArray<AD7606AnalogInIO, VL5ADC::kChannels>& channels) {
  std::vector<ZeroIO*> zeros;
  for (AD7606AnalogInIO& channel : channels) zeros.push_back(&channel.zero_offset);
  return zeros;
}

unsigned vl5_option_index(const SelectIO& select) {
  const std::string value = select.value.get();
  const auto& options = select.options();
  for (unsigned i = 0; i < options.size(); ++i)
    if (value == options[i]->getName()) return i;
  return 0;
}

template <typename T>
std::atomic_ref<T> vl5_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

}  // namespace

VL5ADC::VL5ADC(const VTree& tree)
    : Component(VTree()
                    .set("label", "VL5ADC")
                    .set("detail", "16-Bit, 8-Channel, Simultaneous Sampling ADCs")
                    .merge(tree)),
      product(dynamic_cast<VL5*>(tree.parent())),
      range(member::tree(this, "range", "Input Range",
                         "The polarity on this pin determines the input range of the analog input channels.")
                .set("value", "range_1")
                .set("store", "config")
                .set("permissions", "protected")),
      over_sample(member::tree(this, "over_sample", "Input Over Sample",
                               "These inputs are used to select the oversampling ratio.")
                      .set("value", "0")
                      .set("dropdown", "true")
                      .set("store", "config")
                      .set("permissions", "protected")),
      channel_(VTree(this)
                   .set("name", "channel_")
                   .set("units", "V")
                   .set("readonly", "true")
                   .set("fixed_point_enabled/value", "false")
                   .set("lut_enabled/value", "true")
                   .set("overrange/hidden", "false")),
      conversion_period(member::tree(this, "conversion_period", "Conversion Period",
                                     "The time between sample, as measured by the PRU")
                            .set("units", "us")
                            .set("readonly", "true")
                            .set("hidden", "true")),
      conversion_frequency(member::tree(this, "conversion_frequency", "Conversion Frequency",
                                        "The rate of integration cycles and analog to digital conversions. Sets the "
                                        "integration period and ultimately the full-scale range of input voltage.")
                               .set("units", "Hz")
                               .set("readonly", "true")
                               .set("hidden", "true")),
      offset_correction(member::tree(this, "offset_correction", "Offset Correction")
                            .set("measurement_duration/store", "config")
                            .set("measurement_duration/permissions", "protected"),
                        vl5_zeros(channel_)),
      reset_button(member::tree(this, "reset_button", "Reset", "Utility to reset any thing").set("hidden", "true")),
      averaging_count(member::tree(this, "averaging_count", "Averaging Count").set("value", "100").set("store", "config")),
      data_acquisition(member::tree(this, "data_acquisition").set("config/row_capacity/value", "1000000")) {
  for (const Vl5Option& option : kVl5RangeOptions)
    options_.push_back(std::make_unique<ButtonIO>(VTree(&range).set("name", option.name).set("label", option.label)));
  for (const Vl5Option& option : kVl5OverSampleOptions)
    options_.push_back(
        std::make_unique<ButtonIO>(VTree(&over_sample).set("name", option.name).set("label", option.label)));
  for (AD7606AnalogInIO& channel : channel_) {
    for (const Vl5Option& option : kVl5OverSampleOptions)
      frontends_.push_back(std::make_unique<INAFrontendIO>(
          VTree(&channel.frontend).set("name", option.name).set("voltage_offset/hidden", "true"), channel));
    data_acquisition.addChannel(channel);
  }
  conversion_period.value.get(EVENT_VALUE_CHANGED).connect([this] { onConversionPeriod(); });
  if (product)
    foreign_.push_back(
        product->pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { onSharedRAMCleared(); }));
  if (Vertex* root = getRoot(); root && root != this)
    foreign_.push_back(root->get(kVl5InstallEnded).connect([this] { reset(); }));
  get(EVENT_NODE_INITIALIZED).connect([this] { setUp(); });
  for (AD7606AnalogInIO& channel : channel_)
    channel.setSampleClock([this]() -> std::uint64_t {
      const PRUPacketInbox* packets = inbox();
      return packets ? packets->nextSampleTime(sampleTime, sampleStep.load(std::memory_order_acquire),
                                               averaging_count.value.get())
                     : 0;
    });
}

VL5ADC::~VL5ADC() {
  for (const Disconnector& disconnect : foreign_) disconnect();
}

PRUICSS* VL5ADC::pruss() const { return product ? &product->pruss : nullptr; }

PRUPacketInbox* VL5ADC::inbox() const { return product ? &product->pruss.packet_inbox : nullptr; }

std::uint8_t* VL5ADC::block() const {
  const PRUICSS* subsystem = pruss();
  std::uint8_t* shared = subsystem ? subsystem->shared_ram.load(std::memory_order_acquire) : nullptr;
  return shared ? shared + kBlock : nullptr;
}

unsigned VL5ADC::rangeIndex() const { return vl5_option_index(range); }

unsigned VL5ADC::overSampleIndex() const { return vl5_option_index(over_sample); }

void VL5ADC::updateRange() {
  const unsigned r = rangeIndex();
  for (AD7606AnalogInIO& channel : channel_) {
    channel.voltage_max.value.set((r & 1u) ? 10.0 : 5.0);
    channel.lut_stale.value.set(true);
  }
  if (product) product->rangeLine().setOutput((r & 1u) != 0);
}

void VL5ADC::updateOverSample() {
  const std::string selected = over_sample.value.get();
  for (AD7606AnalogInIO& channel : channel_) channel.frontend.value.set(selected);
  const unsigned k = overSampleIndex();
  if (product)
    for (unsigned bit = 0; bit < 3; ++bit) product->overSampleLine(bit).setOutput(((k >> bit) & 1u) != 0);
}

void VL5ADC::onConversionPeriod() {
  const double period = conversion_period.value.get();
  sampleStep.store(static_cast<std::uint64_t>(std::trunc(period * 1000.0)), std::memory_order_relaxed);
  conversion_frequency.value.set(1e6 / period);
}

void VL5ADC::onSharedRAMCleared() {
  PRUPacketInbox* packets = inbox();
  if (packets) packets->packet_size.value.set(kPacketWords);
  std::uint8_t* data = block();
  if (!data) return;
  for (unsigned i = 0; i < kChannels; ++i)
    channel_[i].lookupTable(*reinterpret_cast<std::uint32_t*>(data + kEntries + kEntryStride * i));
}

void VL5ADC::reset() {
  for (AD7606AnalogInIO& channel : channel_) channel.resetAverage();
  if (PRUPacketInbox* packets = inbox()) packets->discardPending();
}

void VL5ADC::setUp() {
  for (unsigned i = 0; i < kChannels; ++i) {
    AD7606AnalogInIO& channel = channel_[i];
    channel.label.set("Analog Input " + std::to_string(i + 1));
    channel.color.set(kVl5Colors[i]);
    channel.symbol.set("i" + std::to_string(i + 1));
  }
  PRUPacketInbox* packets = inbox();
  if (packets)
    packets->get(PRUPacketInbox::EVENT_POLLED).connect([this] {
      for (AD7606AnalogInIO& channel : channel_) channel.refreshLookupTable();
    });
  sampleStep.store(static_cast<std::uint64_t>(std::trunc(conversion_period.value.get() * 1000.0)),
                   std::memory_order_relaxed);
  get(EVENT_COMPONENT_EVALUATE).connect([this] { processPeriodicData(); });
  sampleTime.store(xtime::now_ns(), std::memory_order_relaxed);
  if (packets) packets->startBufferedDataLoop([this](PackedIO const volatile* packet) { processPacket(packet); }, kLoopMs);
  const std::string period_units = conversion_period.units.get();
  if (data_acquisition.sample_period.units.get() != period_units) data_acquisition.sample_period.units.set(period_units);
  auto follow_period = [this] {
    const double period = conversion_period.value.get();
    for (AD7606AnalogInIO& channel : channel_) channel.sample_period.value.set(period);
    data_acquisition.sample_period.value.set(static_cast<float>(period));
  };
  follow_period();
  conversion_period.value.get(EVENT_VALUE_CHANGED).connect(follow_period);
  channel_[kChannels - 1].get(EVENT_VALUE_CHANGED).connect([this] { data_acquisition.poll(); });
  range.value.get(EVENT_VALUE_CHANGED).connect([this] { updateRange(); });
  over_sample.value.get(EVENT_VALUE_CHANGED).connect([this] { updateOverSample(); });
  updateRange();
  updateOverSample();
}

void VL5ADC::processPeriodicData() {
  std::uint8_t* data = block();
  if (!data) return;
  const std::uint32_t cycles = vl5_word<std::uint32_t>(data, kPeriod).load(std::memory_order_acquire);
  conversion_period.value.set(cycles * 0.005);
  for (unsigned i = 0; i < kChannels; ++i)
    channel_[i].pushCode(reinterpret_cast<std::uint32_t*>(data + kEntries + kEntryStride * i));
}

void VL5ADC::processPacket(PackedIO const volatile* packet) {
  const std::uint64_t time = sampleTime.load(std::memory_order_relaxed);
  const std::uint32_t count = averaging_count.value.get();
  const std::uint32_t status = packet[0];
  for (unsigned i = 0; i < kChannels; ++i) {
    const std::uint32_t bits = packet[1 + i];
    float sample;
    static_assert(sizeof sample == sizeof bits);
    __builtin_memcpy(&sample, &bits, sizeof sample);
    AD7606AnalogInIO& channel = channel_[i];
    channel.pushValue(sample, time, count);
    channel.overrange.value.setAlwaysAt(((status >> (16 + i)) & 1u) != 0, time);
  }
  sampleTime.store(time + sampleStep.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

HTML& VL5ADC::renderContentHTML(HTML& element) const { return Node::renderContentHTML(element); }

HTML& VL5ADC::renderFigure(HTML& figure, const char* axis_label, bool raw) const {
  figure.setAttribute("class", "column grow-1");
  figure.setAttribute("style", "width: inherit; height: 100%;");
  FigureSettings{.right_label = axis_label, .right_mode = "fit", .right_min = -10, .right_max = 10}.apply(figure);
  for (const AD7606AnalogInIO& channel : channel_) {
    if (channel.hidden.get()) continue;
    if (raw)
      channel.raw.renderDataSourceHTML(figure, true);
    else
      channel.renderDataSourceHTML(figure, true);
  }
  return figure;
}

HTML& VL5ADC::renderLinksHTML(HTML& element) const {
  averaged_sampling::render_plot_links(
      element, getPath(), [this](HTML& figure) { renderFigure(figure, "Calibrated Inputs", false); },
      [this](HTML& figure) { renderFigure(figure, "Raw Voltage (V)", true); });
  return Component::renderLinksHTML(element);
}

HTML& VL5ADC::renderPlotArea(HTML& element) const {
  HTML& details = averaged_sampling::render_sampling_summary(element, averaging_count);
  HTML& summary = details.child(0);  // its previews stand in the summary line
  summary.addPreviews(HTML::NodeClasses{{&conversion_period, "bp5-inline compact"},
                                        {&conversion_frequency, "bp5-inline compact"}});
  offset_correction.renderDetailsHTML(details);
  data_acquisition.renderDetailsHTML(details).setAttribute("style", "width: 100%");
  return details;
}
