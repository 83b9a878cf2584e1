/*
 * Turns simulated input currents into the packets of integrated charge that a PRU program would
 * deliver. start() finds the shared RAM and opens the inbox, and tick() then reads the
 * configuration word, works out the conversion rate from the timer registers in the block and
 * calls convert() for each period that has passed. phase_ns_ carries the unused part of a period
 * from tick to tick, and loaded_ carries the configuration to convert(). Without shared RAM a tick
 * does nothing.
 */
#include "sim/Ev370Firmware.h"

#include <algorithm>
#include <cmath>

#include "sim/DmTimer.h"
#include "sim/Machine.h"
#include "sim/ProfileSource.h"

namespace sim {

namespace {

FirmwareRegistration<Ev370Firmware> ev370_firmware_registration("ev370_micro_pru0");

template <typename T>
std::atomic_ref<T> ev370_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

constexpr double kEv370FullScale[8] = {12, 50, 100, 150, 200, 250, 300, 350};

}  // namespace

Ev370Firmware::Ev370Firmware() {
  // Gains start at 1, so inputs pass unchanged until a test or a caller sets a factor.
  for (auto& gain : input_gain_) gain.store(1.0);
}

void Ev370Firmware::setInputGain(unsigned input, double factor) {
  if (input < ev370::kInputs) input_gain_[input].store(factor);
}

void Ev370Firmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  shared_ = machine_ ? machine_->memory().host(site.subsystem + pru::kSharedRamOffset, 0x3000) : nullptr;
  // The old inbox goes first, so that a restart without shared memory leaves none behind.
  inbox_.reset();
  if (shared_) inbox_ = std::make_unique<InboxWriter>(machine_->memory(), shared_ + pru::kInboxControl, ev370::kInputs);
  timer_clock_hz_ = machine_ ? machine_->profile().timer_clock_hz : 0;
  phase_ns_ = 0;
}

void Ev370Firmware::stop() { inbox_.reset(); }

double Ev370Firmware::conversionRate() const {
  if (!shared_) return 0;
  std::uint8_t* block = shared_ + ev370::kBlock;
  const std::uint32_t tclr = ev370_word<std::uint32_t>(block, ev370::kTimerControl).load(std::memory_order_acquire);
  const std::uint32_t tldr = ev370_word<std::uint32_t>(block, ev370::kTimerLoad).load(std::memory_order_acquire);
  return DmTimer::outputFrequencyOf(tclr, tldr, timer_clock_hz_);
}

// Charge is current times period, scaled to picocoulombs and then to codes. With 16 bits and range
// 0 (12 pC), 1 nA over 1 ms is 1 pC, or 65535 / 12 = 5461 codes after rounding.
void Ev370Firmware::convert(std::uint64_t at_ns, double period_s) {
  const std::uint32_t word = loaded_.load(std::memory_order_relaxed);
  // Bit 8 of the configuration selects the wide code, and bits 9 to 11 index the full-scale table.
  const bool wide = (word & 0x0100u) != 0;
  const double full_code = wide ? 1048575.0 : 65535.0;
  const double upper = wide ? 2.0 * 0xFEFFF : 2.0 * 0xFEFF;
  const double lower = wide ? -8192.0 : -512.0;
  const double codes_per_pc = full_code / kEv370FullScale[(word >> 9) & 7];
  sample_plane(machine_->analog(), ev370::kSource, at_ns, currents_.data(), ev370::kInputs);
  std::uint32_t packet[ev370::kInputs];
  for (std::uint32_t k = 0; k < ev370::kInputs; ++k) {
    const double gain = input_gain_[k].load(std::memory_order_relaxed);
    const double code = std::round(currents_[k] * gain * period_s * 1e12 * codes_per_pc);
    // A code that is not finite becomes 0 before the clamp. Negative codes go through a signed
    // cast, so the packet holds them in two's complement.
    packet[k] = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp(std::isfinite(code) ? code : 0.0, lower, upper)));
  }
  packets_.fetch_add(1, std::memory_order_acq_rel);
  if (inbox_) inbox_->write(packet);
}

void Ev370Firmware::tick(std::uint64_t dt_ns) {
  if (!shared_ || !machine_) return;
  std::uint8_t* block = shared_ + ev370::kBlock;
  const std::uint32_t word = ev370_word<std::uint32_t>(block, ev370::kConfiguration).load(std::memory_order_acquire);
  // A word whose low 16 bits are all ones is not taken as a configuration; the one loaded before
  // stays in force.
  if ((word & 0xFFFFu) != 0xFFFFu) loaded_.store(word, std::memory_order_release);
  const double rate = conversionRate();
  // Written as a negation so that a rate that is not a number also counts as stopped. The phase is
  // dropped, so a restarted timer begins with a whole period.
  if (!(rate > 0)) {
    phase_ns_ = 0;
    ev370_word<std::uint32_t>(block, ev370::kPeriod).store(0, std::memory_order_release);
    return;
  }
  const double period_ns = 1e9 / rate;
  // The period is published in steps of 5 ns: 1 ms is written as 200000.
  ev370_word<std::uint32_t>(block, ev370::kPeriod)
      .store(static_cast<std::uint32_t>(std::lround(period_ns / 5.0)), std::memory_order_release);
  phase_ns_ += double(dt_ns);
  const std::uint64_t now = machine_->tickNs();
  unsigned emitted = 0;
  while (phase_ns_ >= period_ns && emitted < kMaxPacketsPerTick) {
    phase_ns_ -= period_ns;
    // What is left of the phase is how long ago this conversion ended. At 4 kHz a 1 ms tick gives
    // four, 750, 500, 250 and 0 microseconds before now.
    const double behind = phase_ns_;
    convert(now > behind ? now - static_cast<std::uint64_t>(behind) : 0, period_ns * 1e-9);
    ++emitted;
  }
  // When the packet limit ends the loop early, the periods left over are dropped and just the
  // fraction is kept, so no backlog builds up.
  if (phase_ns_ >= period_ns) phase_ns_ = std::fmod(phase_ns_, period_ns);
}

}  // namespace sim
