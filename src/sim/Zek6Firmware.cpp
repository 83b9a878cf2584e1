/*
 * Simulates a charge integrating front end: currents become integer codes, sent in packets at a
 * rate taken from timer registers in shared memory. Each tick with memory attached first takes
 * over a pending configuration word, then works out the rate, and then integrates for the periods
 * that have come due. A full inbox delays integration until the backlog grows past its limit.
 * Faults set from outside alter the configuration readback alone, while input gains alter the
 * measured charge; both are atomics, so they can be set while ticks run.
 */
#include "sim/Zek6Firmware.h"

#include <algorithm>
#include <cmath>

#include "sim/Detector.h"
#include "sim/DmTimer.h"
#include "sim/Machine.h"
#include "sim/ProfileSource.h"
#include "sim/SessionStatusRecord.h"

namespace sim {

namespace {

FirmwareRegistration<Zek6Firmware> zek6_firmware_registration("zek6_pru1");

template <typename T>
std::atomic_ref<T> zek6_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

}  // namespace

// A range fault of -1 means no fault, since 0 is a valid range; a gain of 1.0 leaves the current
// unchanged.
Zek6Firmware::Zek6Firmware() {
  for (auto& fault : range_fault_) fault.store(-1);
  for (auto& gain : input_gain_) gain.store(1.0);
}

Zek6Firmware::~Zek6Firmware() = default;

void Zek6Firmware::setInputGain(unsigned input, double factor) {
  if (input < zek6::kChannels) input_gain_[input].store(factor);
}

// Memory, inbox, phase and session are set up afresh, but faults, gains, the loaded word and the
// packet count are not touched here and survive a restart.
void Zek6Firmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  shared_ = machine_ ? machine_->memory().host(site.subsystem + pru::kSharedRamOffset, 0x3000) : nullptr;
  inbox_.reset();
  if (shared_)
    inbox_ = std::make_unique<InboxWriter>(machine_->memory(), shared_ + pru::kInboxControl, zek6::kPacketWords);
  timer_clock_hz_ = machine_ ? machine_->profile().timer_clock_hz : 0;
  phase_ns_ = 0;
  session_.reset();
  if (machine_)
    session_ = std::make_unique<SessionStatusRecord>(
        machine_->memory().host(site.subsystem + SessionStatusRecord::kOffset, SessionStatusRecord::kBytes));
}

// Only the inbox goes; tick() and integrate() test it before use, so a later tick writes no
// packet.
void Zek6Firmware::stop() {
  inbox_.reset();
}

// Negative values clear the fault; others keep their low three bits, so 9 acts as range 1.
void Zek6Firmware::setRangeFault(unsigned converter, int range) {
  if (converter < zek6::kConverters) range_fault_[converter].store(range < 0 ? -1 : range & 7);
}

void Zek6Firmware::setFormatFault(unsigned converter, bool flipped) {
  if (converter < zek6::kConverters) format_fault_[converter].store(flipped);
}

// The registers are read afresh each time, so a timer change acts from the next tick. One output
// cycle of the timer counts as two integrations.
double Zek6Firmware::integrationRate() const {
  if (!shared_) return 0;
  std::uint8_t* block = shared_ + zek6::kBlock;
  const std::uint32_t tclr = zek6_word<std::uint32_t>(block, zek6::kTimerControl).load(std::memory_order_acquire);
  const std::uint32_t tldr = zek6_word<std::uint32_t>(block, zek6::kTimerLoad).load(std::memory_order_acquire);
  return 2.0 * DmTimer::outputFrequencyOf(tclr, tldr, timer_clock_hz_);
}

// The slot works as a one-word mailbox: the word is taken by swapping in the empty marker. Faults
// are applied to the readbacks while loaded_ keeps the word as written. For example, word 0x0300
// with range fault 5 and a flipped format reads back as 0x0A00, and as 0x10A00 for converter 1.
void Zek6Firmware::loadConfiguration() {
  std::uint8_t* block = shared_ + zek6::kBlock;
  auto slot = zek6_word<std::uint32_t>(block, zek6::kConfiguration);
  std::uint32_t seen = slot.load(std::memory_order_acquire);
  if ((seen & 0xFFFFu) == zek6::kNothingToLoad) return;
  // Taken only if the program did not write again meanwhile; else next tick.
  if (!slot.compare_exchange_strong(seen, zek6::kNothingToLoad, std::memory_order_acq_rel)) return;
  const auto word = static_cast<std::uint16_t>(seen & 0xFFFFu);
  loaded_.store(word, std::memory_order_release);
  for (unsigned n = 0; n < zek6::kConverters; ++n) {
    std::uint32_t readback = word;
    if (int range = range_fault_[n].load(); range >= 0) readback = (readback & ~0x0E00u) | (unsigned(range) << 9);
    if (format_fault_[n].load()) readback ^= 0x0100u;
    // The converter's number in the high half: only the low half is the register.
    zek6_word<std::uint32_t>(block, zek6::kReadback + 4 * n).store(readback | (n << 16), std::memory_order_release);
  }
  // Raised after the readbacks are stored, so a reader that sees the new number also finds the new
  // words.
  zek6_word<std::uint32_t>(block, zek6::kReadbackSequence).fetch_add(1, std::memory_order_acq_rel);
}

