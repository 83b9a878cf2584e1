/*
 * Turns packets of raw converter codes into scaled, time-stamped values on the analog channels.
 * The constructor builds and links the settings, onInitialized completes the wiring, and
 * onPRUMapped prepares the packet buffer once shared memory is available. From then on one routine
 * drains the inbox through handlePacket while another shows periodic data from shared memory. The
 * sample time, conversion period, unit scale and channel gains and offsets are atomics, through
 * which the packet path gets its timing and calibration.
 */
#include "devices/SZ8ADC.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/member.h"
#include "devices/AM335X.h"
#include "products/SZ8.h"
#include "pru/PRUICSS.h"
#include "std/xtime.h"

namespace {

// The root node is matched by these numbers alone, so they must equal the ones it emits.
constexpr Events kSZ8InstallStarted = static_cast<Events>(51);
constexpr Events kSZ8InstallEnded = static_cast<Events>(52);
constexpr const char* kSZ8ChannelColors[SZ8ADC::kChannels] = {"blue", "red", "green", "orange"};

VTree sz8_adc_defaults(const VTree& tree) {
  return VTree().set("label", "SZ8ADC").set("detail", "20-Bit, 4-Channel, Analog-To-Digital Converter.").merge(tree);
}

}  // namespace

SZ8ADC::SZ8ADC(const VTree& tree)
    : DDC112Board(sz8_adc_defaults(tree)),
      external_integrators(VTree(this).set("name", "external_integrators").set("label", "DDC112")),
      adc_unit(adcUnitTree(this)),
      channel_(VTree(this)
                   .set("name", "channel_")
                   .set("units", "pC")
                   .set("readonly", "true")
                   .set("resolution/value", "20")
                   .set("raw_gain/value", "1")
                   .set("lut_enabled/value", "false")
                   .set("overrange/hidden", "false")),
      raw_bin_(VTree(this).set("name", "raw_bin_").set("units", "b").set("readonly", "true")),
      integration_frequency(integrationFrequencyTree(this)),
      conversion_period(conversionPeriodTree(this)),
      sample_frequency(sampleFrequencyTree(this)),
      sample_period(samplePeriodTree(this)),
      averaging_count(averagingCountTree(this)),
      max_current(maxCurrentTree(this)),
      offset_correction(member::tree(this, "offset_correction", "Offset Correction"), channelZeros(channel_)),
      packet_inbox(member::tree(this, "packet_inbox", "Packet Inbox").set("buffer_size/value", "1000000")) {
  std::vector<AnalogInIO*> channels;
  for (AnalogInIO& channel : channel_) channels.push_back(&channel);
  attach(Parts{external_integrators.integration_frequency, external_integrators.frequency_maximum,
               external_integrators.range, adc_unit, integration_frequency, sample_frequency, sample_period,
               conversion_period, averaging_count, max_current, std::move(channels)});
  // The buttons are children of adc_unit, while unit_options_ owns them and keeps them alive.
  unit_options_.push_back(
      std::make_unique<ButtonIO>(VTree(&adc_unit).set("name", "adc_unit_nA").set("label", "nA")));
  unit_options_.push_back(
      std::make_unique<ButtonIO>(VTree(&adc_unit).set("name", "adc_unit_pC").set("label", "pC")));
  adc_unit.value.get(EVENT_VALUE_CHANGED).connect([this] { applyUnits(); });
  averaging_count.value.get(EVENT_VALUE_CHANGED).connect([this] { onAveragingCount(); });
  // Stays null when the parent is not an SZ8; later uses test it first.
  product = dynamic_cast<SZ8*>(getParent());
  if (PRUICSS* subsystem = pruss())
    foreign_.push_back(subsystem->get(RegisterComponent::EVENT_REGISTERS_MAPPED).connect([this] { onPRUMapped(); }));
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  for (AnalogInIO& channel : channel_)
    channel.setSampleClock([this] {
      return packet_inbox.nextSampleTime(sampleTime, conversionPeriodNs.load(std::memory_order_acquire),
                                         averaging_count.value.get());
    });
}

SZ8ADC::~SZ8ADC() {
  // These subscriptions sit on the PRU subsystem and the root node, which this board does not own,
  // so they must be ended before it goes away.
  for (const Disconnector& disconnect : foreign_) disconnect();
}

// ------------------------------------------------------------- start

PRUICSS* SZ8ADC::pruss() const {
  auto* board = dynamic_cast<AM335X*>(const_cast<Vertex*>(getParent()));
  return board ? &board->pruss : nullptr;
}

// Gives null if the parent has no PRU subsystem or its shared RAM is not mapped yet; callers must
// test for that.
std::uint8_t* SZ8ADC::block() const {
  PRUICSS* subsystem = pruss();
  std::uint8_t* shared = subsystem ? subsystem->shared_ram.load(std::memory_order_acquire) : nullptr;
  return shared ? shared + kBlock : nullptr;
}

PRUPacketInbox* SZ8ADC::inbox() const { return const_cast<PRUPacketInbox*>(&packet_inbox); }

