/*
 * Turns packets of raw codes from the PRU into scaled and averaged readings of 128 channels, and
 * renders them as pages. Setting changes run handlers that recompute scale, offsets and timing,
 * publish the terms under terms_mutex_ and write control words into shared RAM. A periodic routine
 * pulls the packets and applies the published terms to four channels at a time without taking that
 * mutex. initialize connects most handlers and adds the routine last, after mapping and terms are
 * in place. Without an EV370Micro parent no hardware is touched and no packets are read.
 */
#include "devices/EV370ADC.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/member.h"
#include "devices/GPIOModule.h"
#include "devices/TimerModule.h"
#include "formats/FigureSettings.h"
#include "formats/HTML.h"
#include "products/EV370Micro.h"
#include "pru/PRUICSS.h"
#include "std/unit_table.h"
#include "std/xtime.h"

namespace {

// The factory's order of the inputs (one-based): entry c is the input that
// channel c + 1 reads.
constexpr std::int32_t kEv370DefaultMapping[EV370ADC::kChannels] = {
    57,  61,  41,  62,  58,  45,  42,  46,  59,  64,  43,  63,  60,  48,  44,  47,  5,  2,   21,  1,   6,   18,
    22,  17,  7,   3,   23,  4,   8,   19,  24,  20,  52,  56,  51,  40,  36,  55,  35, 39,  49,  54,  50,  53,
    33,  38,  34,  37,  15,  12,  16,  11,  31,  28,  32,  27,  14,  10,  13,  26,  30, 9,   29,  25,  108, 112,
    107, 128, 106, 109, 105, 125, 120, 115, 119, 99,  118, 114, 117, 98,  76,  80,  75, 96,  74,  77,  73,  93,
    88,  83,  87,  67,  86,  82,  85,  66,  111, 124, 127, 123, 110, 122, 126, 121, 116, 104, 100, 103, 113, 102,
    97,  101, 79,  92,  95,  91,  78,  90,  94,  89,  84,  72,  68,  71,  81,  70,  65, 69};

// The universal tester's order (zero-based).
constexpr std::int32_t kEv370TesterMapping[EV370ADC::kChannels] = {
    51,  50,  35,  34,  48,  49,  32,  33,  55,  39,  54,  38,  53,  52,  37,  36,  43,  59,  42,  58,  41,  57,
    40,  56,  46,  47,  62,  63,  45,  44,  61,  60,  87,  71,  86,  70,  85,  69,  84,  68,  83,  82,  67,  66,
    80,  81,  64,  65,  75,  91,  74,  90,  73,  89,  72,  88,  78,  79,  94,  95,  77,  76,  93,  92,  119, 103,
    118, 102, 117, 101, 116, 100, 115, 114, 99,  98,  112, 113, 96,  97,  107, 123, 106, 122, 105, 121, 104, 120,
    110, 111, 126, 127, 109, 108, 125, 124, 1,   0,   17,  16,  2,   3,   18,  19,  4,   20,  5,   21,  6,   22,
    7,   23,  14,  15,  30,  31,  13,  12,  29,  28,  11,  10,  27,  26,  9,   25,  8,   24};

// Full-scale charge in pC by range index. The order must match kEv370RangeLabels and the range
// option names "0" to "7".
constexpr float kEv370FullScaleCharge[8] = {12, 50, 100, 150, 200, 250, 300, 350};
constexpr const char* kEv370RangeLabels[8] = {"0:  3 pF (12 pC)",  "1: 12 pF (50 pC)",  "2: 25 pF (100 pC)",
                                              "3: 37 pF (150 pC)", "4: 50 pF (200 pC)", "5: 62 pF (250 pC)",
                                              "6: 75 pF (300 pC)", "7: 87 pF (350 pC)"};
constexpr const char* kEv370PlotColors[13] = {"blue",   "red",    "green",     "orange", "rose",
                                              "vermilion", "violet", "lime",  "indigo", "cobalt",
                                              "turquoise", "forest", "gold"};

// Four 32-bit codes side by side, which processPacket converts to four floats in one step.
typedef std::int32_t Ev370Codes __attribute__((vector_size(16)));

// Gives atomic access to a word in memory shared with the PRU, so that each use can state its
// ordering. The offset must be aligned for T, as std::atomic_ref requires.
template <typename T>
std::atomic_ref<T> ev370_block_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

// Copying with memcpy means the float pointer needs no 16-byte alignment and no aliasing rule is
// broken.
EV370ADC::Lanes ev370_load(const float* at) {
  EV370ADC::Lanes lanes;
  std::memcpy(&lanes, at, sizeof lanes);
  return lanes;
}

void ev370_store(float* at, EV370ADC::Lanes lanes) { std::memcpy(at, &lanes, sizeof lanes); }

VTree ev370_io(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail);
}

// The pointers lead into the channels array itself, so channels must be constructed before the
// member that receives them and must outlive it.
std::vector<ZeroIO*> ev370_zeros(IOArray<AnalogInIO, EV370ADC::kChannels>& channels) {
  std::vector<ZeroIO*> zeros;
  for (AnalogInIO& channel : channels) zeros.push_back(&channel.zero_offset);
  return zeros;
}

