// A whole current-range gain run of the EV370 calibration against the
// simulated source meter on 127.0.0.1 and the simulated universal test
// fixture, with the board's PRU0 stand-in converting in real time. All 256
// channel steps run, at a quick pace (a short settling, two samples at
// 200 Hz in place of the run's own 300 ms and 10 Hz): seconds, not minutes.
// The suite's name ends in "Slow", which ctest labels "slow" (`ctest -LE
// slow` leaves it out).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Ev370CalibrationBoard.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct Ev370GainRunSlow : test::Ev370CalibrationBoard {};

TEST_F(Ev370GainRunSlow, ACurrentRangeRunMeasuresEveryChannelsGainAndLeavesTheRunsSettings) {
  make();
  EV370Calibration& c = cal();
  const std::vector<double> before = {1.11, 1.12, 1.13, 1.14, 1.15, 1.16, 1.17, 1.18};
  setAllGains(before);
  // The board starts on range "7" at 2000 Hz, where the preparation leaves
  // it: a maximum current set here is the one the run reads when it sources
  // its first level (no capacitor gives 350 nA at 2000 Hz).
  ASSERT_EQ(adc().range.value.get(), "7");
  ASSERT_EQ(adc().integration_frequency.value.get(), 2000.0);
  adc().maximum_current.value.set(350.0);
  adc().sample_units.value.set("pa");
  adc().sample_frequency.value.set(100.0);
  c.channel_pace = {20, 200.0, 5};
  c.measured_input.settle_ms.store(5);
  // Converters of tester channels 10 and 100 read half and 1.25 times their current.
  const std::map<unsigned, double> errors = {{10, 0.5}, {100, 1.25}};
  for (const auto& [tester, factor] : errors) firmware().setInputGain(static_cast<unsigned>(inputOfTester(tester)), factor);
  std::mutex mutex;
  std::vector<double> progress;
  c.current_range_progress.value.get(EVENT_VALUE_CHANGED).connect([&] {
    std::lock_guard<std::mutex> lock(mutex);
    progress.push_back(c.current_range_progress.value.get());
  });
  startAcquisition();

  c.current_range_sequence.start();
  ASSERT_TRUE(ended(c.current_range_sequence, 900s));
  ASSERT_EQ(state(c.current_range_sequence), "complete") << (root.faults().empty() ? "" : root.faults().back());

  // The two levels, sourced in amperes: 35 nA and 315 nA.
  std::set<double> levels;
  for (const std::string& line : meter.lines())
    if (line.rfind("smu.source.level = ", 0) == 0) {
      const double level = std::strtod(line.c_str() + 19, nullptr);
      if (level != 0.0) levels.insert(level);
    }
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_NEAR(*levels.begin(), 3.5e-8, 1e-15);
  EXPECT_NEAR(*levels.rbegin(), 3.15e-7, 1e-15);

  // The gains land in range 7's entry; the board channel that reads each
  // tester channel's input gets its gain.
  for (unsigned n = 1; n <= 128; ++n) {
    const std::vector<double> g = gains(n - 1);
    ASSERT_EQ(g.size(), 8u);
    auto error = errors.find(n);
    const double expected = error == errors.end() ? 1.0 : 1.0 / error->second;
    EXPECT_NEAR(g[7], expected, 0.002 * expected) << "tester channel " << n;
    for (std::size_t r = 0; r < 7; ++r) ASSERT_EQ(g[r], before[r]) << n << " " << r;
    const std::int32_t reader = channelReading(inputOfTester(n));
    ASSERT_GE(reader, 0) << n;
    EXPECT_FLOAT_EQ(adc().gain[static_cast<std::size_t>(reader)].load(), static_cast<float>(g[7])) << n;
  }

  // Nothing is put back: the board in the run's settings, the fixture
  // enabled on the external source and channel 128.
  EXPECT_EQ(adc().pin_mapping_mode.value.get(), "ut_mapping");
  EXPECT_EQ(adc().sample_units.value.get(), "na");
  EXPECT_EQ(adc().integration_frequency.value.get(), 2000.0);
  EXPECT_EQ(adc().sample_frequency.value.get(), 10.0);
  EXPECT_EQ(fixtureValue("zek6_enable"), "true");
  EXPECT_EQ(fixtureValue("source"), "\"external\"");
  EXPECT_EQ(fixtureValue("zek6_channel"), "128");
  EXPECT_TRUE(c.enable_128_channel.value.get());
  EXPECT_EQ(c.selected_channel.value.get(), 128);
  EXPECT_EQ(c.state_connect.value.get(), "connected");
  EXPECT_TRUE(root.faults().empty());
  {
    // 1/257 .. 256/257 in single precision, then 1 (the 0 it starts from
    // was the value already).
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(progress.size(), 257u);
    for (unsigned k = 1; k <= 256; ++k)
      ASSERT_EQ(progress[k - 1], static_cast<double>(static_cast<float>(k) / 257.0f)) << k;
    EXPECT_EQ(progress.back(), 1.0);
  }
  // The run over, a change of the channel reaches the fixture again.
  c.selected_channel.value.set(7);
  EXPECT_EQ(fixtureValue("zek6_channel"), "7");
}

}  // namespace
