/*
 * Passes the latest unit time-out of two PWM subsystems on to shared RAM, one channel for each.
 * The tick compares the time-out's number with the last one published and, if it differs, writes
 * the edges and ticks and then advances the channel's sequence word. A channel whose subsystem is
 * not found is skipped.
 */
#include "sim/Nj5Firmware.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "sim/PwmSubsystem.h"

namespace sim {

namespace {

FirmwareRegistration<Nj5Firmware> nj5_firmware_registration("nj5_pru0");

std::atomic_ref<std::uint32_t> word(std::uint8_t* shared, std::uint32_t offset) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + offset));
}

}  // namespace

void Nj5Firmware::start(const FirmwareSite& site) {
  shared_ = site.machine ? site.machine->memory().host(site.subsystem + pru::kSharedRamOffset, 0x3000) : nullptr;
  const char* const names[2] = {"pwmss0", "pwmss2"};
  for (unsigned i = 0; i < 2; ++i) {
    eqep_[i] = site.machine ? site.machine->memory().model<PwmSubsystem>(names[i]) : nullptr;
    // Only time-outs from now on are new.
    published_[i] = eqep_[i] ? eqep_[i]->lastUnitTimeout().number : 0;
  }
}

void Nj5Firmware::tick(std::uint64_t) {
  if (!shared_) return;
  for (unsigned i = 0; i < 2; ++i) {
    if (!eqep_[i]) continue;
    const PwmSubsystem::UnitTimeout timeout = eqep_[i]->lastUnitTimeout();
    // Several time-outs between two ticks give one update: from number 5 to 8, only the last is
    // published and the sequence grows by 1.
    if (timeout.number == published_[i]) continue;
    published_[i] = timeout.number;
    const std::uint32_t base = nj5::kBlock + i * nj5::kChannelStride;
    word(shared_, base + nj5::kCount).store(timeout.edges, std::memory_order_relaxed);
    word(shared_, base + nj5::kTime).store(timeout.ticks, std::memory_order_relaxed);
    auto sequence = word(shared_, base + nj5::kSequence);
    // The release store comes last, so a reader that acquires the new sequence also sees this
    // count and time.
    sequence.store(sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
}

// Gives the earliest coming time-out, but not a time before now; without subsystems it is the
// largest value.
std::uint64_t Nj5Firmware::idleUntilNs(std::uint64_t now_ns) const {
  std::uint64_t until = std::numeric_limits<std::uint64_t>::max();
  for (PwmSubsystem* eqep : eqep_)
    if (eqep) until = std::min(until, eqep->nextUnitTimeoutNs());
  return std::max(until, now_ns);
}

}  // namespace sim
