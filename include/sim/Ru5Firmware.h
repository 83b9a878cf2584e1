#pragma once
// The stand-in of the RU5 magnetometer's PRU0 firmware ("ru5_pru0"): two
// 16-bit two's complement conversions per conversion clock, each looked up
// in its channel's table and streamed as one three-word packet into the
// subsystem's packet inbox, and the product's DAC service.
//
// Its block in PRU shared RAM (byte 228 on), offsets from the block:
//   4           measured conversion period in PRU cycles of 5 ns
//   8, 20       channel_1's and channel_2's lookup table address (program)
//   12, 24      channel_1's and channel_2's latest raw code (stand-in)
// Packet: word 0 with bit 16 set for channel_1 and bit 17 for channel_2
// beyond the full scale, then each channel's fixed-point table entry of its
// code (an address still 0 gives 0). Packets are written only while the
// inbox is ready.
//
// Inputs: the analog world's "ru5/probe" (the Hall probe's voltage, on
// channel_1) and "ru5/in2" (channel_2), in volts, converted on +-12 V, the
// channels' default full scale. The probe's voltage passes the field
// amplifier first: x10 while "gpio_1" line 18 is high, else x1, each gain
// off by its own error (a fraction, 0 by default) for calibration tests.
//
// Rate: the output CLK0 of the clock generator at 0x60 on "/dev/i2c2" (an
// "si5351" chip of "sim/machine.json"), read at every tick, so the stand-in
// follows every programming; a clock that is off converts nothing. Without
// that chip, the rate of the file:
//
//   "ru5": {"conversion_frequency": 100000, "gain_error_x1": 0, "gain_error_x10": 0}
//
// DAC: the monitor output's block at 276 (update word 272), served at every
// conversion; its output drives the analog world's source "ru5/out1" with
// code x 10 / 32767 V, which a "wiring" entry may loop back to an input.
//
// Threads: start, stop and tick as every firmware model.

#include <atomic>
#include <cstdint>
#include <memory>

#include "sim/AdcConverter.h"
#include "sim/DacService.h"
#include "sim/InboxFirmware.h"

namespace sim {

class TickInputs;

class SI5351Chip;

namespace ru5 {
constexpr std::uint32_t kBlock = pru::kProductArea;
constexpr std::uint32_t kPeriod = 4, kRecords = 8, kRecordSize = 12;
constexpr std::uint32_t kChannels = 2, kBits = 16, kPacketWords = 3;
constexpr double kFullScale = 12.0;
constexpr double kCycleNs = 5.0;
constexpr double kDefaultFrequency = 100000.0;
// The converter's fastest rate: a clock generator not yet programmed runs
// its output far above it.
constexpr double kMaxFrequency = 1e6;
constexpr unsigned kAmplifierLine = 18;
constexpr const char* kClockBus = "/dev/i2c2";
constexpr std::uint32_t kClockAddress = 0x60;
constexpr std::uint32_t kDacBlocks = 276, kDacUpdate = 272;
}  // namespace ru5

class Ru5Firmware : public InboxFirmware {
 public:
  static constexpr unsigned kMaxPacketsPerTick = 256;

  Ru5Firmware();
  void start(const FirmwareSite& site) override;
  void tick(std::uint64_t dt_ns) override;

  // The rate now: the clock generator's output, else the configured rate.
  double conversionFrequency() const;
  // The field amplifier's error at gain 1 or 10 (other gains ignored): 0.01
  // makes it 1 % high.
  void setGainError(unsigned gain, double fraction);
  // The field amplifier's gain now, error included.
  double fieldGain() const;
  std::uint32_t packetCount() const { return packets_.load(std::memory_order_acquire); }
  const DacService& dac() const { return dac_; }

 private:
  void convert(const TickInputs& inputs, std::uint64_t at_ns);

  AdcConverter converter_;
  double configured_frequency_ = ru5::kDefaultFrequency;
  std::atomic<double> gain_error_x1_{0.0};
  std::atomic<double> gain_error_x10_{0.0};
  double phase_ = 0;  // conversions due, in conversions
  std::atomic<std::uint32_t> packets_{0};
  DacService dac_;
};

}  // namespace sim
