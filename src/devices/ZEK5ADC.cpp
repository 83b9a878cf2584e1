/*
 * Turns the packets of an 8 channel converter, delivered by the PRU, into averaged samples and
 * settings for its firmware. processPacket() sums N conversions per channel and publishes the
 * scaled mean with a time counted in conversion periods. The frequency handlers derive N, the
 * periods and the factors; atomics and a sequence counter carry these to the packet thread without
 * blocking it. Settings for the firmware go into a block of shared RAM, reached through
 * withDataBlock() and filled again after that RAM is cleared. evaluateSlowInputs() reads the
 * measured period and spike count back at a slow rate.
 */
#include "devices/ZEK5ADC.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/PeriodGuard.h"
#include "core/member.h"
#include "devices/AveragedSampling.h"
#include "formats/FigureSettings.h"
#include "formats/HTML.h"
#include "products/ZEK5.h"
#include "pru/PRUICSS.h"
#include "pru/PRUPacketInbox.h"
#include "std/x2x.h"
#include "std/xtime.h"

namespace {

// One colour per channel, in channel order.
constexpr const char* kZek5Colours[ZEK5ADC::kChannels] = {"blue",   "red",  "green",     "orange",
                                                          "indigo", "rose", "turquoise", "violet"};
constexpr Events kZek5InstallEnded = static_cast<Events>(52);

// The conversion frequencies with a meaning: 0 stops the conversions; above
// it, the spike threshold (1.5 conversion periods in 5 ns PRU cycles) must
// fit the firmware's 32-bit word, and a period must be at least 1 ns.
constexpr double kZek5LowestFrequency = 0.07;
constexpr double kZek5HighestFrequency = 1e9;
// At 0.07 Hz the threshold is 1.5 * 1e9 / 0.07 / 5, about 4.286e9, just below the 32-bit limit of
// 4.295e9. NaN fails every comparison and is refused.
bool zek5_good_frequency(double hz) {
  return hz == 0 || (hz >= kZek5LowestFrequency && hz <= kZek5HighestFrequency);
}

// The last slow poll of any board of the process, in wall-clock ms.
std::atomic<std::uint64_t> zek5_last_slow_poll_ms{0};

VTree zek5_adc_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Analog to Digital Converter")
      .set("detail",
           "16-Bit, 8 channel, simultaneous sampling ADC. Used to measure analog voltages or currents. Depending on "
           "the device, some channel may be unused.")
      .merge(tree);
}

// The pointers lead into channels, so channels must be constructed first and must outlive the
// object that receives them.
std::vector<ZeroIO*> zek5_zeros(IOArray<AnalogInIO, ZEK5ADC::kChannels>& channels) {
  std::vector<ZeroIO*> zeros;
  for (AnalogInIO& channel : channels) zeros.push_back(&channel.zero_offset);
  return zeros;
}

std::vector<IntegratorIO*> zek5_integrators(IOArray<AnalogInIO, ZEK5ADC::kChannels>& channels) {
  std::vector<IntegratorIO*> integrators;
  for (AnalogInIO& channel : channels) integrators.push_back(&channel.integrator);
  return integrators;
}

template <typename T>
std::atomic_ref<T> zek5_block_word(std::uint8_t* block, std::uint32_t offset) {
  // The offset must be aligned for T, as atomic_ref requires; the returned reference is only a
  // view into the shared RAM.
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

}  // namespace