std::vector<IntegratorIO*> ev370_integrators(IOArray<AnalogInIO, EV370ADC::kChannels>& channels) {
  std::vector<IntegratorIO*> integrators;
  for (AnalogInIO& channel : channels) integrators.push_back(&channel.integrator);
  return integrators;
}

}  // namespace

// Sets up nodes, options and a few handlers; work that needs settled values or hardware waits for
// initialize. product is null when the parent is not an EV370Micro, so later uses are guarded by a
// test of product or of block().
EV370ADC::EV370ADC(const VTree& tree)
    : Component(VTree()
                    .set("label", "EV370ADC")
                    .set("detail", "16-Bit, 128-Channel, Simultaneous Sampling ADCs")
                    .merge(tree)),
      product(dynamic_cast<EV370Micro*>(tree.parent())),
      channels(VTree(this)
                   .set("name", "channel_")
                   .set("units", "pC")
                   .set("lut_enabled/value", "false")
                   .set("raw_gain/value", "1")
                   .set("color", "gold")
                   .set("readonly", "true")),
      channel_sum(ev370_io(this, "channel_sum", "Channel Sum", "The sum of all input channels.")
                      .set("color", "white")
                      .set("symbol", "is")
                      .set("format", "+.3f")
                      .set("readonly", "true"),
                  offset_correction),
      range(ev370_io(this, "range", "Integration Capacitor", "Feedback capacitor selection, effects input sensitivity.")
                .set("value", "7")
                .set("store", "config")
                .set("permissions", "protected")),
      sample_units(ev370_io(this, "sample_units", "Sample Units", "the user selectable unit for data samples to use.")
                       .set("value", "na")
                       .set("store", "config")
                       .set("permissions", "protected")),
      clock_frequency(ev370_io(this, "clock_frequency", "Clock Frequency", "The frequency of the system integrator clock.")
                          .set("value", "10000000")
                          .set("units", "Hz")
                          .set("store", "config")
                          .set("permissions", "protected")),
      clock_divider(ev370_io(this, "clock_divider", "Clock Divider",
                             "Enables internal 4x clock divider. Allowing for greater conversion resolution.")
                        .set("value", "false")
                        .set("store", "config")
                        .set("permissions", "protected")),
      integration_frequency(ev370_io(this, "integration_frequency", "Integration Frequency",
                                     "The rate of integration cycles and analog to digital conversions. Sets the "
                                     "integration period and ultimately the full-scale range of input current.")
                                .set("value", "2000")
                                .set("units", "Hz")
                                .set("store", "config")
                                .set("permissions", "protected")),
      integration_period(ev370_io(this, "integration_period", "Integration Period",
                                  "The time between sample, as measured by the PRU.")
                             .set("units", "μs")
                             .set("readonly", "true")),
      maximum_current(ev370_io(this, "maximum_current", "Maximum Current",
                               "The maximum theoretical current based on the integration frequency and capacitor "
                               "selection.")
                          .set("units", "nA")
                          .set("format", "+.1f")
                          .set("readonly", "true")
                          .set("hidden", "true")),
      sample_frequency(ev370_io(this, "sample_frequency", "Sample Frequency",
                                "The rate that samples of data are created by averaging newly converted data.")
                           .set("value", "1000")
                           .set("units", "Hz")
                           .set("store", "config")),
      sample_period(ev370_io(this, "sample_period", "Sample Period",
                             "The period that samples of data are created by averaging newly converted data.")
                        .set("value", "0.001")
                        .set("units", "s")
                        .set("readonly", "true")
                        .set("hidden", "true")),
      resolution(ev370_io(this, "resolution", "Resolution",
                          "Data output resolution. Selects how many bits are used in the data output word.")
                     .set("value", "20")
                     .set("units", "bits")
                     .set("store", "config")),
      hardware_version(ev370_io(this, "hardware_version", "Hardware Version", "DDC232 C or CK selection.")
                           .set("value", "hw_version_ddc232ck")),
      disconnect_inputs(ev370_io(this, "disconnect_inputs", "Disconnect Inputs",
                                 "Disconnects the inputs from the circuit allowing background to be measured.")),
      pin_mapping_mode(ev370_io(this, "pin_mapping_mode", "Select Map", nullptr)),
      offset_correction(ev370_io(this, "offset_correction", "Offset Correction", nullptr), ev370_zeros(channels)),
      integrator(ev370_io(this, "integrator", "Integrator", nullptr)
                     .set("measurement_duration/store", "config")
                     .set("measurement_duration/permissions", "protected"),
                 ev370_integrators(channels)),
      data_acquisition(ev370_io(this, "data_acquisition", nullptr, nullptr).set("config/row_capacity/value", "30000")),
      suppressed_channels(ev370_io(this, "suppressed_channels", "Suppress Channels",
                                   "A list of channel indices that are suppressed.")
                              .set("hidden", "true")) {
  // options_ owns each button through a unique_ptr, so the returned reference stays valid when the
  // vector grows. The name is the value compared elsewhere, such as "20" or "pc"; renaming an
  // option means changing those comparisons too.
  auto option = [this](SelectIO& select, const char* name, const char* label) -> ButtonIO& {
    options_.push_back(std::make_unique<ButtonIO>(VTree(&select).set("name", name).set("label", label)));
    return *options_.back();
  };
  // The names are single digits because rangeIndex parses the selected value as one.
  for (unsigned i = 0; i < 8; ++i) option(range, std::to_string(i).c_str(), kEv370RangeLabels[i]);
  option(sample_units, "pa", "pA");
  option(sample_units, "na", "nA");
  option(sample_units, "ua", "µA");
  // With this option the readings stay charges: updateScale and updateChannelOffset treat "pc"
  // apart from the current units.
  ButtonIO& picocoulombs = option(sample_units, "pc", "pC");
  picocoulombs.permissions.set("develop");
  picocoulombs.hidden.set(true);
  option(resolution, "16", "16-bit");
  option(resolution, "20", "20-bit");
  option(hardware_version, "hw_version_ddc232c", "DDC232C");
  option(hardware_version, "hw_version_ddc232ck", "DDC232CK");
  sample_units.value.get(EVENT_VALUE_CHANGED).connect([this] { updateSampleUnits(); });
  // Setting the value runs the handler once more, this time with 1.0, which passes the test and
  // ends the recursion.
  sample_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] {
    if (sample_frequency.value.get() < 1.0) sample_frequency.value.set(1.0);
  });

  data_acquisition.addChannel(channel_sum);
  for (AnalogInIO& channel : channels) data_acquisition.addChannel(channel);
  for (std::size_t i = 0; i < kChannels; ++i) {
    // Neutral starting terms, in force until a calibration or zero offset replaces them.
    gain[i].store(1.0f);
    offset[i].store(0.0f);
    leakage[i].store(0.0f);
    const std::string label = "Channel " + std::to_string(i + 1);
    if (channels[i].label.get() != label) channels[i].label.set(label);
  }
  get(EVENT_NODE_INITIALIZED).connect([this] { initialize(); });
  // Lets a channel ask when its next sample is due, worked out from the packet clock, the
  // nanoseconds per packet and the number of packets averaged. The answer is 0 without a product.
  for (AnalogInIO& channel : channels)
    channel.setSampleClock([this]() -> std::uint64_t {
      return product ? product->pruss.packet_inbox.nextSampleTime(sample_clock_,
                                                                  sample_step_.load(std::memory_order_acquire),
                                                                  averaging_count_.load(std::memory_order_acquire))
                     : 0;
    });
  // Connections to nodes of the product are kept in foreign_ so that the destructor can drop them.
  // The handlers capture this and must not be called once the object is gone.
  if (product)
    foreign_.push_back(
        product->pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { onSharedRAMCleared(); }));
}

