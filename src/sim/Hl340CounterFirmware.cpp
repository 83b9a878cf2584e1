#include "sim/Hl340CounterFirmware.h"

#include <algorithm>
#include <cmath>

#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "sim/PruSubsystem.h"
#include "sim/PwmSubsystem.h"

namespace sim {

namespace {

FirmwareRegistration<Hl340CounterFirmware> hl340_counter_registration(hl340::kCounterImage);

const bool hl340_pru1_registered = [] {
  register_minimal_firmware(hl340::kPru1Image);
  return true;
}();

std::atomic_ref<std::uint32_t> hl340_word(std::uint8_t* shared, std::uint32_t offset) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + offset));
}

std::atomic_ref<std::uint8_t> hl340_byte(std::uint8_t* shared, std::uint32_t offset) {
  return std::atomic_ref<std::uint8_t>(shared[offset]);
}

}  // namespace

void Hl340CounterFirmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  shared_ = machine_ ? machine_->memory().host(site.subsystem + pru::kSharedRamOffset, 0x3000) : nullptr;
  fraction_ = 0;
  withheld_ = 0;
  if (!shared_) return;
  last_first_ = hl340_word(shared_, hl340::kFirstCount).load();
  hl340_byte(shared_, hl340::kCable).store(cable_.load(std::memory_order_relaxed) ? 1 : 0);
  // The console's eQEP input is wired to the same pulse train. Its pulses
  // are counted here, after the firmware's counts of the same tick: counted
  // on the register tick, before the firmware's, a tick that comes late
  // (a loaded host) showed the console an eQEP that ran ahead of a firmware
  // that had not stopped, which the console takes for a stopped counter.
  eqep_ = machine_->memory().model<PwmSubsystem>("pwmss0");
  if (eqep_) eqep_->setPulseSource("");
}

void Hl340CounterFirmware::setSecondCountLag(std::uint32_t pulses) {
  lag_.store(pulses, std::memory_order_relaxed);
  lag_restart_.store(true, std::memory_order_relaxed);
}

void Hl340CounterFirmware::startCountsAt(std::uint32_t value) {
  preset_value_.store(value, std::memory_order_relaxed);
  preset_pending_.store(true, std::memory_order_release);
}

std::uint64_t Hl340CounterFirmware::pulses(std::uint64_t dt_ns) {
  const double rate = machine_->analog().input(hl340::kPulseSource);
  if (!(rate > 0) || dt_ns == 0) return 0;
  fraction_ += rate * double(dt_ns) / 1e9;
  const double whole = std::floor(fraction_);
  fraction_ -= whole;
  return static_cast<std::uint64_t>(whole);
}

void Hl340CounterFirmware::tick(std::uint64_t dt_ns) {
  if (!shared_) return;
  auto first = hl340_word(shared_, hl340::kFirstCount);
  auto second = hl340_word(shared_, hl340::kSecondCount);
  auto new_sample = hl340_byte(shared_, hl340::kNewSample);
  hl340_byte(shared_, hl340::kCable).store(cable_.load(std::memory_order_relaxed) ? 1 : 0);
  if (lag_restart_.exchange(false, std::memory_order_relaxed)) withheld_ = 0;
  if (preset_pending_.exchange(false, std::memory_order_acquire)) {
    const std::uint32_t value = preset_value_.load(std::memory_order_relaxed);
    first.store(value);
    second.store(value);
    last_first_ = value;
    withheld_ = 0;
    new_sample.store(1);
  }
  // A first count that is not as this model left it was zeroed by the
  // program: the lag starts again with the new session.
  if (first.load() != last_first_) withheld_ = 0;
  const std::uint64_t beam = pulses(dt_ns);
  std::uint64_t counted = beam;
  if (!counting_.load(std::memory_order_relaxed)) counted = 0;
  if (counted == 0) {
    last_first_ = first.load();
    if (eqep_ && beam) eqep_->addPulses(static_cast<std::uint32_t>(beam));
    return;
  }
  const auto added = static_cast<std::uint32_t>(counted);
  last_first_ = first.fetch_add(added) + added;
  if (!frozen_.load(std::memory_order_relaxed)) {
    std::uint64_t take = counted;
    const std::uint32_t lag = lag_.load(std::memory_order_relaxed);
    if (withheld_ < lag) {
      const std::uint64_t missed = std::min<std::uint64_t>(take, lag - withheld_);
      withheld_ += static_cast<std::uint32_t>(missed);
      take -= missed;
    }
    if (take > 0) second.fetch_add(static_cast<std::uint32_t>(take));
  }
  new_sample.store(1);
  if (eqep_) eqep_->addPulses(static_cast<std::uint32_t>(beam));
}

}  // namespace sim
