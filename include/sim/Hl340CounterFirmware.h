#pragma once
// The stand-in of the treatment monitor console's pulse-counting PRU0
// firmware ("hl340_counter_app"). It counts the pulses of the analog world's
// source "hl340_pulses" (a PulseSource: its rate while the beam is on) into
// two filtered counts in PRU shared RAM, and hands the same source to the
// eQEP of "pwmss0" (the console's "qep_0"), whose position counter is the
// console's unfiltered count. The PRU1 image ("hl340_pru1") shares nothing
// with the program: it runs as the minimal firmware.
//
// Its bytes in PRU shared RAM:
//   228  second filtered count (u32)
//   232  first filtered count (u32)
//   236  new-sample flag (u8): 1 after every tick that added pulses; the
//        program clears it
//   240  pulse cable (u8): 1 while connected, written every tick
// Pulses are added to the words in shared RAM (one atomic read-add-store),
// so counts that the program zeroes start again from 0, and both wrap at
// 2^32 as the firmware's 32-bit registers do. Every word and byte shared
// with the program is accessed with std::atomic_ref, as the program's side
// does.
//
// Fault switches, for tests (any thread): the second count lags the first by
// N pulses (it misses the first N pulses after the switch is set and after
// every zeroing of the counts), or stands still; both counts stand still
// (a firmware that runs but no longer counts, while the eQEP still counts
// the pulses); both counts jump to a chosen value at the next tick (near
// 2^32 for the wrap tests); the cable reads disconnected.
//
// Threads: start, stop and tick as every firmware model.

#include <atomic>
#include <cstdint>

#include "sim/Firmware.h"

namespace sim {

class PwmSubsystem;

namespace hl340 {
constexpr std::uint32_t kSecondCount = 228, kFirstCount = 232, kNewSample = 236, kCable = 240;
constexpr const char* kPulseSource = "hl340_pulses";
constexpr const char* kCounterImage = "hl340_counter_app";
constexpr const char* kPru1Image = "hl340_pru1";
}  // namespace hl340

class Hl340CounterFirmware : public FirmwareModel {
 public:
  void start(const FirmwareSite& site) override;
  void tick(std::uint64_t dt_ns) override;

  // --- fault switches ----------------------------------------------------------
  void setSecondCountLag(std::uint32_t pulses);
  void setSecondCountFrozen(bool frozen) { frozen_.store(frozen, std::memory_order_relaxed); }
  void setCounting(bool counting) { counting_.store(counting, std::memory_order_relaxed); }
  void startCountsAt(std::uint32_t value);
  void setCableConnected(bool connected) { cable_.store(connected, std::memory_order_relaxed); }

 private:
  // The whole pulses of the source in dt; the fraction carries over.
  std::uint64_t pulses(std::uint64_t dt_ns);

  Machine* machine_ = nullptr;
  PwmSubsystem* eqep_ = nullptr;
  std::uint8_t* shared_ = nullptr;
  double fraction_ = 0;
  std::uint32_t last_first_ = 0;  // the first count as this model last left it
  std::uint32_t withheld_ = 0;    // pulses the lagging second count missed so far
  std::atomic<std::uint32_t> lag_{0};
  std::atomic<bool> lag_restart_{false};
  std::atomic<bool> frozen_{false};
  std::atomic<bool> counting_{true};
  std::atomic<bool> cable_{true};
  std::atomic<bool> preset_pending_{false};
  std::atomic<std::uint32_t> preset_value_{0};
};

}  // namespace sim