ZEK5ADC::ZEK5ADC(const VTree& tree, ZEK5& owner_board)
    : Component(zek5_adc_defaults(tree)),
      owner(owner_board),
      channels(VTree(this)
                   .set("name", "channel_")
                   .set("units", "V")
                   .set("readonly", "true")
                   .set("fixed_point_enabled/value", "true")
                   .set("overrange/hidden", "false")),
      active_channels(member::tree(this, "active_channels", "Active Channels",
                                   "The number of channels that are currently enabled.")
                          .set("value", "8")
                          .set("hidden", "true")
                          .set("permissions", "protected")),
      conversion_frequency(averaged_sampling::integrating_conversion_frequency_tree(this)),
      conversion_period(averaged_sampling::integrating_conversion_period_tree(this)),
      conversion_period_spikes(member::tree(this, "conversion_period_spikes", "Conversion Period Spikes",
                                            "Abnormal conversion_period")
                                   .set("readonly", "true")
                                   .set("hidden", "true")),
      conversion_period_threshold(member::tree(this, "conversion_period_threshold", "Conversion Period Threshold",
                                               "Threshold to consider conversion_period to be a spike")
                                      .set("units", "ns")
                                      .set("hidden", "true")),
      sample_frequency(averaged_sampling::sample_frequency_tree(this)),
      sample_period(averaged_sampling::sample_period_tree(this)),
      offset_correction(member::tree(this, "offset_correction", "Offset Correction")
                            .set("permissions", "prescription")
                            .set("measurement_duration/store", "config")
                            .set("measurement_duration/permissions", "protected"),
                        zek5_zeros(channels)),
      integrator(member::tree(this, "integrator", "Integrator")
                     .set("measurement_duration/store", "config")
                     .set("measurement_duration/permissions", "protected"),
                 zek5_integrators(channels)),
      data_acquisition(member::tree(this, "data_acquisition").set("config/row_capacity/value", "1000000")) {
  // The list position fixes the name, so channels[0] is shown as "Analog Input 1".
  for (std::size_t i = 0; i < kChannels; ++i) {
    AnalogInIO& channel = channels[i];
    channel.label.set("Analog Input " + std::to_string(i + 1));
    channel.color.set(std::string(kZek5Colours[i]));
    data_acquisition.addChannel(channel);
  }
  active_channels.value.get(EVENT_VALUE_CHANGED).connect([this] { updateActiveChannels(); });
  period_guard::keep(conversion_frequency, 100000.0, zek5_good_frequency,
                     "a conversion frequency must be 0 (stopped) or from 0.07 Hz to 1 GHz");
  conversion_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { updateConversionFrequency(); });
  sample_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { updateSampleFrequency(); });
  // foreign_ collects subscriptions to objects that are not part of this component. Their handlers
  // capture this, so the destructor has to disconnect them.
  foreign_.push_back(pruss().get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { onSharedRAMCleared(); }));
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  for (AnalogInIO& channel : channels)
    channel.setSampleClock([this] {
      // The time is derived from the clock of the packet stream, the conversion period and N, and
      // not from the moment of the call.
      return inbox().nextSampleTime(sample_clock_, conversion_period_ns_.load(std::memory_order_acquire),
                                    averaging_count_.load(std::memory_order_acquire));
    });
}

ZEK5ADC::~ZEK5ADC() {
  for (const Disconnector& disconnect : foreign_) disconnect();
}

PRUICSS& ZEK5ADC::pruss() const { return owner.pruss; }
PRUPacketInbox& ZEK5ADC::inbox() const { return owner.pruss.packet_inbox; }

// ------------------------------------------------------------- start

void ZEK5ADC::onInitialized() {
  // Channel count, N and periods are settled before the packet loop starts below, since
  // processPacket() reads them from its first packet on.
  updateActiveChannels();
  updateConversionFrequency();
  get(EVENT_COMPONENT_EVALUATE).connect([this] { evaluateSlowInputs(); });
  // The stream clock starts at the present time; after that, only processPacket() advances it, by
  // one conversion period per packet.
  sample_clock_.store(xtime::now_ns(), std::memory_order_release);
  inbox().startBufferedDataLoop([this](const PackedIO volatile* packet) { processPacket(packet); }, 1);
  foreign_.push_back(inbox().get(PRUPacketInbox::EVENT_POLLED).connect([this] {
    const std::uint32_t active = active_count_.load(std::memory_order_acquire);
    for (std::uint32_t i = 0; i < active; ++i) channels[i].refreshLookupTable();
  }));
  // Each channel has its own copy of the sample period: set once here, then kept equal by the
  // handler. A change of a channel's scalar recomputes the factors of all channels.
  for (AnalogInIO& channel : channels) {
    channel.sample_period.value.set(sample_period.value.get());
    sample_period.value.get(EVENT_VALUE_CHANGED).connect(
        [this, &channel] { channel.sample_period.value.set(sample_period.value.get()); });
    channel.sample_scalar.value.get(EVENT_VALUE_CHANGED).connect([this] { updateScales(); });
  }
  data_acquisition.sample_period.value.set(static_cast<float>(sample_period.value.get()));
  sample_period.value.get(EVENT_VALUE_CHANGED).connect(
      [this] { data_acquisition.sample_period.value.set(static_cast<float>(sample_period.value.get())); });
  // A firmware update leaves the stream at an unknown point: start the sample afresh.
  if (Vertex* root = getRoot(); root && root != this)
    foreign_.push_back(root->get(kZek5InstallEnded).connect([this] { reset(); }));
  updateScales();
}

