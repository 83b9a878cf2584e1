// Whole gain runs of the ZEK6 calibration against the simulated source meter
// on 127.0.0.1 and the simulated universal test fixture, on the board's PRU1
// stand-in in real time. Every one of the 512 channel steps runs, at a quick
// pace (a short settling, samples at 200 Hz): a run takes seconds, not the
// minutes of the run's own pace. The suite's name ends in "Slow", which
// ctest labels "slow" (`ctest -LE slow` leaves it out).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Zek6CalibrationBoard.h"
#include "pru/PRUPacketInbox.h"
#include "sim/SourceMeter.h"
#include "std/xtime.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct Zek6CalibrationSlow : test::Zek6CalibrationBoard {
  sim::SourceMeter meter;
  std::atomic<bool> polling{true};
  std::thread poller;
  std::mutex progress_mutex;
  std::vector<double> progress;
  // Physical inputs with a gain error, and the factor.
  const std::map<unsigned, double> errors = {{3, 1.04}, {51, 0.97}, {130, 1.08}, {255, 0.95}};
  const std::vector<double> before = {1.11, 1.12, 1.13, 1.14, 1.15, 1.16, 1.17, 1.18};

  void SetUp() override {
    test::Zek6CalibrationBoard::SetUp();
    meter.attach(simulated->analog(), "keithley", sim::SourceMeter::Function::current);
    makeWithFixture(VTree()
                        .set("zek6_calibration/keithley/ip/value", "127.0.0.1")
                        .set("zek6_calibration/keithley/port/value", std::to_string(meter.port())));
    fixture->start(5);
    for (const auto& [input, factor] : errors) firmware().setInputGain(input, factor);
    for (auto& channel : cal().channel_coefficients) channel.gain.value_array.value.set(before);
    adc().integrators.range.value.set("range_2");
    // A converter array whose maximum is 1000 Hz: a run integrates at 1000 Hz
    // and averages 5 packets per 200 Hz sample. Queued at 1000 Hz, range 2
    // (100 pC) sources 10 and 90 nA: 90 pC per integration, below its full
    // scale.
    adc().integrators.frequency_maximum.value.set(1000.0);
    adc().integrators.integration_frequency.value.set(1000.0);
    cal().channel_pace = {20, 200.0, 5};
    cal().offset_calibration.measured_input.settle_ms.store(5);
    cal().current_range_progress.value.get(EVENT_VALUE_CHANGED).connect([this] {
      std::lock_guard<std::mutex> lock(progress_mutex);
      progress.push_back(cal().current_range_progress.value.get());
    });
    // The meter is left as its reset leaves it (a voltage source, its output
    // off): the run connects it and drives it through the client alone.
    simulated->startRealTime();
    // The board's routines, as the root's service worker runs them.
    poller = std::thread([this] {
      auto check = std::chrono::steady_clock::now();
      while (polling.load()) {
        xtime::now(xtime::cached_ns);
        adc().pollPackets();
        if (std::chrono::steady_clock::now() - check > 50ms) {
          adc().checkIntegrators();
          check = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(200us);
      }
    });
  }
  void TearDown() override {
    cal().current_range_sequence.stop();
    polling.store(false);
    poller.join();
    simulated->stopRealTime();
    test::Zek6CalibrationBoard::TearDown();
  }

  std::string state() { return cal().current_range_sequence.state.value.get(); }
  // The packets the stand-in could not place in the full inbox so far.
  std::uint16_t packetsLost() {
    PRUPacketInbox& inbox = product->pruss.packet_inbox;
    inbox.updateStatus();
    return inbox.overrun.value.get();
  }
  // What the meter saw last, for a failure's message.
  std::string meterTail() {
    const std::vector<std::string> lines = meter.lines();
    std::string tail = "readback " + std::to_string(cal().keithley.measure_readback.value.get()) + " level " +
                       std::to_string(cal().keithley.source_value.value.get()) + "\n";
    for (const std::string& line : lines)
      if (line.rfind("print(", 0) != 0) tail += line + "\n";
    return tail;
  }
  // Channel node c stands for the input that the factory order gives channel c.
  std::int32_t inputOf(std::int32_t node) {
    return adc().pin_mapping_mode.default_mapping.mapIndex(static_cast<std::uint32_t>(node));
  }
  double expectedGain(std::int32_t node) {
    auto found = errors.find(static_cast<unsigned>(inputOf(node)));
    return found == errors.end() ? 1.0 : 1.0 / found->second;
  }
};

