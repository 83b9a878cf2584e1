#pragma once
// The self test of one ADC input's test waveform: a period counter watches
// the channel for the run's duration ("test_duration", read when the run is
// queued), which is checked once a second and once more half a second after
// the counter has stopped; the first check that finds a wrong period fails
// the test. "elapsed_time" counts the run's seconds in steps of 1000 ms.
// Every clear of the test (a start, a stop, the reset button) stops and
// clears the counter and zeroes "elapsed_time".
//
// Not registered with the node factory: a product builds one per channel
// under its ADC test, with the channel to watch, which must outlive it.
//
// Threads: the steps run on the test's sequence; the channel's samples reach
// the counter on the board's thread, and the counter serialises the two.

#include <cstdint>

#include "core/IO.h"
#include "core/PeriodCounterIO.h"
#include "devices/AnalogInIO.h"
#include "test/Test.h"

class WaveformTest : public Test {
 public:
  // Where the checks of a run say they come from.
  static constexpr const char* kFile = "src/products/waveform_test";
  static constexpr std::uint32_t kRunCheckLine = 44;
  static constexpr std::uint32_t kFinalCheckLine = 51;

  WaveformTest(const VTree& tree, AnalogInIO& channel);
  ~WaveformTest() override;

  // The test card, then the counter's settings and errors.
  HTML& renderContentHTML(HTML& element) const override;
  void queueSequence() override;

  // No period has deviated since the counter was last cleared.
  bool hasNoError() const;

  AnalogInIO& channel;
  PeriodCounterIO period_counter;
  IO<std::uint32_t> test_duration;
  IO<std::uint32_t> elapsed_time;

 private:
  void onCleared();
  void addErrorCheck(std::uint32_t line);
};
