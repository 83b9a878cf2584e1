/*
 * Turns packets of converter codes, read from the PRU inbox, into charges in pC, running totals,
 * per-plane sums and maxima, and averaged channel values. The polling routine drives that path: it
 * applies a pending integrator configuration, honours a restart request, then passes the waiting
 * packets to processPacket(). Settings reach it from change handlers through atomics, and through
 * coefficient terms published under coefficients_mutex_; totals_mutex_ guards the totals that
 * other threads may snapshot. The shared-RAM block carries the configuration, channel map and
 * timer values to the firmware and brings back readback words and the measured period. The
 * constructor makes the connections to other devices, while initialize() completes the setup once
 * the node is ready.
 */
#include "devices/ZEK6ADC.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/member.h"
#include "devices/GPIOModule.h"
#include "devices/TimerModule.h"
#include "formats/HTML.h"
#include "products/ZEK6.h"
#include "pru/PRUICSS.h"
#include "std/unit_table.h"
#include "std/xtime.h"

namespace {

// The factory's order of the inputs (one-based): entry i is the input that
// channel i + 1 reads.
constexpr std::int32_t kZek6DefaultMapping[ZEK6ADC::kChannels] = {
    57,  61,  41,  62,  58,  45,  42,  46,  59,  64,  43,  63,  60,  48,  44,  47,  5,   2,   21,  1,   6,   18,
    22,  17,  7,   3,   23,  4,   8,   19,  24,  20,  52,  56,  51,  40,  36,  55,  35,  39,  49,  54,  50,  53,
    33,  38,  34,  37,  15,  12,  16,  11,  31,  28,  32,  27,  14,  10,  13,  26,  30,  9,   29,  25,  108, 112,
    107, 128, 106, 109, 105, 125, 120, 115, 119, 99,  118, 114, 117, 98,  76,  80,  75,  96,  74,  77,  73,  93,
    88,  83,  87,  67,  86,  82,  85,  66,  111, 124, 127, 123, 110, 122, 126, 121, 116, 104, 100, 103, 113, 102,
    97,  101, 79,  92,  95,  91,  78,  90,  94,  89,  84,  72,  68,  71,  81,  70,  65,  69,  185, 189, 169, 190,
    186, 173, 170, 174, 187, 192, 171, 191, 188, 176, 172, 175, 133, 130, 149, 129, 134, 146, 150, 145, 135, 131,
    151, 132, 136, 147, 152, 148, 180, 184, 179, 168, 164, 183, 163, 167, 177, 182, 178, 181, 161, 166, 162, 165,
    143, 140, 144, 139, 159, 156, 160, 155, 142, 138, 141, 154, 158, 137, 157, 153, 236, 240, 235, 256, 234, 237,
    233, 253, 248, 243, 247, 227, 246, 242, 245, 226, 204, 208, 203, 224, 202, 205, 201, 221, 216, 211, 215, 195,
    214, 210, 213, 194, 239, 252, 255, 251, 238, 250, 254, 249, 244, 232, 228, 231, 241, 230, 225, 229, 207, 220,
    223, 219, 206, 218, 222, 217, 212, 200, 196, 199, 209, 198, 193, 197};

// The universal tester's order (zero-based).
constexpr std::int32_t kZek6TesterMapping[ZEK6ADC::kChannels] = {
    51,  50,  35,  34,  48,  49,  32,  33,  55,  39,  54,  38,  53,  52,  37,  36,  43,  59,  42,  58,  41,  57,
    40,  56,  46,  47,  62,  63,  45,  44,  61,  60,  87,  71,  86,  70,  85,  69,  84,  68,  83,  82,  67,  66,
    80,  81,  64,  65,  75,  91,  74,  90,  73,  89,  72,  88,  78,  79,  94,  95,  77,  76,  93,  92,  119, 103,
    118, 102, 117, 101, 116, 100, 115, 114, 99,  98,  112, 113, 96,  97,  107, 123, 106, 122, 105, 121, 104, 120,
    110, 111, 126, 127, 109, 108, 125, 124, 1,   0,   17,  16,  2,   3,   18,  19,  4,   20,  5,   21,  6,   22,
    7,   23,  14,  15,  30,  31,  13,  12,  29,  28,  11,  10,  27,  26,  9,   25,  8,   24,  142, 143, 158, 159,
    141, 140, 157, 156, 139, 138, 155, 154, 137, 153, 136, 152, 129, 128, 145, 144, 130, 131, 146, 147, 132, 148,
    133, 149, 134, 150, 135, 151, 235, 251, 234, 250, 233, 249, 232, 248, 238, 239, 254, 255, 237, 236, 253, 252,
    247, 231, 246, 230, 245, 229, 244, 228, 243, 242, 227, 226, 240, 241, 224, 225, 203, 219, 202, 218, 201, 217,
    200, 216, 206, 207, 222, 223, 205, 204, 221, 220, 215, 199, 214, 198, 213, 197, 212, 196, 211, 210, 195, 194,
    208, 209, 192, 193, 179, 178, 163, 162, 176, 177, 160, 161, 183, 167, 182, 166, 181, 180, 165, 164, 171, 187,
    170, 186, 169, 185, 168, 184, 174, 175, 190, 191, 173, 172, 189, 188};

// Four 32-bit lanes, because __builtin_convertvector needs as many integers as there are floats in
// Lanes.
typedef std::int32_t Zek6Codes __attribute__((vector_size(16)));

// The offset counts bytes, not elements of T. The block must be non-null and the resulting address
// aligned for T, as std::atomic_ref demands.
template <typename T>
std::atomic_ref<T> zek6_block_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

// Runs in the constructor's initializer list, so a wrong parent stops construction with an
// exception rather than leaving board without a product to refer to.
ZEK6& zek6_owner(const VTree& tree) {
  auto* product = dynamic_cast<ZEK6*>(tree.parent());
  if (!product) throw std::logic_error("ZEK6ADC: the parent is no ZEK6");
  return *product;
}

float zek6_lane_max(ZEK6ADC::Lanes lanes) {
  return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

// Copying through memcpy puts no alignment demand on the float arrays and avoids reading them
// through a pointer of another type.
ZEK6ADC::Lanes zek6_load(const float* at) {
  ZEK6ADC::Lanes lanes;
  std::memcpy(&lanes, at, sizeof lanes);
  return lanes;
}

void zek6_store(float* at, ZEK6ADC::Lanes lanes) { std::memcpy(at, &lanes, sizeof lanes); }

// Gathers the zero offsets of one plane, starting at channel first. The result points into the
// channel array, so the channels must already be constructed and must stay in place while a
// correction uses them.
std::vector<ZeroIO*> zek6_zeros(IOArray<AnalogInIO, ZEK6ADC::kChannels>& channels, std::size_t first) {
  std::vector<ZeroIO*> zeros;
  for (std::size_t i = first; i < first + ZEK6ADC::kPlaneChannels; ++i) zeros.push_back(&channels[i].zero_offset);
  return zeros;
}

}  // namespace

ZEK6ADC::ZEK6ADC(const VTree& tree)
    : Component(VTree()
                    .set("label", "ZEK6ADC")
                    .set("detail", "16-Bit, 256-Channel, Simultaneous Sampling ADCs")
                    .merge(tree)),
      board(zek6_owner(tree)),
      channels(VTree(this)
                   .set("name", "channel_")
                   .set("units", "pC")
                   .set("readonly", "true")
                   .set("lut_enabled/value", "false")
                   .set("raw_gain/value", "1")
                   .set("raw/label", "Raw Charge")
                   .set("raw/units", "pC")),
      integrators(member::tree(this, "integrators", "DDC232")
                      .set("integration_frequency/value", "2000")
                      .set("range/value", "range_7")),
      pin_mapping_mode(member::tree(this, "pin_mapping_mode", "Pin Mapping Mode").set("permissions", "protected")),
      running_dose_samples_count(
          member::tree(this, "running_dose_samples_count", nullptr, "Number of samples during treatment")),
      adc_unit(member::tree(this, "adc_unit", "256 Input Units", "Unit of all ADC channels")
                   .set("value", "adc_unit_nA")
                   .set("permissions", "protected")),
      adc_unit_nA(member::tree(&adc_unit, "adc_unit_nA", "nA")),
      adc_unit_pC(member::tree(&adc_unit, "adc_unit_pC", "pC")),
      calibrating(member::tree(this, "calibrating", nullptr, "If device is in calibration or zero offset")
                      .set("value", "false")
                      .set("readonly", "true")),
      integration_period(member::tree(this, "integration_period", "Integration Period",
                                      "The time between sample, as measured by the PRU")
                             .set("units", "μs")
                             .set("readonly", "true")),
      sample_frequency(member::tree(this, "sample_frequency", "Sample Frequency",
                                    "The rate that samples of data are created by averaging newly converted data.")
                           .set("units", "Hz")
                           .set("value", "1000")
                           .set("store", "config")
                           .set("permissions", "protected")),
      sample_period(member::tree(this, "sample_period", "Sample Period",
                                 "The period that samples of data are created by averaging newly converted data.")
                        .set("units", "s")
                        .set("value", "0.001")
                        .set("permissions", "protected")),
      averaging_count(member::tree(this, "averaging_count", "Averaging Samples", "Number of samples averaging")
                          .set("units", "samples")
                          .set("value", "1")
                          .set("permissions", "protected")),
      offset_correction_a(member::tree(this, "offset_correction_a", "128 Offset Correction A").set("permissions", "prescription"),
                          zek6_zeros(channels, 0)),
      offset_correction_b(member::tree(this, "offset_correction_b", "128 Offset Correction B").set("permissions", "prescription"),
                          zek6_zeros(channels, kPlaneChannels)),
      data_acquisition(member::tree(this, "data_acquisition").set("config/row_capacity/value", "20000")) {
  // Gives the coefficients defined values before the first publish below: A is 0, B is 1 and the
  // zero charge is 0.
  for (std::size_t i = 0; i < kChannels; ++i) {
    coefficientA[i].store(0.0f);
    coefficientB[i].store(1.0f);
    zeroCharge[i].store(0.0f);
  }
  {
    std::lock_guard<std::mutex> lock(coefficients_mutex_);
    publishAll();
  }
  pin_mapping_mode.default_mapping.setMapping(
      std::vector<std::int32_t>(std::begin(kZek6DefaultMapping), std::end(kZek6DefaultMapping)));
  // This table counts from zero and the default one from one, so each goes through its own entry
  // point.
  pin_mapping_mode.ut_mapping.adoptMapping(
      std::vector<std::int32_t>(std::begin(kZek6TesterMapping), std::end(kZek6TesterMapping)));
  for (AnalogInIO& channel : channels) data_acquisition.addChannel(channel);
  // The sources of these connections belong to the board and not to this node, so their
  // disconnectors are kept for the destructor.
  foreign_.push_back(
      board.pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { onSharedRAMCleared(); }));
  get(EVENT_NODE_INITIALIZED).connect([this] { initialize(); });
  setupTimers();
  // Each channel asks for its next sample time when it needs one; the inbox works it out from the
  // current time, step and averaging count, so a changed setting takes effect without
  // reconnecting.
  for (AnalogInIO& channel : channels)
    channel.setSampleClock([this] {
      return board.pruss.packet_inbox.nextSampleTime(sampleTime, sampleStep.load(std::memory_order_acquire),
                                                     averagingCount.load(std::memory_order_acquire));
    });
}