EV370ADC::~EV370ADC() {
  for (const Disconnector& disconnect : foreign_) disconnect();
}

// Looks the address up at each call and returns null without a product or mapped shared RAM.
// Callers have to test the result and should not keep it.
std::uint8_t* EV370ADC::block() const {
  if (!product) return nullptr;
  std::uint8_t* shared = product->pruss.shared_ram.load(std::memory_order_acquire);
  return shared ? shared + kBlock : nullptr;
}

// ------------------------------------------------------------- terms

void EV370ADC::publishGroup(std::size_t group) {
  // The caller must hold terms_mutex_, which keeps writers from interleaving and makes relaxed
  // loads enough here. The packet routine does not take the mutex; it picks up new terms through
  // terms_.refresh().
  terms_.publishLinear(group, unit_scale_.load(std::memory_order_relaxed), gain, offset, leakage);
}

void EV370ADC::publishAll() {
  for (std::size_t g = 0; g < kGroups; ++g) publishGroup(g);
}

// An index beyond the last channel is ignored. Terms are published in groups of four, so changing
// channel 6 republishes group 1, which is channels 4 to 7.
void EV370ADC::setChannelLeakage(unsigned channel, float value) {
  if (channel >= kChannels) return;
  std::lock_guard<std::mutex> lock(terms_mutex_);
  leakage[channel].store(value, std::memory_order_relaxed);
  publishGroup(channel / 4);
}

void EV370ADC::setChannelGain(unsigned channel, float value) {
  if (channel >= kChannels) return;
  std::lock_guard<std::mutex> lock(terms_mutex_);
  gain[channel].store(value, std::memory_order_relaxed);
  publishGroup(channel / 4);
}

// Text other than one digit from 0 to 7 leaves the last good index in use. "5" gives 5, while "12"
// or an empty value changes nothing, so such text is never used to index the eight-entry tables.
unsigned EV370ADC::rangeIndex() const {
  const std::string text = range.value.get();
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '7') range_index_.store(unsigned(text[0] - '0'));
  return range_index_.load();
}

