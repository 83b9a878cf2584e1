#pragma once
// The stand-in of the ZEK5 base board's PRU1 firmware ("zek5_pru1", the image
// that the ZEK5-based products all keep): an eight-channel, 16-bit,
// simultaneous-sampling converter that streams one packet per conversion
// into the subsystem's packet inbox. PRU0's images ("zek5_pru0", the VZ5's
// "vz5_pru0") share no block with the program: they run the minimal firmware.
//
// Its block in PRU shared RAM (byte 228 on), offsets from the block:
//   4 (8-bit)   active count, written by the program: channels converted and sent
//   8           measured conversion period in PRU cycles of 5 ns
//   12          spike count: conversions whose period exceeded the threshold
//               (the program clears it)
//   16          spike threshold in PRU cycles, 1.5 conversion periods: the only
//               rate the board hands over, so the stand-in converts every
//               threshold / 1.5 cycles; before one is written, at the rate of
//               "sim/machine.json"
//   84 + 12i    channel i's entry: word 0 its lookup table's physical address
//               (program), word 1 its latest code (stand-in)
// Packet: 1 + active count words; word 0 has the over-range flags in bits
// 16 + i, then each active channel's fixed-point table entry of its code (an
// address still 0 gives 0). Packets are written only while the inbox is ready.
//
// Inputs: the analog world's inputs "zek5/in1" to "zek5/in8" (volts; wired or
// a source), converted as two's complement codes of 16 bits on the range
// +-input_range (12 V).
//
// The board's DAC: the firmware's DAC service runs with every conversion on
// the blocks at 448 + 16 i (update word 444); output i + 1 drives the analog
// world's source "zek5/out<i + 1>" with code x 10 / 32767 V, which a "wiring"
// entry of "sim/machine.json" may loop back to an input.
//
//   "zek5": {"conversion_frequency": 100000, "input_range": 12, "spike_rate": 0}
//
// Faults for tests and the demo: a spike rate (spikes per second of sim time,
// each one a conversion counted at offset 12), from the file or setSpikeRate.
//
// Threads: start, stop and tick as every firmware model; the spike rate is an
// atomic that tests set from their own thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "sim/AdcConverter.h"
#include "sim/DacService.h"
#include "sim/InboxFirmware.h"

namespace sim {

class TickInputs;

namespace zek5 {
constexpr std::uint32_t kBlock = pru::kProductArea;
constexpr std::uint32_t kActiveCount = 4, kPeriod = 8, kSpikes = 12, kThreshold = 16, kEntries = 84, kEntrySize = 12;
constexpr std::uint32_t kChannels = 8, kBits = 16;
constexpr double kCycleNs = 5.0;
constexpr std::uint32_t kDacBlocks = 448, kDacUpdate = 444;
}  // namespace zek5

class Zek5Firmware : public InboxFirmware {
 public:
  // Conversions never lag more than this many packets behind the clock.
  static constexpr unsigned kMaxPacketsPerTick = 512;

  void start(const FirmwareSite& site) override;
  void tick(std::uint64_t dt_ns) override;

  void setSpikeRate(double per_second) { spike_rate_.store(per_second); }
  std::uint32_t packetCount() const { return packets_.load(std::memory_order_acquire); }
  // The conversion period now, in ns: from the threshold word, else the configured rate.
  double conversionPeriodNs() const;
  // The physical address of its block, 0 before the start: another core's
  // stand-in finds the converter of its own subsystem by it.
  std::uint64_t blockPhysical() const { return block_physical_; }
  // The DAC service, while the model runs.
  DacService* dac() const { return dac_.get(); }

 private:
  // One conversion of the active channels, sampled at the machine's time.
  void convert(const TickInputs& inputs, std::uint64_t at_ns);

  std::uint32_t inbox_words_ = 0;
  std::unique_ptr<AdcConverter> converter_;
  std::unique_ptr<DacService> dac_;
  double configured_period_ns_ = 10000.0;
  double phase_ns_ = 0;
  double spike_phase_ = 0;
  std::atomic<double> spike_rate_{0.0};
  std::atomic<std::uint32_t> packets_{0};
};

}  // namespace sim