ZEK6ADC::~ZEK6ADC() {
  // The connected handlers capture this, so they have to be removed before the object goes away
  // while the board's devices may still emit.
  for (const Disconnector& disconnect : foreign_) disconnect();
}

std::uint8_t* ZEK6ADC::block() const {
  // Loaded afresh on each call and null while no shared RAM is available. Callers test the result
  // and skip their access in that case.
  std::uint8_t* shared = board.pruss.shared_ram.load(std::memory_order_acquire);
  return shared ? shared + kBlock : nullptr;
}

// ------------------------------------------------------------- coefficients

void ZEK6ADC::publishGroup(std::uint32_t group) {
  // Callers hold coefficients_mutex_, so two threads cannot publish the same group from a mixture
  // of old and new coefficients. A group is four neighbouring channels, matching the lanes used in
  // processPacket().
  terms_.publishLinear(group, rawGain.load(std::memory_order_relaxed), coefficientB, zeroCharge, coefficientA);
}

void ZEK6ADC::publishAll() {
  // Needed when rawGain changes, since the gain enters the terms of every group. The caller holds
  // coefficients_mutex_ here too.
  for (std::uint32_t g = 0; g < kGroups; ++g) publishGroup(g);
}

void ZEK6ADC::setCoefficientA(std::uint32_t channel, float value) {
  // An index past the last channel is ignored without an error.
  if (channel >= kChannels) return;
  std::lock_guard<std::mutex> lock(coefficients_mutex_);
  coefficientA[channel].store(value, std::memory_order_relaxed);
  // Republishes just the four channels that share the group: channel 10 falls in group 2, which
  // covers channels 8 to 11.
  publishGroup(channel / 4);
}

