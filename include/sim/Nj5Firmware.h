#pragma once
// The stand-in of the NJ5 product's PRU0 firmware ("nj5_pru0"): it publishes
// each unit period of two eQEPs as a measurement, channel 1 from that of
// pwmss0 ("qep_0"), channel 2 from that of pwmss2 ("qep_2").
//
// Its block in PRU shared RAM (byte 228 on), per channel (channel 2 at +12):
//   0   sequence, advanced after each new measurement
//   4   count: the edges counted in the unit period
//   8   time: the period's length in 10 ns ticks
// Count and time are written before the sequence; every word atomically.
// An eQEP whose unit timer stands publishes nothing.
//
// Threads: start, stop and tick as every firmware model.

#include <cstdint>

#include "sim/Firmware.h"

namespace sim {

class PwmSubsystem;

namespace nj5 {
constexpr std::uint32_t kBlock = 228, kChannelStride = 12;
constexpr std::uint32_t kSequence = 0, kCount = 4, kTime = 8;
}  // namespace nj5

class Nj5Firmware : public FirmwareModel {
 public:
  void start(const FirmwareSite& site) override;
  void tick(std::uint64_t dt_ns) override;
  // Wakes for the next unit time-out of either eQEP.
  std::uint64_t idleUntilNs(std::uint64_t now_ns) const override;

 private:
  std::uint8_t* shared_ = nullptr;
  PwmSubsystem* eqep_[2] = {nullptr, nullptr};
  std::uint64_t published_[2] = {0, 0};  // number of the last time-out published
};

}  // namespace sim
