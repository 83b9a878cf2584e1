#include "devices/RU5ADC.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "core/member.h"
#include "devices/AveragedSampling.h"
#include "formats/HTML.h"
#include "products/RU5.h"
#include "pru/PRUICSS.h"
#include "pru/PRUPacketInbox.h"
#include "std/xtime.h"

namespace {

constexpr Events kRu5InstallEnded = static_cast<Events>(52);

// The last read of the data block by any RU5 board of the process, in
// wall-clock ms.
std::atomic<std::uint64_t> ru5_last_slow_read_ms{0};

VTree ru5_adc_defaults(const VTree& tree) {
  return VTree()
      .set("label", "ADC")
      .set("icon", "memory")
      .set("hidden", "true")
      .set("detail", "Analog to digital converter used to measure input voltages.")
      .merge(tree);
}

std::vector<ZeroIO*> ru5_zeros(IOArray<AnalogInIO, RU5ADC::kChannels>& channels) {
  std::vector<ZeroIO*> zeros;
  for (AnalogInIO& channel : channels) zeros.push_back(&channel.zero_offset);
  return zeros;
}

template <typename T>
std::atomic_ref<T> ru5_block_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

std::uint32_t* ru5_record(std::uint8_t* block, std::size_t channel) {
  return reinterpret_cast<std::uint32_t*>(block + RU5ADC::kRecords + RU5ADC::kRecordSize * channel);
}

const std::map<std::string, double>& ru5_clock_rates() {
  static const std::map<std::string, double> rates{{"5000", 5000.0},     {"10000", 10000.0},   {"25000", 25000.0},
                                                   {"50000", 50000.0},   {"100000", 100000.0}, {"125000", 125000.0},
                                                   {"150000", 150000.0}};
  return rates;
}

}  // namespace

RU5ADC::RU5ADC(const VTree& tree, RU5& owner)
    : Component(ru5_adc_defaults(tree)),
      product(owner),
      channel_(VTree(this)
                   .set("name", "channel_")
                   .set("units", "V")
                   .set("readonly", "true")
                   .set("fixed_point_enabled/value", "true")
                   .set("overrange/hidden", "false")),
      channel_1(channel_[0]),
      channel_2(channel_[1]),
      conversion_frequency(averaged_sampling::integrating_conversion_frequency_tree(this)),
      conversion_period(averaged_sampling::integrating_conversion_period_tree(this)),
      sample_frequency(averaged_sampling::sample_frequency_tree(this)),
      sample_period(averaged_sampling::sample_period_tree(this)),
      offset_correction(member::tree(this, "offset_correction", "Offset Correction")
                            .set("measurement_duration/store", "config")
                            .set("measurement_duration/permissions", "protected"),
                        ru5_zeros(channel_)),
      data_acquisition(member::tree(this, "data_acquisition").set("config/row_capacity/value", "1000000")) {
  for (AnalogInIO& channel : channel_) data_acquisition.addChannel(channel);
  conversion_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { updateConversionPeriod(); });
  sample_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { updateAveraging(); });
  foreign_.push_back(pruss().get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { onSharedRAMCleared(); }));
  // A firmware update leaves the stream at an unknown point: start the averages afresh.
  if (Vertex* root = getRoot(); root && root != this)
    foreign_.push_back(root->get(kRu5InstallEnded).connect([this] { reset(); }));
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  for (AnalogInIO& channel : channel_)
    channel.setSampleClock([this] {
      return inbox().nextSampleTime(sample_clock_, conversion_period_ns_.load(std::memory_order_acquire),
                                    samples_per_value_.load(std::memory_order_acquire));
    });
}

RU5ADC::~RU5ADC() {
  for (const Disconnector& disconnect : foreign_) disconnect();
}

PRUICSS& RU5ADC::pruss() const { return product.pruss; }
PRUPacketInbox& RU5ADC::inbox() const { return product.pruss.packet_inbox; }

// ------------------------------------------------------------- start

void RU5ADC::onInitialized() {
  channel_1.zero_offset.label.set("Probe Field");
  channel_2.zero_offset.hidden.set(true);
  channel_1.zero_offset.units.set("G");
  inbox().packet_size.value.set(kPacketWords);
  updateConversionPeriod();
  get(EVENT_COMPONENT_EVALUATE).connect([this] { updateSlowInputs(); });
  sample_clock_.store(xtime::now_ns(), std::memory_order_release);
  inbox().startBufferedDataLoop([this](const PackedIO volatile* packet) { processPacket(packet); }, kLoopMs);
  foreign_.push_back(inbox().get(PRUPacketInbox::EVENT_POLLED).connect([this] {
    for (AnalogInIO& channel : channel_) channel.refreshLookupTable();
  }));
  conversion_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { limitSampleFrequency(); });
  sample_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { limitSampleFrequency(); });
  channel_2.get(EVENT_VALUE_CHANGED).connect([this] { data_acquisition.poll(); });
  for (AnalogInIO& channel : channel_) {
    channel.sample_period.value.set(sample_period.value.get());
    sample_period.value.get(EVENT_VALUE_CHANGED).connect(
        [this, &channel] { channel.sample_period.value.set(sample_period.value.get()); });
  }
  data_acquisition.sample_period.value.set(static_cast<float>(sample_period.value.get()));
  sample_period.value.get(EVENT_VALUE_CHANGED).connect(
      [this] { data_acquisition.sample_period.value.set(static_cast<float>(sample_period.value.get())); });
}