void ZEK6ADC::setCoefficientB(std::uint32_t channel, float value) {
  if (channel >= kChannels) return;
  std::lock_guard<std::mutex> lock(coefficients_mutex_);
  coefficientB[channel].store(value, std::memory_order_relaxed);
  publishGroup(channel / 4);
}

void ZEK6ADC::updateZeroCharge(std::uint32_t channel) {
  const ZeroIO& zero = channels[channel].zero_offset;
  const std::string units = zero.units.get();
  // The unit conversion and the division are done before the lock is taken, so the mutex covers no
  // more than the store and the publish.
  const float z = static_cast<float>(unit_table::convert(units, unit_table::base_unit(units), zero.value.get()));
  const double f = integrationFrequency();
  // Current divided by integrations per second is the charge of one integration, and 1e12 turns C
  // into pC. A zero of 5000 pA at 2000 Hz gives 5e-9 / 2000 * 1e12 = 2.5 pC. A frequency of zero
  // or below yields 0 instead of a division by zero.
  const float charge = f > 0 ? static_cast<float>(double(z) / f * 1e12) : 0.0f;
  std::lock_guard<std::mutex> lock(coefficients_mutex_);
  zeroCharge[channel].store(charge, std::memory_order_relaxed);
  publishGroup(channel / 4);
}

// ------------------------------------------------------------- packets

namespace {
// A per-thread depth rather than a flag, because scopes nest: honourClearRequest() opens one
// inside processPacket(), and closing it must not end the outer one.
thread_local int zek6_acquisition_depth = 0;
}  // namespace

ZEK6ADC::AcquisitionScope::AcquisitionScope() { ++zek6_acquisition_depth; }
ZEK6ADC::AcquisitionScope::~AcquisitionScope() { --zek6_acquisition_depth; }