void ZEK5ADC::onSharedRAMCleared() {
  // The clear also wiped the channel count and the spike counter, so both are written again before
  // the table addresses.
  updateActiveChannels();
  resetSpikes();
  withDataBlock([this](std::uint8_t* block) {
    for (std::size_t i = 0; i < kChannels; ++i) {
      auto& address_word = *reinterpret_cast<std::uint32_t*>(block + kEntries + kEntrySize * i);
      AnalogInIO& channel = channels[i];
      // The clear wiped the address the channel handed out once for good;
      // without it again the new firmware would convert every code to 0.
      if (channel.lookupTableHandedOut())
        std::atomic_ref<std::uint32_t>(address_word)
            .store(static_cast<std::uint32_t>(channel.lookupTablePhysical()), std::memory_order_release);
      else
        channel.lookupTable(address_word);
    }
    return true;
  });
}

// ------------------------------------------------------------- control

void ZEK5ADC::start() { inbox().setReady(); }

void ZEK5ADC::stop() { inbox().clearReady(); }

// Discards what has been collected so far. The accumulators belong to the packet thread, so they
// are not touched here, only marked; several resets before the next packet act as one.
void ZEK5ADC::reset() {
  const std::uint32_t active = active_count_.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < active; ++i) channels[i].resetAverage();
  inbox().discardPending();
  // The packet thread drops its partial sample before its next packet.
  reset_requested_.store(true, std::memory_order_release);
}

bool ZEK5ADC::withDataBlock(const std::function<bool(std::uint8_t*)>& function) const {
  std::uint8_t* shared = pruss().shared_ram.load(std::memory_order_acquire);
  // False means that no shared RAM is mapped and the function was not run. Callers that ignore it
  // rely on a later write of the same setting.
  if (!shared) return false;
  return function(shared + kBlock);
}

void ZEK5ADC::updateActiveChannels() {
  const unsigned char count = active_channels.value.get();
  if (count > kChannels) {
    // The IO holds up to 255; a longer packet would overrun the accumulators.
    active_channels.value.set(static_cast<unsigned char>(kChannels));
    return;  // the change handler runs this again
  }
  // When shrinking, the new count is published before the packet size; when growing, after it. So
  // active_count_ never exceeds the number of channel words that packet_size asks for.
  const bool growing = count > active_count_.load(std::memory_order_acquire);
  if (!growing) active_count_.store(count, std::memory_order_release);
  for (std::size_t i = 0; i < kChannels; ++i) channels[i].hidden.set(i + 1 > count);
  // One word more than channels, because word 0 carries the overrange bits: 8 channels make
  // packets of 9 words.
  inbox().packet_size.value.set(static_cast<unsigned short>(count + 1));
  if (growing) active_count_.store(count, std::memory_order_release);
  withDataBlock([count](std::uint8_t* block) {
    zek5_block_word<std::uint8_t>(block, kActiveCount).store(count, std::memory_order_release);
    return true;
  });
}

// Derives period and spike threshold in ns: 100000 Hz gives 10000 and 15000. A frequency of 0 sets
// both to 0, which also avoids the division. N depends on this frequency too, hence the call at
// the end.
void ZEK5ADC::updateConversionFrequency() {
  const double frequency = conversion_frequency.value.get();
  if (frequency > 0) {
    const auto period = x2x::saturate<std::uint64_t>(1e9 / frequency);
    conversion_period_ns_.store(period, std::memory_order_release);
    conversion_period_threshold.value.set(1.5 * double(period));
  } else {
    conversion_period_ns_.store(0, std::memory_order_release);
    conversion_period_threshold.value.set(0.0);
  }
  updateSampleFrequency();
}

void ZEK5ADC::updateSampleFrequency() {
  const double conversion = conversion_frequency.value.get();
  const double sample = sample_frequency.value.get();
  // A sample needs at least one conversion, so it cannot come faster than the conversions do.
  if (conversion > 0 && sample > conversion) {
    sample_frequency.value.set(conversion);  // N at least 1; the change handler runs this again
    return;
  }
  // The lower bound of 1 also covers a result of 0, as updateScales() divides by this number.
  const std::uint32_t n = std::max(averaged_sampling::conversions_per_sample(conversion, sample), 1u);
  averaging_count_.store(n, std::memory_order_release);
  sample_period.value.set(averaged_sampling::averaged_sample_period(n, conversion));
  updateScales();
}