void RU5ADC::onSharedRAMCleared() {
  inbox().packet_size.value.set(kPacketWords);
  withDataBlock([this](std::uint8_t* block) {
    for (std::size_t i = 0; i < kChannels; ++i) {
      std::uint32_t& address_word = ru5_record(block, i)[0];
      AnalogInIO& channel = channel_[i];
      // The clear wiped an address the channel hands out only once; without
      // it again the new firmware would convert every code to 0.
      if (channel.lookupTableHandedOut())
        std::atomic_ref<std::uint32_t>(address_word)
            .store(static_cast<std::uint32_t>(channel.lookupTablePhysical()), std::memory_order_release);
      else
        channel.lookupTable(address_word);
    }
  });
}

// ------------------------------------------------------------- control

void RU5ADC::start() { inbox().setReady(); }

void RU5ADC::stop() { inbox().clearReady(); }

void RU5ADC::reset() {
  for (AnalogInIO& channel : channel_) channel.resetAverage();
  inbox().discardPending();
}

void RU5ADC::withDataBlock(const std::function<void(std::uint8_t*)>& function) const {
  std::uint8_t* shared = pruss().shared_ram.load(std::memory_order_acquire);
  if (shared) function(shared + kBlock);
}

double RU5ADC::selectedConversionFrequency() const {
  const auto& rates = ru5_clock_rates();
  const auto it = rates.find(product.conversion_clock.clock.getSelectedName());
  return it == rates.end() ? 100000.0 : it->second;
}

// ------------------------------------------------------------- timing

void RU5ADC::updateConversionPeriod() {
  const double frequency = conversion_frequency.value.get();
  conversion_period_ns_.store(frequency > 0 ? static_cast<std::uint64_t>(std::trunc(1e9 / frequency)) : 0,
                              std::memory_order_release);
  updateAveraging();
}

void RU5ADC::updateAveraging() {
  const double conversion = conversion_frequency.value.get();
  const double sample = sample_frequency.value.get();
  // A sample frequency above the conversion frequency is brought back by
  // limitSampleFrequency; meanwhile a value still takes one conversion.
  const std::uint32_t n = std::max(averaged_sampling::conversions_per_sample(conversion, sample), 1u);
  samples_per_value_.store(n, std::memory_order_release);
  sample_period.value.set(averaged_sampling::averaged_sample_period(n, conversion));
}

void RU5ADC::limitSampleFrequency() {
  const double conversion = conversion_frequency.value.get();
  const double sample = sample_frequency.value.get();
  const double limited = std::min(sample, conversion);
  if (limited != sample) sample_frequency.value.set(limited);
}

// ------------------------------------------------------------- packets

void RU5ADC::processPacket(const PackedIO volatile* packet) {
  const std::uint32_t flags = packet[0];
  const std::uint64_t time = sample_clock_.load(std::memory_order_relaxed);
  const std::uint32_t n = samples_per_value_.load(std::memory_order_acquire);
  if (flags & (1u << 16)) channel_1.markOverrange();
  channel_1.pushValue(static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(packet[1]))), time, n);
  if (flags & (1u << 17)) channel_2.markOverrange();
  channel_2.pushValue(static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(packet[2]))), time, n);
  sample_clock_.store(time + conversion_period_ns_.load(std::memory_order_acquire), std::memory_order_release);
}

// ------------------------------------------------------------- slow inputs

void RU5ADC::updateSlowInputs() {
  const std::uint64_t now = xtime::now_ms();
  std::uint64_t last = ru5_last_slow_read_ms.load(std::memory_order_acquire);
  if (now >= last + kSlowPollMs && ru5_last_slow_read_ms.compare_exchange_strong(last, now)) evaluateSlowInputs();
  for (AnalogInIO& channel : channel_)
    if (!channel.hidden.get()) channel.emit(EVENT_COMPONENT_EVALUATE);
}

void RU5ADC::evaluateSlowInputs() {
  withDataBlock([this](std::uint8_t* block) {
    const std::uint32_t cycles = ru5_block_word<std::uint32_t>(block, kPeriod).load(std::memory_order_acquire);
    const double period = cycles * 0.005;
    if (conversion_period.value.get() != period) conversion_period.value.set(period);
    for (std::size_t i = 0; i < kChannels; ++i) channel_[i].pushCode(ru5_record(block, i));
  });
}

// ------------------------------------------------------------- rendering

HTML& RU5ADC::renderSeriesConfiguration(HTML& element) const {
  HTML& details = averaged_sampling::render_sampling_summary(element, sample_frequency);
  conversion_period.renderPreviewHTML(details).addClass("bp5-inline compact");
  product.conversion_clock.clock.renderPreviewHTML(details).addClass("bp5-inline compact");
  return details;
}