bool ZEK6ADC::onAcquisitionThread() { return zek6_acquisition_depth > 0; }

void ZEK6ADC::clearTotals() {
  // Other threads merely leave a request; the next packet carries it out. The acquisition thread
  // thus remains the one writer of the totals, which is what lets it read them without a lock.
  if (!onAcquisitionThread()) {
    clear_requested_.store(true, std::memory_order_release);
    return;
  }
  // Dropped before the zeroing, so a request raised after this point stays set and gets its own
  // clear at the next packet.
  clear_requested_.store(false, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(totals_mutex_);
  std::fill(std::begin(runningTotals), std::end(runningTotals), 0.0f);
  sumX = Lanes{0, 0, 0, 0};
  sumY = Lanes{0, 0, 0, 0};
}

void ZEK6ADC::honourClearRequest() {
  // The exchange tests and takes the request in one step, so one request is not served twice.
  if (!clear_requested_.exchange(false, std::memory_order_acq_rel)) return;
  // Without a scope on this thread, clearTotals() would take its other branch and raise the
  // request again instead of clearing.
  AcquisitionScope scope;
  clearTotals();
}

void ZEK6ADC::snapshotTotals(Totals& into) const {
  // The lock is deferred so that it can be skipped on the acquisition thread. Elsewhere it spans
  // all three copies, and since processPacket() updates the totals and both sums under the same
  // mutex, the snapshot never mixes two packets.
  std::unique_lock<std::mutex> lock(totals_mutex_, std::defer_lock);
  // The acquisition thread is the only writer: it reads without the lock.
  if (!onAcquisitionThread()) lock.lock();
  std::copy(std::begin(runningTotals), std::end(runningTotals), into.runningTotals);
  into.sumX = sumX;
  into.sumY = sumY;
}

// A packet holds one code per channel followed by the status words. Each code becomes a charge
// that feeds the running total at once and the channel's published value when the averaging count
// is reached.
void ZEK6ADC::processPacket(const PackedIO volatile* packet) {
  AcquisitionScope scope;
  // Done before any accumulation, so the packet at hand is the first one counted in the new
  // totals.
  honourClearRequest();
  // The coefficient pointers are fetched after the refresh and used for the whole packet, so all
  // groups work from the terms picked up here.
  terms_.refresh();
  const float* scale = terms_.workingScale();
  const float* offset = terms_.workingOffset();
  const std::uint64_t time = sampleTime.load(std::memory_order_relaxed);
  ++averagingCounter;
  const std::uint32_t count = averagingCount.load(std::memory_order_relaxed);
  // With a count of 4, packets 1 to 3 just add to averageSums and the fourth publishes.
  const bool complete = averagingCounter >= count;
  // Adding a scalar to a zero vector copies it into all four lanes.
  const Lanes inverse = Lanes{} + inverseAveragingCount.load(std::memory_order_relaxed);
  const Lanes unit = Lanes{} + unitScale.load(std::memory_order_relaxed);
  const Lanes zero = {0, 0, 0, 0};
  Lanes packet_sum[2] = {zero, zero};
  // The maxima start at zero, so a plane with nothing but negative values reports 0 and not its
  // least negative one.
  Lanes packet_max[2] = {zero, zero};
  Lanes average_max[2] = {zero, zero};

  // Held over the entire loop, so a reader on another thread cannot see some groups with this
  // packet added and others without it.
  std::unique_lock<std::mutex> totals(totals_mutex_);
  for (std::size_t g = 0; g < kGroups; ++g) {
    const std::size_t i = g * 4;
    // The plane is chosen once for four channels, which relies on the plane boundary falling on a
    // multiple of four.
    const int plane = i < kPlaneChannels ? 0 : 1;
    // The packet is volatile, so its words are read one at a time instead of being copied as a
    // block.
    const Zek6Codes codes = {static_cast<std::int32_t>(packet[i]), static_cast<std::int32_t>(packet[i + 1]),
                             static_cast<std::int32_t>(packet[i + 2]), static_cast<std::int32_t>(packet[i + 3])};
    // The offset is subtracted after scaling, so it is a charge and not a code: code 1000 with
    // scale 0.01 and offset 2 gives 10 - 2 = 8.
    const Lanes value = __builtin_convertvector(codes, Lanes) * zek6_load(scale + i) - zek6_load(offset + i);
    zek6_store(lastValues + i, value);
    zek6_store(runningTotals + i, zek6_load(runningTotals + i) + value);
    const Lanes sums = zek6_load(averageSums + i) + value;
    packet_sum[plane] += value;
    packet_max[plane] = packet_max[plane] > value ? packet_max[plane] : value;
    // Until the count is reached the partial sum is saved and the channels keep the value they
    // published last.
    if (!complete) {
      zek6_store(averageSums + i, sums);
      continue;
    }
    // Sums of 10 over a count of 4 become 10 * 0.25 = 2.5 pC. averageValues keeps that charge; the
    // unit scale is applied solely to the published value, which at 2000 Hz in nA is 2.5 * 2 = 5.
    const Lanes average = sums * inverse;
    zek6_store(averageValues + i, average);
    average_max[plane] = average_max[plane] > average ? average_max[plane] : average;
    const Lanes published = average * unit;
    for (std::size_t k = 0; k < 4; ++k) channels[i + k].value.recordAt(published[k], time);
    // Cleared in the same pass, so the next packet opens a new average.
    zek6_store(averageSums + i, zero);
  }

  // The four lanes are kept apart: lane 0 collects the first channel of each group, lane 1 the
  // second, and so on. A plane's full sum is the sum of its lanes.
  sumX += packet_sum[0];
  sumY += packet_sum[1];
  // Released before the event below, so a listener on this thread may call clearTotals(), which
  // locks the same mutex.
  totals.unlock();
  maxX = zek6_lane_max(packet_max[0]);
  maxY = zek6_lane_max(packet_max[1]);
  for (std::size_t k = 0; k < kStatusWords; ++k) statusWords[k] = packet[kChannels + k];
  // Counts packets, not averages, so it advances even when nothing is published.
  running_dose_samples_count.value.set(running_dose_samples_count.value.get() + 1);
  if (complete) {
    // The averaged maxima are in place before the event goes out, so listeners read those of the
    // average just finished. The counter returns to zero after they have run.
    averageMaxLanesX_ = average_max[0];
    averageMaxLanesY_ = average_max[1];
    averageMaxX = zek6_lane_max(average_max[0]);
    averageMaxY = zek6_lane_max(average_max[1]);
    emit(EVENT_AVERAGED);
    averagingCounter = 0;
  }
  // Time advances by one step per packet instead of being read from a clock, which keeps the
  // samples evenly spaced even when several packets are handled in one poll.
  sampleTime.store(time + sampleStep.load(std::memory_order_relaxed), std::memory_order_release);
}

void ZEK6ADC::pollPackets() {
  // Zero marks a time line not yet started; the first poll anchors it to the current time in
  // nanoseconds.
  if (sampleTime.load(std::memory_order_relaxed) == 0) sampleTime.store(xtime::now_ns(), std::memory_order_release);
  // Comes before the read, so a new gain takes effect between packets and not in the middle of
  // one.
  applyIntegratorConfiguration();
  PRUPacketInbox& inbox = board.pruss.packet_inbox;
  // The setting handlers raise this flag instead of touching the averages, which belong to the
  // polling path. Waiting packets and the partial sums are discarded together, so the next average
  // starts with packets read after the restart.
  if (restartAveraging.load(std::memory_order_acquire)) {
    inbox.discardPending();
    averagingCounter = 0;
    std::fill(std::begin(averageSums), std::end(averageSums), 0.0f);
    restartAveraging.store(false, std::memory_order_release);
  }
  inbox.packet_size.value.set(kPacketWords);
  inbox.readPackets([this](const PackedIO volatile* packet) { processPacket(packet); });
}

void ZEK6ADC::applyIntegratorConfiguration() {
  // The usual case on each poll is that nothing is stale, so this returns at once. An unset flag
  // counts as not stale.
  if (integrators.configuration_stale.value.isUnset() || !integrators.configuration_stale.value.get()) return;
  if (std::uint8_t* at = block()) {
    // One store: the firmware never sees the cleared word without the new one.
    zek6_block_word<std::uint32_t>(at, kConfiguration)
        .store(integrators.configurationWord.load(), std::memory_order_release);
  }
  const std::uint16_t range = integrators.rangeIndex.load();
  // The mask keeps the table index within 0 to 7.
  const float full_scale = ddc232::kFullScaleCharge[range & 7];
  // The charge of one code is the full scale divided by 2^20 or 2^16, depending on the format. A
  // full scale of 64 pC in the 16-bit case gives 64 / 65536, or about 0.00098 pC per code.
  const float k = integrators.format.value.get() == "format_20" ? full_scale * 0x1p-20f : full_scale * 0x1p-16f;
  // Stored before publishAll(), because publishGroup() reads the gain from here.
  rawGain.store(k, std::memory_order_relaxed);
  for (AnalogInIO& channel : channels) channel.raw_gain.value.set(double(k));
  {
    std::lock_guard<std::mutex> lock(coefficients_mutex_);
    publishAll();
  }
  const unsigned n = integrators.selectedRange();
  // Switches each zero offset to the value held for the selected range. The coefficient lock has
  // been released by now, since a changed zero runs updateZeroCharge(), which takes it again.
  for (AnalogInIO& channel : channels) channel.zero_offset.value_array.setIndex(n);
  integrators.configuration_stale.value.set(false);
}

// ------------------------------------------------------------- the converters

void ZEK6ADC::checkIntegrators() {
  std::uint8_t* at = block();
  if (!at) return;
  // The sequence is loaded with acquire ahead of the words it announces, so the words read
  // afterwards are at least as recent as that sequence.
  const std::uint32_t sequence = zek6_block_word<std::uint32_t>(at, kReadbackSequence).load(std::memory_order_acquire);
  // An unchanged number means the eight words were checked before, so they are not compared again.
  if (sequence != readbackSequence) {
    readbackSequence = sequence;
    for (std::uint32_t n = 0; n < 8; ++n) {
      const std::uint32_t word = zek6_block_word<std::uint32_t>(at, kReadback + 4 * n).load(std::memory_order_acquire);
      integrators.checkReadback(static_cast<std::uint16_t>(word & 0xFFFFu));
    }
  }
  const std::uint32_t cycles = zek6_block_word<std::uint32_t>(at, kPeriod).load(std::memory_order_acquire);
  // Each counted cycle stands for 0.005 μs, so 100000 cycles show as 500 μs, the period of a 2000
  // Hz integration.
  integration_period.value.set(cycles * 0.005);
}

void ZEK6ADC::writeChannelMap() {
  std::uint8_t* at = block();
  if (!at) return;
  for (std::uint32_t i = 0; i < kChannels; ++i) {
    std::int32_t input = pin_mapping_mode.mapIndex(i);
    // Accepted mappings are whole permutations; anything else reads its own input.
    if (input < 0 || input >= std::int32_t(kChannels)) input = std::int32_t(i);
    // Entries lie four bytes apart but are 16 bits wide, so channel index 3 is written at byte 12
    // of the map and the other half of its slot is left as it was.
    zek6_block_word<std::uint16_t>(at, kChannelMap + 4 * i).store(static_cast<std::uint16_t>(input),
                                                                  std::memory_order_release);
  }
}

void ZEK6ADC::writeConversionTimer() {
  // The timer runs at half the integration rate because the DDC232 integrates on both levels of
  // its conversion signal: 2000 integrations per second need a 1000 Hz square wave.
  board.timer_5.setFrequency(integrationFrequency() * 0.5);
  if (std::uint8_t* at = block()) {
    // Copied after setFrequency(), so that the block receives the register values belonging to the
    // new frequency.
    zek6_block_word<std::uint32_t>(at, kTimerControl).store(board.timer_5.controlValue(), std::memory_order_release);
    zek6_block_word<std::uint32_t>(at, kTimerLoad).store(board.timer_5.loadValue(), std::memory_order_release);
  }
}

void ZEK6ADC::onSharedRAMCleared() {
  if (std::uint8_t* at = block()) {
    // The clear wiped what had been written before, so the timer values are put back. The timer
    // itself was not touched and needs no new frequency.
    zek6_block_word<std::uint32_t>(at, kTimerControl).store(board.timer_5.controlValue(), std::memory_order_release);
    zek6_block_word<std::uint32_t>(at, kTimerLoad).store(board.timer_5.loadValue(), std::memory_order_release);
    zek6_block_word<std::uint32_t>(at, kReadbackSequence).store(0, std::memory_order_release);
    zek6_block_word<std::uint16_t>(at, kConfiguration).store(0xFFFF, std::memory_order_release);
    // Must match the zero just written to the block. If an older number stayed here,
    // checkIntegrators() would take the difference for a new readback and check words the firmware
    // had not filled.
    readbackSequence = 0;
  }
  writeChannelMap();
}

void ZEK6ADC::setupTimers() {
  // The timers belong to the board, so these connections go into foreign_. The frequencies are set
  // when a timer reports ready, using whatever the settings hold at that moment.
  foreign_.push_back(board.timer_4.get(TimerModule::EVENT_READY).connect([this] {
    board.timer_4.setFrequency(integrators.clock_frequency.value.get());
  }));
  foreign_.push_back(board.timer_5.get(TimerModule::EVENT_READY).connect([this] { writeConversionTimer(); }));
}

void ZEK6ADC::setupIntegrators() {
  integrators.clock_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] {
    board.timer_4.setFrequency(integrators.clock_frequency.value.get());
  });
  integrators.integration_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { writeConversionTimer(); });
  // Pulses the reset line low for 10 ms and then high. A write is skipped when the line already
  // has the wanted level, while an unset command counts as needing one. The configuration follows
  // after the release, so it is not overtaken by the reset.
  GPIOModule::Channel& reset = board.resetLine();
  if (reset.command.value.isUnset() || reset.command.value.get()) reset.command.value.set(false);
  xtime::sleep_ms(10);
  if (reset.command.value.isUnset() || !reset.command.value.get()) reset.command.value.set(true);
  integrators.updateConfiguration();
}