float EV370ADC::rangeCharge() const { return kEv370FullScaleCharge[rangeIndex()]; }

// Packs the settings into the word the PRU receives, with the range in bits 9 to 11. The defaults
// of range 7, 20-bit and DDC232CK, with clock divider and disconnect off, give 0x0E00 + 0x0100 +
// 0x0080 = 0x0F80.
std::uint32_t EV370ADC::configurationWord() const {
  std::uint32_t word = 0;
  if (disconnect_inputs.isTrue()) word |= 0x0001u;
  if (clock_divider.isTrue()) word |= 0x0040u;
  if (hardware_version.value.get() == "hw_version_ddc232ck") word |= 0x0080u;
  if (resolution.value.get() == "20") word |= 0x0100u;
  word |= rangeIndex() << 9;
  return word;
}

void EV370ADC::updateScale() {
  const bool wide = resolution.value.get() == "20";
  // q is the charge in pC for one code. Range 7 at 20 bits gives 350 / 1048575, about 0.000334 pC;
  // at 16 bits it is about 0.00534 pC.
  const double q = double(rangeCharge()) / (wide ? 1048575.0 : 65535.0);
  for (AnalogInIO& channel : channels) channel.raw_gain.value.set(q);
  // Charge per integration times integrations per second is current, so pC times Hz gives pA,
  // which is then converted to the selected unit. For nA at 2000 Hz, k is 0.001 * 2000 = 2, and
  // 350 pC reads as 700 nA. Unset units or "pc" keep k at 1, so the reading stays in pC.
  double k = 1.0;
  if (!sample_units.value.isUnset() && sample_units.value.get() != "pc")
    k = unit_table::convert("pA", sample_units.getSelectedLabel(), 1.0) * integration_frequency.value.get();
  // Taken only now, so handlers triggered by the raw_gain changes above run without the mutex
  // held.
  std::lock_guard<std::mutex> lock(terms_mutex_);
  unit_scale_.store(static_cast<float>(k * q), std::memory_order_relaxed);
  publishAll();
}

// Expresses the channel's zero in the unit its readings use, so it has to run again when that unit
// changes.
void EV370ADC::updateChannelOffset(unsigned channel) {
  if (channel >= kChannels) return;
  const ZeroIO& zero = channels[channel].zero_offset;
  const std::string units = zero.units.get();
  const double z = zero.value.get();
  const double f = integration_frequency.value.get();
  // The charge case: the zero current in its base unit divided by the frequency is the charge of
  // one integration, and 1e12 brings it to pC. A zero of 1 nA at 2000 Hz becomes 1e-9 / 2000 *
  // 1e12 = 0.5 pC.
  float value = static_cast<float>(unit_table::convert(units, unit_table::base_unit(units), z) / f * 1e12);
  // For a current unit the frequency plays no part, and the zero is simply converted: 1 nA shown
  // in pA is 1000.
  if (!sample_units.value.isUnset() && sample_units.value.get() != "pc")
    value = static_cast<float>(unit_table::convert(units, sample_units.getSelectedLabel(), z));
  std::lock_guard<std::mutex> lock(terms_mutex_);
  offset[channel].store(value, std::memory_order_relaxed);
  publishGroup(channel / 4);
}

// Both the scale and the offsets depend on the selected unit, so all of them are recomputed after
// the labels. The comparisons avoid needless changes on nodes that already have the right unit.
void EV370ADC::updateSampleUnits() {
  const std::string label = sample_units.getSelectedLabel();
  for (AnalogInIO& channel : channels)
    if (channel.units.get() != label) channel.units.set(label);
  if (channel_sum.units.get() != label) channel_sum.units.set(label);
  updateScale();
  for (unsigned c = 0; c < kChannels; ++c) updateChannelOffset(c);
}

void EV370ADC::updateMaximumCurrent() {
  // pC times Hz gives pA. The factor of two matches the doubled code limits in processPacket.
  // Range 7 at 2000 Hz gives 2 * 350 * 2000 = 1400000 pA, or 1400 nA.
  const double picoamperes = 2.0 * rangeCharge() * integration_frequency.value.get();
  maximum_current.value.set(unit_table::convert("pA", maximum_current.units.get(), picoamperes));
}

// Keeps the sample rate between 1 Hz and the integration rate, since a sample is made from at
// least one packet. With integration at 2000 Hz, a request for 5000 becomes 2000 and the period
// 0.0005 s. The value is written back only if it differs, so the change handler does not call
// itself without end.
void EV370ADC::updateSampleFrequency() {
  const double f = integration_frequency.value.get();
  double s = sample_frequency.value.get();
  if (s < 1.0) s = 1.0;
  if (s > f) s = f;
  if (s != sample_frequency.value.get()) sample_frequency.value.set(s);
  sample_period.value.set(1.0 / s);
}

