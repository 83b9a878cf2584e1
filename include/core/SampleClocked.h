#pragma once
// A source whose samples carry the time of their conversion on a clock of its
// own (an acquisition board's sample clock, started from the wall clock and
// advanced by one period per packet) instead of the time they were set. Such
// stamps may lag or lead the program's clocks by any amount, and a sample may
// be published long after its conversion when its drain is late, so a reader
// that wants only the samples converted from some moment on asks the source
// for that moment on the source's own clock.

#include <cstdint>

class SampleClocked {
 public:
  // The earliest time stamp that a sample made only of conversions begun from
  // now on can carry; 0 when the source cannot tell (every sample passes).
  virtual std::uint64_t nextSampleTime() const = 0;

 protected:
  ~SampleClocked() = default;
};