void ZEK5ADC::updateScales() {
  // Two writers at once could leave the sequence even while factors are still being written, so
  // writers take turns.
  std::lock_guard<std::mutex> lock(scales_mutex_);
  // The division by N is folded into the factor, so a finished sum needs one multiplication. With
  // N = 4 and a scalar of 0.5 the factor is 0.125, and a sum of 40 gives 5, the mean 10 times 0.5.
  const float inverse = 1.0f / static_cast<float>(averaging_count_.load(std::memory_order_acquire));
  // Odd while the factors are written: the packet thread keeps its own set meanwhile.
  scales_sequence_.fetch_add(1, std::memory_order_acq_rel);
  for (std::size_t i = 0; i < kChannels; ++i)
    scales_[i].store(channels[i].sample_scalar.value.get() * inverse, std::memory_order_relaxed);
  scales_sequence_.fetch_add(1, std::memory_order_release);
}

// ------------------------------------------------------------- packets

void ZEK5ADC::refreshScales() {
  // Reading side of updateScales(). The factors are copied and kept only if the sequence is even
  // and the same before and after: if it goes from 6 to 7 during the copy, the old set stays in
  // use. The packet thread never waits for a writer.
  const std::uint32_t sequence = scales_sequence_.load(std::memory_order_acquire);
  if (sequence == working_sequence_ || (sequence & 1u)) return;  // unchanged, or being written
  float next[kChannels];
  for (std::size_t i = 0; i < kChannels; ++i) next[i] = scales_[i].load(std::memory_order_relaxed);
  // Keeps the factor loads above from moving behind the second look at the sequence, which would
  // make that check worthless.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (scales_sequence_.load(std::memory_order_relaxed) != sequence) return;  // try again next packet
  working_scales_[0] = Lanes{next[0], next[1], next[2], next[3]};
  working_scales_[1] = Lanes{next[4], next[5], next[6], next[7]};
  working_sequence_ = sequence;
}

// Also runs after each finished sample. Both calls come from processPacket(), so the accumulators
// need no lock.
void ZEK5ADC::dropPartialSample() {
  counter_ = 0;
  mask_ = 0;
  accumulators_[0] = Lanes{0, 0, 0, 0};
  accumulators_[1] = Lanes{0, 0, 0, 0};
}

void ZEK5ADC::processPacket(const PackedIO volatile* packet) {
  // The exchange takes the request and clears it in one step, so a reset() arriving meanwhile is
  // kept for the next packet.
  if (reset_requested_.exchange(false, std::memory_order_acq_rel)) dropPartialSample();
  refreshScales();
  const std::uint32_t active = active_count_.load(std::memory_order_acquire);
  // The upper half of word 0 holds one overrange bit per channel: 0x00050000 marks channels[0] and
  // channels[2]. The bits are ORed over the sample, so one overrange conversion flags the whole
  // mean.
  mask_ |= static_cast<std::uint32_t>(packet[0]) >> 16;
  ++counter_;
  // Channels are summed in two groups of four lanes. With 6 active channels, the last two lanes of
  // the second group add 0; with 4 or fewer, that group is skipped.
  for (std::uint32_t group = 0; group < 2; ++group) {
    const std::uint32_t first = group * 4;
    if (first >= active) break;
    Lanes words;
    for (std::uint32_t k = 0; k < 4; ++k)
      words[k] = first + k < active ? static_cast<float>(static_cast<std::int32_t>(packet[1 + first + k])) : 0.0f;
    accumulators_[group] += words;
  }
  const std::uint64_t clock = sample_clock_.load(std::memory_order_relaxed);
  // Not a test for equality: N may shrink in the middle of a sample, and the counter would then
  // already be past it.
  if (counter_ >= averaging_count_.load(std::memory_order_relaxed)) {
    const Lanes values[2] = {accumulators_[0] * working_scales_[0], accumulators_[1] * working_scales_[1]};
    for (std::uint32_t c = 0; c < active; ++c) {
      // Value and overrange flag carry the same time, that of the last conversion in the sample,
      // as the clock moves on only after this.
      channels[c].value.setAlwaysAt(values[c / 4][c % 4], clock);
      channels[c].overrange.value.setAlwaysAt(((mask_ >> c) & 1u) != 0, clock);
    }
    dropPartialSample();
  }
  sample_clock_.store(clock + conversion_period_ns_.load(std::memory_order_relaxed), std::memory_order_release);
}

// ------------------------------------------------------------- slow path