// Lists the disabled channels by their one-based numbers, as the labels and bar plot groups count
// them. An unset enable counts as enabled. With nothing suppressed the list stays cleared.
void EV370ADC::updateSuppressedChannels() {
  suppressed_channels.clear();
  std::vector<int> suppressed;
  for (std::size_t n = 0; n < kChannels; ++n) {
    const DigitalIO& enabled = channels[n].enabled;
    if (!enabled.value.isUnset() && !enabled.value.get()) suppressed.push_back(int(n + 1));
  }
  if (!suppressed.empty()) suppressed_channels.value.setAlways(suppressed);
}

// The timer is set first, so that the control and load words copied to shared RAM belong to the
// new frequency. Without shared RAM only the timer changes; onSharedRAMCleared can supply the
// words later.
void EV370ADC::writeConversionTimer() {
  if (!product) return;
  product->timer_5.setFrequency(integration_frequency.value.get());
  if (std::uint8_t* at = block()) {
    ev370_block_word<std::uint32_t>(at, kTimerControl).store(product->timer_5.controlValue(), std::memory_order_release);
    ev370_block_word<std::uint32_t>(at, kTimerLoad).store(product->timer_5.loadValue(), std::memory_order_release);
  }
}

void EV370ADC::updateIntegrationFrequency() {
  const double f = integration_frequency.value.get();
  // NaN is replaced before the clamp, because std::clamp would pass it through. NaN also differs
  // from any bounded value, so the branch below corrects it too.
  const double bounded = std::clamp(std::isnan(f) ? 1.0 : f, 1.0, kMaximumIntegrationFrequency);
  if (bounded != f) {
    // The stored value comes back through the change handler.
    integration_frequency.value.set(bounded);
    // Leaving here keeps the steps below from running twice, as the nested handler call has done
    // them with the bounded value.
    return;
  }
  // Nanoseconds between packets: 2000 Hz gives 500000. processPacket advances the sample clock by
  // this step.
  sample_step_.store(static_cast<std::uint64_t>(1e9 / bounded), std::memory_order_relaxed);
  updateSampleFrequency();
  updateScale();
  updateMaximumCurrent();
  writeConversionTimer();
}

// Range and resolution change both the hardware word and the meaning of a code, so the scale and
// the maximum current must follow. They are updated even when there is no shared RAM to write to.
void EV370ADC::updateConfiguration() {
  if (std::uint8_t* at = block())
    ev370_block_word<std::uint32_t>(at, kConfiguration).store(configurationWord(), std::memory_order_release);
  updateScale();
  updateMaximumCurrent();
}

void EV370ADC::onSharedRAMCleared() {
  std::uint8_t* at = block();
  if (!at) return;
  // The clear wiped the timer words, so they are written again from the timer. They go before
  // kCleared, and the release stores let a reader that acquires the new kCleared value see them as
  // well.
  ev370_block_word<std::uint32_t>(at, kTimerControl).store(product->timer_5.controlValue(), std::memory_order_release);
  ev370_block_word<std::uint32_t>(at, kTimerLoad).store(product->timer_5.loadValue(), std::memory_order_release);
  ev370_block_word<std::uint32_t>(at, kCleared).store(0, std::memory_order_release);
  ev370_block_word<std::uint16_t>(at, kConfiguration).store(0xFFFF, std::memory_order_release);
}