TEST_F(Zek6CalibrationSlow, AOneRangeRunMeasuresEveryChannelsGain) {
  cal().current_range_sequence.start();
  ASSERT_TRUE(test::wait_until([&] { return state() != "running" && !cal().gainRunning(); }, 900s)) << state();
  ASSERT_EQ(state(), "complete") << meterTail() << "packets lost " << packetsLost();
  // Every packet the stand-in converted reached the board, also on a loaded host.
  EXPECT_EQ(packetsLost(), 0u);
  for (std::int32_t node = 0; node < 256; ++node) {
    const std::vector<double> g = gains(static_cast<std::size_t>(node));
    ASSERT_EQ(g.size(), 8u);
    EXPECT_NEAR(g[2], expectedGain(node), 0.005 * expectedGain(node)) << "channel node " << node;
    for (std::size_t r = 0; r < 8; ++r) {
      if (r == 2) continue;
      ASSERT_EQ(g[r], before[r]) << node << " " << r;
    }
    // The board channel that reads the node's input carries its gain.
    const std::int32_t slot = channelReading(inputOf(node));
    ASSERT_GE(slot, 0) << node;
    EXPECT_FLOAT_EQ(adc().coefficientB[slot].load(), static_cast<float>(g[2])) << node;
  }
  EXPECT_EQ(adc().pin_mapping_mode.value.get(), "ut_mapping");
  EXPECT_EQ(adc().sample_frequency.value.get(), 10.0);
  EXPECT_TRUE(test::wait_until([&] { return meter.state().level == 0.0; }, 10s)) << meter.state().level;
  EXPECT_EQ(fixture->channel(), 256u);
  EXPECT_TRUE(fixture->enabled());
  std::lock_guard<std::mutex> lock(progress_mutex);
  ASSERT_GE(progress.size(), 513u);
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_NEAR(progress[progress.size() - 2], 512.0 / 513.0, 1e-12);
  // The second level's 256 steps, after the first level's last.
  EXPECT_NEAR(progress[progress.size() - 257], 257.0 / 513.0, 1e-12);
  EXPECT_NEAR(progress[progress.size() - 258], 256.0 / 513.0, 1e-12);
}

TEST_F(Zek6CalibrationSlow, AWrongInputFailsTheRunAndAStopPutsTheGainsBack) {
  // Fixture channel 10 reaches an input that no channel of the run reads
  // then: channel 10 reads no current, and the run fails there.
  const std::int32_t wrong = adc().pin_mapping_mode.ut_mapping.mapIndex(100);
  fixture->misroute(10, wrong);
  cal().current_range_sequence.start();
  ASSERT_TRUE(test::wait_until([&] { return state() != "running" && !cal().gainRunning(); }, 900s)) << state();
  EXPECT_EQ(state(), "failed");
  {
    std::lock_guard<std::mutex> lock(progress_mutex);
    ASSERT_FALSE(progress.empty());
    EXPECT_LT(progress.back(), 11.0 / 513.0);
  }
  for (std::size_t node = 0; node < 256; ++node) ASSERT_EQ(gains(node), before) << node;
  EXPECT_TRUE(test::wait_until([&] { return meter.state().level == 0.0; }, 10s)) << meter.state().level;

  // Stopped during the second level.
  fixture->misroute(10, -1);
  {
    std::lock_guard<std::mutex> lock(progress_mutex);
    progress.clear();
  }
  cal().current_range_sequence.start();
  ASSERT_TRUE(test::wait_until(
      [&] { return cal().current_range_progress.value.get() > 260.0 / 513.0; }, 600s));
  EXPECT_GT(meter.state().level, 0.0);
  cal().current_range_sequence.stop();
  ASSERT_TRUE(test::wait_until([&] { return meter.state().level == 0.0; }, 10s)) << meter.state().level;
  ASSERT_TRUE(test::wait_until([&] { return gains(255) == before; }, 10s));
  for (std::size_t node = 0; node < 256; ++node) ASSERT_EQ(gains(node), before) << node;
  EXPECT_EQ(packetsLost(), 0u);
}

}  // namespace
