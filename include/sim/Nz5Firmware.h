#pragma once
// The stand-in of the NZ5 product's PRU0 firmware ("nz5_pru0"; its PRU1 runs
// the ZEK6 boards' "zek6_pru1" beside it): one 16-bit converter behind a
// transimpedance amplifier of eight ranges, converting 200000 times a second
// (a period of 1000 PRU cycles of 5 ns, the step the program's sample clock
// assumes) and streaming one packet per conversion into the front end's own
// packet inbox.
//
// Its block in PRU shared RAM (byte 5008 on), offsets from the block:
//   0   the physical address of the channel's lookup table (program)
//   4   the latest raw code
//   12  the measured conversion period in PRU cycles of 5 ns
//   36  the control block of the front end's inbox (ring in on-chip RAM)
// Packet: one word, the fixed-point table entry of the code (0 while no
// table was handed out). Packets are written only while that inbox is ready.
//
// Analog model: the analog world's input "nz5/in" is the input current in
// amperes. The amplifier's output, -current x the feedback resistance that
// the range lines (gpio0 lines 27 and 11, gpio1 line 17, bit 0 first)
// select, clipped at the 10 V reference that each range's full-scale current
// gives, is converted as a two's complement code of 16 bits.
//
// Threads: start, stop and tick as every firmware model.

#include <atomic>
#include <cstdint>
#include <memory>

#include "sim/AdcConverter.h"
#include "sim/InboxFirmware.h"
#include "sim/TransimpedanceAmplifier.h"

namespace sim {

namespace nz5 {
constexpr std::uint32_t kBlock = 5008;
constexpr std::uint32_t kTable = 0, kCode = 4, kPeriod = 12, kInboxControl = 36;
constexpr std::uint32_t kBits = 16;
constexpr double kReference = 10.0;
constexpr std::uint32_t kPeriodCycles = 1000;
constexpr double kCycleNs = 5.0;
constexpr const char* kInput = "nz5/in";
// Feedback resistance of ranges 0 to 7, in ohms: full scales of 100 nA,
// 100 nA, 1 uA, 1 uA, 10 uA, 100 uA, 1 mA and 10 mA.
constexpr double kFeedbackOhms[8] = {100e6, 100e6, 10e6, 10e6, 1e6, 100e3, 10e3, 1e3};
// The amplifier of the front end, with its three range lines.
TransimpedanceAmplifier amplifier();
}  // namespace nz5

class Nz5Firmware : public InboxFirmware {
 public:
  // Conversions never lag more than this many packets behind the clock.
  static constexpr unsigned kMaxPacketsPerTick = 1000;

  Nz5Firmware();
  void start(const FirmwareSite& site) override;
  void tick(std::uint64_t dt_ns) override;

  std::uint32_t conversionCount() const { return conversions_.load(std::memory_order_acquire); }

 private:
  void convert(unsigned range, double amperes);

  std::uint8_t* block_ = nullptr;
  TransimpedanceAmplifier amplifier_;
  AdcConverter converter_;
  std::uint64_t phase_ns_ = 0;
  std::atomic<std::uint32_t> conversions_{0};
};

}  // namespace sim