// The order matters: units and handlers first, then one direct pass through the updates, then the
// reset pulse, the configuration word and the mappings, and the routine last. Adding the routine
// earlier would let packets be processed with unfinished settings.
void EV370ADC::initialize() {
  for (unsigned c = 0; c < kChannels; ++c) {
    AnalogInIO& channel = channels[c];
    if (channel.format.get() != "+.3f") channel.format.set("+.3f");
    // updateChannelOffset converts from the unit found here, so it has to be settled before the
    // first offset is computed.
    if (channel.zero_offset.units.get() != "nA") channel.zero_offset.units.set("nA");
    if (channel.zero_offset.format.get() != ".7~g") channel.zero_offset.format.set(".7~g");
    if (channel.integrator.units.get() != "C") channel.integrator.units.set("C");
    channel.zero_offset.value.get(EVENT_VALUE_CHANGED).connect([this, c] { updateChannelOffset(c); });
  }
  if (product) {
    // The timer may become ready before or after this point. The frequency is therefore applied on
    // its ready event and once directly further down.
    auto clock = [this] { product->timer_4.setFrequency(clock_frequency.value.get()); };
    clock_frequency.value.get(EVENT_VALUE_CHANGED).connect(clock);
    foreign_.push_back(product->timer_4.get(TimerModule::EVENT_READY).connect(clock));
    foreign_.push_back(
        product->timer_5.get(TimerModule::EVENT_READY).connect([this] { updateIntegrationFrequency(); }));
  }
  integration_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { updateIntegrationFrequency(); });
  sample_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { updateSampleFrequency(); });
  for (AnalogInIO& channel : channels)
    channel.enabled.value.get(EVENT_VALUE_CHANGED).connect([this] { updateSuppressedChannels(); });
  if (product) product->timer_4.setFrequency(clock_frequency.value.get());
  updateIntegrationFrequency();
  updateSampleFrequency();
  updateSuppressedChannels();
  // Hands the sample period to the channels and the data acquisition. It is called once by hand
  // because the connection reacts only to later changes.
  auto follow_period = [this] {
    const double period = sample_period.value.get();
    for (AnalogInIO& channel : channels) channel.sample_period.value.set(period);
    data_acquisition.sample_period.value.set(static_cast<float>(period));
  };
  follow_period();
  sample_period.value.get(EVENT_VALUE_CHANGED).connect(follow_period);
  for (SelectIO* select : {&range, &resolution, &hardware_version})
    select->value.get(EVENT_VALUE_CHANGED).connect([this] { updateConfiguration(); });
  for (DigitalIO* flag : {&disconnect_inputs, &clock_divider})
    flag->value.get(EVENT_VALUE_CHANGED).connect([this] { updateConfiguration(); });
  if (product) {
    GPIOModule::Channel& reset = product->resetLine();
    // Pulls the reset command to false, holds it for 10 ms and sets it to true before the
    // configuration word is written. The unset tests make sure a line that has no value yet is
    // still driven.
    if (reset.command.value.isUnset() || reset.command.value.get()) reset.command.value.set(false);
    xtime::sleep_ms(10);
    if (reset.command.value.isUnset() || !reset.command.value.get()) reset.command.value.set(true);
  }
  updateConfiguration();
  updateSampleUnits();
  // This table counts inputs from one and goes through setMapping, while the tester table counts
  // from zero and goes through adoptMapping. Keep each table with its own call.
  pin_mapping_mode.default_mapping.setMapping(
      std::vector<std::int32_t>(std::begin(kEv370DefaultMapping), std::end(kEv370DefaultMapping)));
  pin_mapping_mode.ut_mapping.adoptMapping(
      std::vector<std::int32_t>(std::begin(kEv370TesterMapping), std::end(kEv370TesterMapping)));
  {
    std::lock_guard<std::mutex> lock(terms_mutex_);
    publishAll();
  }
  if (product) {
    // A period of 0 is raised to 1, and the cap of 60000 keeps the cast to 16 bits from wrapping.
    const unsigned period = std::max(1u, product->adc_routine_period.value.get());
    addRoutine(static_cast<std::uint16_t>(std::min(period, 60000u)), [this] { processBufferedData(); }, 5);
  }
}

// ------------------------------------------------------------- the routine

void EV370ADC::processBufferedData() {
  // Zero means the clock has not started. It takes the current time once; from then on
  // processPacket advances it by the packet step, so sample times are evenly spaced and do not
  // depend on when the routine runs.
  if (sample_clock_.load(std::memory_order_relaxed) == 0) sample_clock_.store(xtime::now_ns(), std::memory_order_release);
  std::uint8_t* at = block();
  if (!at) return;
  const std::uint32_t cycles = ev370_block_word<std::uint32_t>(at, kPeriod).load(std::memory_order_acquire);
  // One count is 0.005 μs, so 100000 counts are an integration period of 500 μs.
  integration_period.value.set(cycles * 0.005);
  // Until the PRU has measured a period every packet is a sample.
  const double period_us = cycles * 0.005;
  // The number of packets in one sample, rounded to the nearest: a sample period of 0.001 s with
  // packets 500 μs apart gives 2. The result can be 0 when the sample period is far shorter than
  // the packet period; processPacket then publishes each packet, as it does for 1.
  averaging_count_ =
      period_us > 0 ? static_cast<std::uint32_t>(std::max(0l, std::lround(sample_period.value.get() * 1e6 / period_us))) : 1;
  const bool wide = resolution.value.get() == "20";
  // The upper limit lies 4096 codes below the 20-bit full scale and the lower one 4096 below zero.
  // For 16 bits the margin is 256. processPacket compares against twice these values.
  upper_limit_ = wide ? 0xFEFFF : 0xFEFF;
  lower_limit_ = wide ? -4096 : -256;
  PRUPacketInbox& inbox = product->pruss.packet_inbox;
  // Must be right before the packets are read, because processPacket may index up to kPacketWords
  // words of a packet.
  if (inbox.packet_size.value.isUnset() || inbox.packet_size.value.get() != kPacketWords)
    inbox.packet_size.value.set(kPacketWords);
  inbox.readPackets([this](const PackedIO volatile* packet) { processPacket(packet); });
}