// ------------------------------------------------------------- settings

void ZEK6ADC::updateUnitScale() {
  const double f = integrationFrequency();
  if (adc_unit.isSelected(adc_unit_nA)) {
    // A charge of 1 pC per integration at f Hz is f pA, or f * 0.001 nA: at 2000 Hz, 1 pC reads as
    // 2 nA. In pC the value passes through unchanged.
    unitScale.store(static_cast<float>(f * 0.001), std::memory_order_relaxed);
  } else if (adc_unit.isSelected(adc_unit_pC)) {
    unitScale.store(1.0f, std::memory_order_relaxed);
  }
  const std::string label = adc_unit.getSelectedLabel();
  const double period = f > 0 ? 1.0 / f : 0.0;
  for (AnalogInIO& channel : channels) {
    if (channel.units.get() != label) channel.units.set(label);
    channel.zero_offset.sample_period.value.set(period);
  }
}

void ZEK6ADC::updateAveraging() {
  const double f = integrationFrequency();
  const double s = sample_frequency.value.get();
  std::uint32_t count = 1;
  // The ratio is cut down to a whole number and kept at 1 or more. Integrating at 2000 Hz and
  // sampling at 300 Hz gives 6, so values actually appear about 333 times a second.
  if (s > 0) count = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(f / s));
  averagingCount.store(count, std::memory_order_relaxed);
  inverseAveragingCount.store(1.0f / float(count), std::memory_order_relaxed);
  averaging_count.value.set(count);
  // Sums gathered under the old count would be wrong when multiplied by the new inverse, so the
  // average starts over.
  restartAveraging.store(true, std::memory_order_release);
}

