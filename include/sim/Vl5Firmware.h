#pragma once
// The stand-in of the VL5 product's PRU0 firmware ("vl5_pru0"; the product's
// PRU1 image "vl5_pru1" runs no model): an AD7606 whose eight 16-bit
// two's complement conversions are looked up in the channels' tables and
// streamed as one 9-word packet per conversion into the subsystem's packet
// inbox, and the product's DAC service.
//
// Its block in PRU shared RAM (byte 228 on), offsets from the block:
//   0           measured conversion period in PRU cycles of 5 ns
//   4 + 12i     channel i's lookup table physical address (program)
//   8 + 12i     channel i's latest raw code (stand-in)
// Packet: the status word with bit 16 + i set for channel i beyond its
// range, then each channel's float table entry of its code (an address
// still 0 gives 0). Packets are written only while the inbox is ready.
//
// The input range follows "gpio_1" line 6 as the converter's range pin:
// high +-10 V, low +-5 V. Inputs: the analog world's "vl5/in1" to "vl5/in8"
// (volts; wired or a source). The rate comes from "sim/machine.json":
//
//   "vl5": {"conversion_frequency": 10000}
//
// DAC: the VL5 converter's channel blocks at 432 + 16i and update word 428,
// served at every conversion.
//
// Fiber: the product's one loop, its ring block at byte 572, served as a
// ring port whose line "sim/machine.json" gives under "fiber"/"vl5_pru0"/
// "loop_1" (sim/FiberRing.h), e.g. a chain with a loop master on it.
//
// Threads: start, stop and tick as every firmware model.

#include <atomic>
#include <cstdint>
#include <memory>

#include "sim/DacService.h"
#include "sim/FiberRing.h"
#include "sim/Firmware.h"
#include "sim/PruContract.h"

namespace sim {

class TickInputs;

namespace vl5 {
constexpr std::uint32_t kBlock = pru::kProductArea;
constexpr std::uint32_t kPeriod = 0, kEntries = 4, kEntrySize = 12;
constexpr std::uint32_t kChannels = 8, kBits = 16, kPacketWords = 9;
constexpr unsigned kRangeLine = 6;
constexpr double kCycleNs = 5.0;
constexpr double kDefaultFrequency = 10000.0;
constexpr std::uint32_t kDacBlocks = 432, kDacUpdate = 428;
constexpr std::uint32_t kFiberBlock = 572;
}  // namespace vl5

class Vl5Firmware : public FirmwareModel {
 public:
  static constexpr unsigned kMaxPacketsPerTick = 64;

  Vl5Firmware();
  void start(const FirmwareSite& site) override;
  void stop() override;
  void tick(std::uint64_t dt_ns) override;

  double conversionPeriodNs() const { return period_ns_; }
  std::uint32_t packetCount() const { return packets_.load(std::memory_order_acquire); }
  const DacService& dac() const { return dac_; }
  // The loop's ring port, null before the start.
  FiberRingPort* fiberPort() { return fiber_.port(0); }

 private:
  void convert(const TickInputs& inputs, std::uint64_t at_ns);
  // The reference of the range the line selects: the voltage of code 32767.
  double reference() const;

  Machine* machine_ = nullptr;
  std::uint8_t* shared_ = nullptr;
  std::uint64_t block_physical_ = 0;
  std::unique_ptr<InboxWriter> inbox_;
  double period_ns_ = 1e9 / vl5::kDefaultFrequency;
  double phase_ns_ = 0;
  std::atomic<std::uint32_t> packets_{0};
  DacService dac_;
  FiberRingFirmware fiber_;
};

}  // namespace sim