// Scales the 128 codes of one packet and either adds them to the running sums or, on the last
// packet of an average, publishes the result. It runs inside readPackets and relies on the
// averaging count and limits set just before.
void EV370ADC::processPacket(const PackedIO volatile* packet) {
  // New terms are taken over between packets. The two pointers are fetched after the refresh and
  // serve the whole packet.
  terms_.refresh();
  const float* scale = terms_.workingScale();
  const float* term = terms_.workingOffset();
  // This packet gets the current clock value and the clock moves on for the next one. An averaged
  // sample therefore carries the time of its last packet.
  const std::uint64_t time = sample_clock_.load(std::memory_order_relaxed);
  sample_clock_.store(time + sample_step_.load(std::memory_order_relaxed), std::memory_order_release);
  const std::uint32_t n = ++packet_counter_;
  const std::uint32_t count = averaging_count_.load(std::memory_order_relaxed);
  // Testing with <= also covers a count lowered during an average: if it drops from 8 to 3 after
  // five packets, the sixth publishes at once.
  const bool publish = count <= n;
  // Divides by the packets counted so far and not by the configured count, so a sample published
  // early still gets the right divisor.
  const EV370ADC::Lanes inverse = EV370ADC::Lanes{} + 1.0f / float(n);
  const std::int32_t over = 2 * upper_limit_, under = 2 * lower_limit_;
  float sum = 0.0f;
  for (std::size_t g = 0; g < kGroups; ++g) {
    const std::size_t c = g * 4;
    std::int32_t raw[4];
    for (std::size_t k = 0; k < 4; ++k) {
      const std::int32_t word = pin_mapping_mode.mapIndex(std::uint32_t(c + k));
      // Accepted mappings are whole permutations; anything else reads its own word.
      const std::size_t index = word >= 0 && word < std::int32_t(kPacketWords) ? std::size_t(word) : c + k;
      // Each volatile word is read once into raw, so the code that is scaled and the code tested
      // for overrange are the same.
      raw[k] = static_cast<std::int32_t>(packet[index]);
    }
    const Ev370Codes codes = {raw[0], raw[1], raw[2], raw[3]};
    // Four channels at once: code times scale, minus the offset term. With a scale of 0.5 and a
    // term of 10, code 100 gives 40.
    const Lanes v = __builtin_convertvector(codes, Lanes) * ev370_load(scale + c) - ev370_load(term + c);
    Lanes published = v;
    if (count >= 2) {
      // Averaging over two packets: readings of 3 and 5 are stored as 3, then summed to 8 and
      // multiplied by 1/2 to publish 4.
      const Lanes sums = ev370_load(accumulator + c) + v;
      if (!publish) {
        ev370_store(accumulator + c, sums);
        continue;
      }
      published = sums * inverse;
      // The sums must restart from zero, or the next average would include this one.
      ev370_store(accumulator + c, Lanes{0, 0, 0, 0});
    } else if (!publish) {
      continue;
    }
    for (std::size_t k = 0; k < 4; ++k) {
      AnalogInIO& channel = channels[c + k];
      channel.value.recordAt(published[k], time);
      // The limits apply to the raw codes of the publishing packet, so gain, offset and unit have
      // no influence on the flag.
      channel.overrange.value.set(raw[k] >= over || raw[k] <= under);
      sum += published[k];
    }
  }
  // Reached after all groups have been added to the sums; the total is complete only on a
  // publishing packet.
  if (!publish) return;
  channel_sum.value.recordAt(sum, time);
  // Polled after the sum and all channels are recorded, so the acquisition finds the values of one
  // sample time. Listeners of the update event also see the finished set.
  data_acquisition.poll();
  emit(EVENT_UPDATE);
  // Starts the next average. The first packet after this has n = 1.
  packet_counter_ = 0;
}

// ------------------------------------------------------------- pages

HTML& EV370ADC::renderValueHTML(HTML& element) const {
  return element.addPreviews(HTML::NodeClasses{{&sample_units, "bp5-inline bp5-small"},
                                               {&channel_sum, "bp5-inline bp5-large"},
                                               {&range, "bp5-inline"},
                                               {&integration_frequency, "bp5-inline compact"},
                                               {&maximum_current, "bp5-inline compact"},
                                               {&sample_frequency, "bp5-inline compact"},
                                               {&disconnect_inputs, "bp5-inline"}});
}

// Shows the raw node next to the scaled reading of a channel, one fieldset per channel under its
// one-based number.
HTML& EV370ADC::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps justify-center");
  for (std::size_t c = 0; c < kChannels; ++c) {
    HTML& fieldset = column.addColumn("gaps justify-center").addFieldset("", "Channel " + std::to_string(c + 1));
    fieldset.addPreviews(
        HTML::NodeClasses{{&channels[c].raw, "bp5-inline compact"}, {&channels[c], "bp5-inline compact"}});
  }
  return element;
}