void ZEK6ADC::onIntegrationFrequencyChanged() {
  const double f = integrationFrequency();
  const double bounded = f < 1.0 ? 1.0 : std::min(f, integrators.frequency_maximum.value.get());
  // Writing the bounded value triggers this handler again, and that second call, now within the
  // limits, does the work below. Hence the early return.
  if (bounded != f) {
    integrators.integration_frequency.value.set(bounded);
    return;
  }
  // The step is in nanoseconds: 2000 Hz gives 500000.
  sampleStep.store(static_cast<std::uint64_t>(1e9 / bounded), std::memory_order_relaxed);
  // Sampling cannot be faster than integrating, so a higher sample frequency is pulled down along
  // with it.
  if (sample_frequency.value.get() > bounded) sample_frequency.value.set(bounded);
  updateUnitScale();
  updateAveraging();
  // The zero is entered as a current, and its charge per integration depends on the frequency, so
  // each channel's term has to be recomputed.
  for (std::uint32_t i = 0; i < kChannels; ++i) updateZeroCharge(i);
  restartAveraging.store(true, std::memory_order_release);
}

void ZEK6ADC::onSampleFrequencyChanged() {
  const double f = integrationFrequency();
  if (sample_frequency.value.get() > f) {
    // As with the integration frequency, the corrected value triggers this handler again, and that
    // call finishes the job. A limit of 1500.7 Hz becomes 1500.
    sample_frequency.value.set(std::trunc(f));
    return;
  }
  const double s = sample_frequency.value.get();
  sample_period.value.set(s > 0 ? 1.0 / s : 0.0);
  updateAveraging();
  restartAveraging.store(true, std::memory_order_release);
}