void ZEK5ADC::evaluateSlowInputs() {
  const std::uint64_t now = xtime::now_ms();
  std::uint64_t last = zek5_last_slow_poll_ms.load(std::memory_order_acquire);
  // The time of the last poll is shared by the process. Of several callers that read the same
  // value, the exchange lets one through; the others skip to the channel events below.
  if (now >= last + kSlowPollMs && zek5_last_slow_poll_ms.compare_exchange_strong(last, now)) {
    withDataBlock([this](std::uint8_t* block) {
      const std::uint32_t period = zek5_block_word<std::uint32_t>(block, kPeriod).load(std::memory_order_acquire);
      // Cycles of 5 ns to microseconds: 2000 gives 10.
      conversion_period.value.set(period * 0.005);
      conversion_period_spikes.value.set(zek5_block_word<std::uint32_t>(block, kSpikes).load(std::memory_order_acquire));
      // Nanoseconds to cycles of 5 ns: 15000 becomes 3000. It is written at every poll, so a
      // changed threshold, or one lost in a clear, reaches the firmware with the next poll.
      zek5_block_word<std::uint32_t>(block, kThreshold)
          .store(x2x::saturate<std::uint32_t>(conversion_period_threshold.value.get() * 0.2),
                 std::memory_order_release);
      const std::uint32_t active = active_count_.load(std::memory_order_acquire);
      for (std::uint32_t i = 0; i < active; ++i)
        channels[i].pushCode(reinterpret_cast<std::uint32_t*>(block + kEntries + kEntrySize * i));
      return true;
    });
  }
  // Outside the rate limit: visible channels get the event on every call.
  for (AnalogInIO& channel : channels)
    if (!channel.hidden.get()) channel.emit(EVENT_COMPONENT_EVALUATE);
}

void ZEK5ADC::resetSpikes() {
  withDataBlock([](std::uint8_t* block) {
    // evaluateSlowInputs() reads the counter as one 32-bit word; here its four bytes are zeroed
    // one by one.
    for (std::uint32_t i = 0; i < 4; ++i)
      zek5_block_word<std::uint8_t>(block, kSpikes + i).store(0, std::memory_order_release);
    return true;
  });
}

// ------------------------------------------------------------- rendering

HTML& ZEK5ADC::renderContentHTML(HTML& element) const { return Node::renderContentHTML(element); }

HTML& ZEK5ADC::renderFigure(HTML& element, const char* label, bool raw) const {
  // Replaces whatever the caller's element held with a new figure, and the axis limits are then
  // applied to that. Hidden channels, including those above the active count, get no trace.
  element = HTML("figure");
  element.setAttribute("class", "column grow-1");
  element.setAttribute("style", "width: inherit; height: 100%;");
  FigureSettings{.bottom_mode = "fixed_soft", .right_label = label, .right_min = -10, .right_max = 10}.apply(element);
  for (const AnalogInIO& channel : channels) {
    if (channel.hidden.get()) continue;
    if (raw)
      channel.raw.renderDataSourceHTML(element, true);
    else
      channel.renderDataSourceHTML(element, true);
  }
  return element;
}

HTML& ZEK5ADC::renderPlot(HTML& element) const { return renderFigure(element, "Calibrated Inputs", false); }

HTML& ZEK5ADC::renderRawPlot(HTML& element) const { return renderFigure(element, "Raw Voltage (V)", true); }

HTML& ZEK5ADC::renderLinksHTML(HTML& element) const {
  // The plots are handed over as callbacks, each of which fills the figure it is given.
  averaged_sampling::render_plot_links(
      element, getPath(), [this](HTML& figure) { renderPlot(figure); }, [this](HTML& figure) { renderRawPlot(figure); });
  return Component::renderLinksHTML(element);
}

// Returns the new section, not the element passed in, so a caller that chains further calls adds
// to the section.
HTML& ZEK5ADC::renderScaleCorrection(HTML& element) const {
  HTML& section = element.addSection("alignment-bottom", "Scale Correction");
  const std::uint32_t active = active_count_.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < active; ++i)
    channels[i].scalar.renderPreviewHTML(section).addClass("bp5-inline compact");
  return section;
}

HTML& ZEK5ADC::renderSamplingSummary(HTML& element) const {
  HTML& details = averaged_sampling::render_sampling_summary(element, sample_frequency);
  // Both fields go into the details block that the shared summary returns, and that block is also
  // the result.
  conversion_period.renderPreviewHTML(details).addClass("bp5-inline compact");
  conversion_frequency.renderPreviewHTML(details).addClass("bp5-inline compact");
  return details;
}