HTML& EV370ADC::renderSettings(HTML& element) const {
  // These sections change the conversion itself or silence inputs, and appear in develop mode
  // only. The mapping, offset, integrator and acquisition parts below are shown in either mode.
  if (isDevelopMode()) {
    HTML& developer = element.addSection("", "Developer Settings", "lab-test");
    developer.addPreviews(HTML::NodeClasses{{&hardware_version, "bp5-inline bp5-small"},
                                            {&resolution, "bp5-inline bp5-small"},
                                            {&clock_frequency, "bp5-inline compact"},
                                            {&clock_divider, "bp5-inline"},
                                            {&integration_period, "bp5-inline compact"}});
    HTML& suppressions = element.addSection("", "Channels Suppressions", "remove");
    HTML& scroll = suppressions.addColumn("gaps");
    scroll.addClass("scroll");
    scroll.setAttribute("style", "max-height: 16rem;");
    HTML& row = scroll.addRow("gaps");
    // Four columns filled with a stride of four, so the numbers run from left to right: the first
    // column holds 1, 5, 9 and the second 2, 6, 10.
    for (std::size_t j = 0; j < 4; ++j) {
      HTML& column = row.addColumn("width-half-fill");
      column.setAttribute("style", "align-items: flex-end; gap: 2px;");
      for (std::size_t c = j; c < kChannels; c += 4)
        channels[c].enabled.renderFormGroupHTML(column, std::to_string(c + 1)).addClass("bp5-inline x-compact");
    }
  }
  HTML& mapping = element.addSection("", "Pin Mapping", "exchange");
  pin_mapping_mode.renderPreviewHTML(mapping).addClass("bp5-inline");
  offset_correction.renderDetailsHTML(element);
  integrator.renderDetailsHTML(element);
  data_acquisition.renderDetailsHTML(element);
  return element;
}

// Uses the same left-to-right layout as the suppression list, but shows readings where that one
// shows enable switches. The fixed height makes the 32 rows scroll.
HTML& EV370ADC::renderChannelGrid(HTML& element) const {
  HTML& scroll = element.addColumn("gaps");
  scroll.addClass("scroll");
  scroll.setAttribute("style", "max-height: 16rem;");
  HTML& row = scroll.addRow("gaps");
  row.setAttribute("style", "gap: 0.5px;");
  for (std::size_t j = 0; j < 4; ++j) {
    HTML& column = row.addColumn("width-half-fill");
    for (std::size_t c = j; c < kChannels; c += 4)
      channels[c].renderFormGroupHTML(column, std::to_string(c + 1)).addClass("bp5-inline x-compact");
  }
  return element;
}

// Adds one data source per channel and returns the figure, not the passed element, so a caller can
// go on adding to the plot. The 13 colors repeat: channel 14 is blue again, like channel 1.
HTML& EV370ADC::renderPlot(HTML& element) const {
  HTML& figure = element.addChild("figure");
  figure.addClass("column grow-1");
  FigureSettings{.bottom_max = 1, .left_axis_visible = false, .right_label = "Input Current"}.apply(figure);
  for (std::size_t c = 0; c < kChannels; ++c)
    channels[c].renderDataSourceHTML(figure, true).setAttribute("color", kEv370PlotColors[c % 13]);
  return figure;
}

HTML& EV370ADC::renderBarPlot(HTML& element) const {
  HTML& figure = element.addChild("figure");
  figure.addClass("column grow-1");
  figure.setAttribute("visualization-mode", "bars");
  figure.setAttribute("right-axis-label-visible", true);
  figure.setAttribute("right-axis-domain-mode", "fixed_soft");
  figure.setAttribute("right-axis-domain-min", -0.1);
  figure.setAttribute("right-axis-domain-max", 1);
  figure.setAttribute("right-axis-format", ".4g");
  figure.setAttribute("right-axis-padding", 80);
  figure.setAttribute("right-axis-label-text", "Input Current");
  figure.setAttribute("bottom-axis-label-visible", true);
  figure.setAttribute("bottom-axis-label-text", "Channel Number");
  figure.setAttribute("visualizations-mode", true);
  figure.setAttribute("visualizations-gaussian-fit", true);
  figure.setAttribute("visualizations-centroid-mode", true);
  figure.setAttribute("tick-values", "[1, 16, 32, 48, 64, 80, 96, 112, 128]");
  // Passes the path of the node and not its current list; updateSuppressedChannels keeps that node
  // up to date.
  figure.setAttribute("suppress-channels", suppressed_channels.getPath());
  figure.setAttribute("grid-right-axis-line", true);
  figure.setAttribute("grid-visible-x", true);
  figure.setAttribute("grid-visible-y", true);
  // The group is the one-based channel number, matching the axis ticks and the numbers in the
  // suppressed list. The color comes from the channel node, unlike the fixed palette in
  // renderPlot.
  for (std::size_t c = 0; c < kChannels; ++c)
    channels[c].renderDataSourceHTML(figure, false).setAttribute("group", std::to_string(c + 1)).setAttribute("color",
                                                                                              channels[c].color.get());
  return figure;
}

// Builds a collapsible block with both rate inputs in its summary line, where they stay reachable
// while it is closed. It returns the details element, so what the caller adds lands in the folding
// part.
HTML& EV370ADC::renderArraySummary(HTML& element) const {
  HTML& details = element.addChild("details");
  HTML& summary = details.addChild("summary");
  summary.addClass("row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  summary.addIcon("heat-grid");
  summary.addLabel("bp5-label grow-1", "128 Input Array");
  summary.addLabel("bp5-label", "Integration");
  integration_frequency.renderInputHTML(summary).addClass("x-compact");
  summary.addLabel("bp5-label", "Sampling");
  sample_frequency.renderInputHTML(summary).addClass("x-compact");
  return details;
}
