#pragma once
// The two-channel frequency measurement product on the AM335x board. Two
// input pads feed the encoder modules "qep_0" and "qep_2", set up as edge
// counters over a unit period; the PRU firmware publishes, per channel, the
// edges counted and the period's length in a block of the shared RAM, and the
// "poll" service turns each new pair into a frequency in MHz. "range" picks
// the counting time, which becomes the unit period of both counters.
//
// Threads: the frequency update runs on the poll service's thread; the
// counting-time handler on the thread that changes "range"; the counter
// set-up and the block clear on the start-pass thread. The shared words are
// read atomically, the sequence word first.

#include <atomic>
#include <cstdint>
#include <string>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/IOArray.h"
#include "core/SelectIO.h"
#include "core/Service.h"
#include "devices/AM335X.h"

class NJ5 : public AM335X {
 public:
  // The measurement block: per channel a sequence, a count and a time (in
  // 10 ns ticks) word, channel 1 first.
  static constexpr std::uint32_t kBlock = 228, kBlockSize = 24, kChannelStride = 12;
  static constexpr std::uint32_t kSequence = 0, kCount = 4, kTime = 8;
  // The unit period the counter set-up writes, and that of a selection
  // naming no counting time.
  static constexpr std::uint32_t kDefaultUnitPeriod = 1000000;

  explicit NJ5(const VTree& tree);
  ~NJ5() override;

  HTML& renderContentHTML(HTML& element) const override;

  // The frequency in MHz of `count` edges (half as many cycles) in `time`
  // ticks of 10 ns, in the single-precision steps the firmware's figures
  // were made for; 0 for a time of 0.
  static float frequency(std::uint32_t count, std::uint32_t time);
  // The unit period (10 ns ticks) of an option's counting time.
  std::uint32_t unitPeriod(const std::string& option) const;

  void clearBlock();
  void setUpCounter(QEPModule& qep);
  void applyCountingTime();
  void updateFrequency();

  Service poll;
  SelectIO range;
  ButtonIO range_0;
  ButtonIO range_1;
  ButtonIO range_2;
  ButtonIO range_3;
  IOArray<AnalogIO, 2> channel;

 private:
  std::atomic<std::uint32_t> last_sequence_[2] = {0, 0};
};