void Zek6Firmware::integrate(std::uint64_t at_ns, double period_s) {
  std::uint8_t* block = shared_ + zek6::kBlock;
  const std::uint16_t word = loaded_.load(std::memory_order_relaxed);
  const unsigned bits = (word & 0x0100u) ? 20 : 16;
  // Bits 9 to 11 choose the full scale. If that is 100 pC at 16 bits, 1 nA over 1 ms is 1 pC, or
  // 655.36 codes, rounded to 655.
  const double codes_per_pc = std::ldexp(1.0, int(bits)) / zek6::kFullScale[(word >> 9) & 7];
  const double top = std::ldexp(1.0, int(bits));
  const AnalogWorld& world = machine_->analog();
  sample_plane(world, zek6::kSourceX, at_ns, currents_.data(), zek6::kPlaneInputs);
  sample_plane(world, zek6::kSourceY, at_ns, currents_.data() + zek6::kPlaneInputs, zek6::kPlaneInputs);
  // The detector works on the sampled currents, so it must come after both planes and before the
  // codes are computed.
  if (auto detector = machine_->detector(zek6::kDetector))
    detector->addCurrents(at_ns, period_s, currents_.data(), zek6::kChannels);
  for (std::uint32_t input = 0; input < zek6::kChannels; ++input) {
    const double charge_pc = currents_[input] * input_gain_[input].load(std::memory_order_relaxed) * period_s * 1e12;
    const double code = std::round(charge_pc * codes_per_pc);
    // Non-finite results become 0 and the rest are clamped, at 16 bits to -65536..65535, because
    // casting a value outside the integer's range is undefined.
    codes_[input] = static_cast<std::int32_t>(std::clamp(std::isfinite(code) ? code : 0.0, -top, top - 1));
  }
  std::array<std::uint32_t, zek6::kPacketWords> packet{};
  for (std::uint32_t i = 0; i < zek6::kChannels; ++i) {
    // The map says which input each packet position carries; a number beyond the inputs gives 0
    // instead of reading past codes_.
    const std::uint16_t input = zek6_word<std::uint16_t>(block, zek6::kChannelMap + 4 * i).load(std::memory_order_acquire);
    packet[i] = input < zek6::kChannels ? static_cast<std::uint32_t>(codes_[input]) : 0u;
    zek6_word<std::uint32_t>(block, zek6::kChannelRecords + zek6::kRecordSize * i).store(packet[i], std::memory_order_relaxed);
  }
  packet[zek6::kChannels] = packets_.fetch_add(1, std::memory_order_acq_rel) + 1;
  SessionStatusRecord::Words status;
  // A waiting status overwrites the packet count just stored. The count still advances, so packets
  // around a status one may carry 7 and 9.
  if (session_ && session_->take(status))
    for (std::uint32_t k = 0; k < zek6::kStatusWords; ++k) packet[zek6::kChannels + k] = status[k];
  if (inbox_) inbox_->write(packet.data());
}

void Zek6Firmware::tick(std::uint64_t dt_ns) {
  if (!shared_ || !machine_) return;
  loadConfiguration();
  const double rate = integrationRate();
  std::uint8_t* block = shared_ + zek6::kBlock;
  // Written this way the test also catches NaN. Clearing the phase makes a restarted timer wait a
  // full period before its first packet.
  if (!(rate > 0)) {
    phase_ns_ = 0;
    zek6_word<std::uint32_t>(block, zek6::kPeriod).store(0, std::memory_order_release);
    return;
  }
  const double period_ns = 1e9 / rate;
  // Published in units of 5 ns: a period of 10000 ns is stored as 2000.
  zek6_word<std::uint32_t>(block, zek6::kPeriod).store(static_cast<std::uint32_t>(std::lround(period_ns / 5.0)),
                                                      std::memory_order_release);
  phase_ns_ += double(dt_ns);
  const std::uint64_t now = machine_->tickNs();
  unsigned emitted = 0;
  while (phase_ns_ >= period_ns && emitted < kMaxPacketsPerTick) {
    // A full ring waits for the program, within the backlog kept.
    if (inbox_ && inbox_->full() && phase_ns_ <= kMaxBacklogNs) break;
    phase_ns_ -= period_ns;
    const double behind = phase_ns_;
    // The time left in the phase is the age of this integration; the test keeps the unsigned
    // subtraction from wrapping near time zero.
    integrate(now > behind ? now - static_cast<std::uint64_t>(behind) : 0, period_ns * 1e-9);
    ++emitted;
  }
  // The periods still due come in the next ticks; a clock further ahead
  // than the backlog kept (a sim thread stopped for long) queues no more.
  if (phase_ns_ > kMaxBacklogNs) phase_ns_ = kMaxBacklogNs + std::fmod(phase_ns_, period_ns);
}

}  // namespace sim