void ZEK6ADC::updateCalibrating() {
  // The two planes can collect independently; the device counts as calibrating while either of
  // them does.
  calibrating.value.set(offset_correction_a.collecting.isTrue() || offset_correction_b.collecting.isTrue());
}

void ZEK6ADC::selectCalibrationUnit() {
  // Zeros are collected in pC, and the end of a calibration selects nA whatever unit was in use
  // before. The average restarts so that it does not straddle the switch.
  const char* target = calibrating.isTrue() ? "adc_unit_pC" : "adc_unit_nA";
  if (adc_unit.value.get() != target) adc_unit.value.set(target);
  restartAveraging.store(true, std::memory_order_release);
}

void ZEK6ADC::initialize() {
  if (adc_unit.value.get() != "adc_unit_nA") adc_unit.value.set("adc_unit_nA");
  // Called directly because the unit's change handler is connected further down, so setting the
  // unit above does not reach it.
  updateUnitScale();
  for (std::uint32_t i = 0; i < kChannels; ++i) {
    AnalogInIO& channel = channels[i];
    // Numbering starts again at 1 in the second plane, so its first channel is Channel Y 1.
    channel.label.set(i < kPlaneChannels ? "Channel X " + std::to_string(i + 1)
                                         : "Channel Y " + std::to_string(i - kPlaneChannels + 1));
    channel.format.set("+.3f");
    channel.raw.units.set("pC");
    ZeroIO& zero = channel.zero_offset;
    zero.setObservedIO(&channel);
    zero.setRangeCount(ddc232::kRangeCount);
    zero.label.set(channel.getLabel());
    zero.units.set("pA");
    // The channel's own zeroing buttons are hidden, as the two offset corrections handle a whole
    // plane at a time.
    for (ButtonIO* button : {&zero.sequence.start_button, &zero.sequence.stop_button, &zero.sequence.reset_button,
                             &zero.sequence.universal_button, &zero.clear_button})
      button->hidden.set(true);
    channel.integrator.units.set("C");
    zero.value.get(EVENT_VALUE_CHANGED).connect([this, i] { updateZeroCharge(i); });
    // The connection reports later changes, so the value already present is applied once by hand.
    updateZeroCharge(i);
  }
  // The select announces every new mapping: another mode, or a new upload of the mode in use.
  pin_mapping_mode.get(PinMappingSelectIO::kMappingChanged).connect([this] { writeChannelMap(); });
  offset_correction_a.collecting.value.get(EVENT_VALUE_CHANGED).connect([this] { updateCalibrating(); });
  offset_correction_b.collecting.value.get(EVENT_VALUE_CHANGED).connect([this] { updateCalibrating(); });
  integrators.integration_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { onIntegrationFrequencyChanged(); });
  sample_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { onSampleFrequencyChanged(); });
  adc_unit.value.get(EVENT_VALUE_CHANGED).connect([this] { updateUnitScale(); });
  const double s = sample_frequency.value.get();
  sample_period.value.set(s > 0 ? 1.0 / s : 0.0);
  updateAveraging();
  calibrating.value.get(EVENT_VALUE_CHANGED).connect([this] { selectCalibrationUnit(); });
  // The lower bound of 1 Hz keeps the division finite if the frequency is still zero.
  sampleStep.store(static_cast<std::uint64_t>(1e9 / std::max(1.0, integrationFrequency())), std::memory_order_relaxed);
  auto follow_period = [this] {
    const double period = sample_period.value.get();
    for (AnalogInIO& channel : channels) channel.sample_period.value.set(period);
    data_acquisition.sample_period.value.set(static_cast<float>(period));
  };
  // Run once for the current period and then on each change, so the channels and the recorder
  // share the same period from the start.
  follow_period();
  sample_period.value.get(EVENT_VALUE_CHANGED).connect(follow_period);
  // Both routines are added after the scales, averaging count and sample step they depend on have
  // been set.
  addRoutine(50, [this] { checkIntegrators(); }, 5);
  addRoutine(1, [this] { pollPackets(); }, 255);
  setupIntegrators();
}