void SZ8ADC::onInitialized() {
  // A board added under a subsystem that was mapped before it: the event has passed.
  if (!packet_inbox.hasBuffer()) onPRUMapped();

  setUpChannels(kSZ8ChannelColors);
  if (product) {
    linkCalibrating(product->calibration.calibrating, offset_correction.collecting);
    external_integrators.clock_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] {
      product->updateClockTimer();
    });
    external_integrators.integration_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] {
      product->updateIntegrationTimer();
    });
  }
  external_integrators.reset.get(EVENT_IO_PRESSED).connect([this] { resetExternalADCInputs(); });
  external_integrators.range.value.get(EVENT_VALUE_CHANGED).connect([this] { onRange(); });

  // The range handler connected above sees later changes alone, so the option in force now is
  // copied to the frontends by hand.
  const std::string option = external_integrators.range.value.get();
  for (AnalogInIO& channel : channel_) channel.frontend.value.set(option);
  startFrequencies();
  // Period in nanoseconds: 1000 Hz gives 1,000,000. It is stored before the routines are added,
  // because handlePacket advances the sample time by it.
  conversionPeriodNs.store(static_cast<std::uint64_t>(1e9 / integration_frequency.value.get()));

  addRoutine(50, [this] { processPeriodicData(); }, 5);
  addRoutine(5, [this] { processPackets(); }, 80);

  followSamplePeriod(product ? &product->sz8_data_acquisition : nullptr);

  // Skipped when this board is itself the root. Packets are held off from the start event on; at
  // the end event, averages begun before the installation and packets still waiting are dropped,
  // so that old data does not mix with new.
  if (Vertex* root = getRoot(); root && root != this) {
    foreign_.push_back(root->get(kSZ8InstallStarted).connect([this] { packet_inbox.clearReady(); }));
    foreign_.push_back(root->get(kSZ8InstallEnded).connect([this] {
      resetAverages();
      packet_inbox.discardPending();
    }));
  }

  applyRawGain();
  applyUnits();
}

// Runs from the mapped event or from onInitialized, whichever finds the memory first. The inbox is
// marked ready last, after it has a buffer and has been reset.
void SZ8ADC::onPRUMapped() {
  std::uint8_t* shared = block();
  if (!shared) return;
  packet_inbox.allocateDDRMemory(reinterpret_cast<PRUPacketBufferControl*>(shared + kInbox));
  packet_inbox.reset();
  packet_inbox.setReady();
}

// ------------------------------------------------------------- handlers

void SZ8ADC::integrationFrequencyAccepted(double frequency) {
  // A sample cannot come more often than a conversion, so lowering the integration frequency pulls
  // the sample frequency down: with 1000 Hz set, a new integration frequency of 500 Hz makes both
  // 500 Hz.
  if (sample_frequency.value.get() > frequency) sample_frequency.value.set(frequency);
  updateMaxCurrent();
  // The fraction is cut off: 3000 Hz is stored as 333333 ns.
  conversionPeriodNs.store(static_cast<std::uint64_t>(1e9 / frequency));
  applyUnits();
}

double SZ8ADC::admitSampleFrequency(double requested) const {
  // The negated test also catches a NaN request, since comparisons with NaN are false. Zero,
  // negative and NaN requests all come back as NaN.
  if (!(requested > 0.0)) return std::nan("");
  // Above the integration frequency: its whole hertz.
  if (requested > integration_frequency.value.get()) return std::trunc(integration_frequency.value.get());
  return requested;
}

void SZ8ADC::onRange() {
  const std::string option = external_integrators.range.value.get();
  for (AnalogInIO& channel : channel_) channel.frontend.value.set(option);
  if (product) product->updateRangePins();
  applyRange();
}

// ------------------------------------------------------------- routines

void SZ8ADC::processPackets() {
  // Zero means that no time base exists yet. The wall clock seeds it once; after that the time
  // advances per packet, so delays in this routine do not shift the stamps.
  if (sampleTime.load() == 0) sampleTime.store(xtime::now_ns());
  if (packet_inbox.packet_size.value.isUnset() || packet_inbox.packet_size.value.get() != kPacketWords)
    packet_inbox.packet_size.value.set(kPacketWords);
  // Taken once per pass, so the packets read in it are all averaged with the same count.
  const std::uint32_t samples_per_value = updateAveragingCount();
  packet_inbox.readPackets(
      [this, samples_per_value](PackedIO const volatile* packet) { handlePacket(packet, samples_per_value); });
}

void SZ8ADC::handlePacket(PackedIO const volatile* packet, std::uint32_t samples_per_value) {
  const std::uint64_t time = sampleTime.load(std::memory_order_relaxed);
  const float scale = unitScale.load(std::memory_order_relaxed);
  for (unsigned k = 0; k < kChannels; ++k) {
    AnalogInIO& channel = channel_[k];
    // The packet memory is volatile, so the word is copied once and the range test and the
    // conversion see the same code.
    std::uint32_t code = packet[k];
    // The largest 20-bit code, 0xFFFFF, already counts as overrange, and larger words are clipped
    // to it: 0x100234 becomes 0xFFFFF, while 0xFFFFE passes as a normal reading.
    if (code > 0xFFFFE) {
      channel.markOverrange();
      code = 0xFFFFF;
    }
    const auto x = static_cast<float>(channel.codeToValue(static_cast<std::int32_t>(code)));
    const double zero = channel.zero_offset.value.get();
    const double zero_period = channel.zero_offset.sample_period.value.get();
    // Gain and unit scale apply to the offset-corrected reading, but not to the zero term, which
    // is divided by its own sample period. With gain 2, scale 0.5, x = 110, offset 10, zero 6 and
    // zero period 3, the result is 2 x 0.5 x 100 - 2 = 98.
    const double v = double(channelGain[k].load(std::memory_order_relaxed)) * double(scale) *
                         (double(x) - double(channelOffset[k].load(std::memory_order_relaxed))) -
                     zero / zero_period;
    channel.pushValue(static_cast<float>(v), time, samples_per_value);
  }
  // Moved on after the channel loop, so the channels of one packet share a time stamp. The load
  // and the store are separate steps, so packets must be handled by one thread at a time.
  sampleTime.store(time + conversionPeriodNs.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void SZ8ADC::processPeriodicData() {
  if (const std::uint8_t* shared = block()) showPeriodicData(shared, kPeriod, kCodes, kCodeStride);
}
