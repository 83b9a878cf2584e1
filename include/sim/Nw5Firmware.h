#pragma once
// The stand-in of the NW5 product's PRU0 firmware ("nw5_pru0"; PRU1's image
// "nw5_pru1" runs the fibre loop, sim/FiberRing.h): one 16-bit converter behind a transimpedance
// amplifier with eight feedback ranges, converting at the output frequency
// of the simulated conversion timer ("dmtimer4") and streaming one packet per
// conversion into the subsystem's packet inbox. While the timer is stopped
// nothing is converted.
//
// Its block in PRU shared RAM (byte 228 on), offsets from the block:
//   40 (32-bit)  the measured conversion period in PRU cycles of 5 ns
//   60 (32-bit)  the physical address of the channel's lookup table (program)
//   64 (16-bit)  the latest raw code
// Packet: one word, the fixed-point table entry of the code (0 while no
// table was handed out). Packets are written only while the inbox is ready.
//
// Analog model: the analog world's input "nw5/in" is the input current in
// amperes; the amplifier's output, -current x the feedback resistance that
// the range lines (gpio1 lines 1, 0 and 29, bit 0 first) select, clipped at
// the 5 V reference, is converted as a two's complement code of 16 bits.
// Each range's resistance can be off by its own error (a fraction, 0 by
// default) for calibration tests, set by the test or in "sim/machine.json":
//
//   "nw5": {"resistance_errors": [0, 0, 0, 0, 0.01, 0, 0, 0]}
//
// Threads: start, stop and tick as every firmware model.

#include <atomic>
#include <cstdint>
#include <memory>

#include "sim/AdcConverter.h"
#include "sim/ConversionPacer.h"
#include "sim/InboxFirmware.h"
#include "sim/TransimpedanceAmplifier.h"

namespace sim {

namespace nw5 {
constexpr std::uint32_t kBlock = pru::kProductArea;
constexpr std::uint32_t kPeriod = 40, kTable = 60, kCode = 64;
constexpr std::uint32_t kBits = 16;
constexpr double kReference = 5.0;
constexpr double kCycleNs = 5.0;
constexpr const char* kInput = "nw5/in";
constexpr const char* kTimer = "dmtimer4";
// Feedback resistance of ranges 0 to 7, in ohms: each range's full-scale
// current gives the reference.
constexpr double kFeedbackOhms[8] = {50e6, 50e6, 5e6, 5e6, 500e3, 50e3, 5e3, 500};
// The amplifier of the board, with its three range lines.
TransimpedanceAmplifier amplifier();
}  // namespace nw5

class Nw5Firmware : public InboxFirmware {
 public:
  // Conversions never lag more than this many packets behind the clock.
  static constexpr unsigned kMaxPacketsPerTick = 512;

  Nw5Firmware();
  void start(const FirmwareSite& site) override;
  void tick(std::uint64_t dt_ns) override;

  // The feedback resistance of `range` off by `fraction` (0.01: 1 % high);
  // a range past the eight is ignored.
  void setResistanceError(unsigned range, double fraction);
  // The resistance of `range` now, error included.
  double resistanceOhms(unsigned range) const;
  std::uint32_t conversionCount() const { return conversions_.load(std::memory_order_acquire); }

 private:
  void convert(double amperes);

  TransimpedanceAmplifier amplifier_;
  AdcConverter converter_;
  ConversionPacer pacer_;
  std::atomic<double> resistance_errors_[8] = {};
  std::atomic<std::uint32_t> conversions_{0};
};

}  // namespace sim