// ------------------------------------------------------------- pages

HTML& ZEK6ADC::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps justify-center");
  for (std::size_t n = 0; n < kChannels; ++n) {
    HTML& fieldset = column.addColumn("gaps justify-center").addFieldset("", "Channel " + std::to_string(n + 1));
    fieldset.addPreviews(HTML::NodeClasses{{&channels[n].raw, "bp5-inline compact"},
                                           {&channels[n], "bp5-inline compact"}});
  }
  return element;
}

HTML& ZEK6ADC::renderChannelMap(HTML& element) const {
  HTML& column = element.addColumn("gaps");
  column.addClass("scroll");
  column.setAttribute("style", "max-height: 16rem; gap: 2px;");
  for (std::size_t k = 0; k < kChannels / 4; ++k) {
    HTML& row = column.addRow("align-center justify-between grow-1");
    row.setAttribute("style", "gap: 2px;");
    // Each row takes four channels 64 apart, so the grid reads downwards in four columns: the
    // first row shows 1, 65, 129 and 193.
    for (std::size_t channel : {k, k + 64, k + 128, k + 192}) {
      HTML& cell = row.addRow("align-center");
      cell.addLabel("", std::to_string(channel + 1));
      channels[channel].renderInputHTML(cell).addClass("x-compact").setAttribute("small", "true");
    }
  }
  HTML& section = element.addSection("", "Channel Map File", "exchange");
  pin_mapping_mode.renderFormGroupHTML(section, "Select Map").addClass("bp5-inline compact");
  return element;
}

HTML& ZEK6ADC::renderPlot(HTML& element) const {
  // Replaces the caller's element with a new figure, so anything set on it earlier is lost and the
  // attributes have to follow this line.
  element = HTML("figure");
  element.addClass("column grow-1");
  element.setAttribute("visualization-mode", "bars");
  element.setAttribute("right-axis-label-visible", true);
  element.setAttribute("right-axis-domain-mode", "fixed_soft");
  element.setAttribute("right-axis-domain-min", -0.1);
  element.setAttribute("right-axis-domain-max", 0.1);
  element.setAttribute("right-axis-padding", 60);
  element.setAttribute("right-axis-label-text", "Current Input");
  element.setAttribute("left-axis-visible", false);
  element.setAttribute("grid-visible-y", true);
  element.setAttribute("bottom-axis-label-visible", true);
  element.setAttribute("bottom-axis-label-text", "Channel Number");
  element.setAttribute("bottom-axis-spacing", 0);
  return element;
}

HTML& ZEK6ADC::renderSeriesConfiguration(HTML& element) const {
  HTML& details = element.addChild("details");
  HTML& summary = details.addChild("summary");
  summary.addClass("row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  summary.addIcon("series-configuration");
  summary.addLabel("bp5-label grow-1", "256 Input");
  summary.addLabel("bp5-label", "Integration");
  // The two frequencies sit in the summary and so stay visible while the details are folded; the
  // unit selector below appears when they are opened.
  integrators.integration_frequency.renderInputHTML(summary).addClass("x-compact");
  summary.addLabel("bp5-label", "Sampling");
  sample_frequency.renderInputHTML(summary, true).addClass("x-compact");
  adc_unit.renderPreviewHTML(details).addClass("bp5-inline compact");
  return element;
}
