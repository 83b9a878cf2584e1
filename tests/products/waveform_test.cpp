// The waveform test of one input channel: the steps a run queues, whole runs
// on the test root's general context over a channel fed a square wave
// sample by sample, the failure records of its two checks, and the reset.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "formats/HTML.h"
#include "products/WaveformTest.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::named;
using test::wait_until;
using WaveformClock = std::chrono::steady_clock;

// A run of a few seconds on a loaded machine: generous bounds.
constexpr std::chrono::milliseconds kWaveformRunLimit = 30000ms;

class WaveformTestTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    check = std::make_unique<WaveformTest>(named(&root, "channel_1_wf_counter").set("fail_notification/value", "false"),
                                           channel);
    // When the test fails: the record and how far the run had come.
    check->get(static_cast<Events>(EVENT_TEST_FAILED)).connect([this] {
      failed_at_ms.store(check->elapsed_time.value.get());
    });
    root.init();
  }
  void TearDown() override {
    stopFeeding();
    check->stop();
    root.async.stop();
    root.async.join();
    check.reset();
    ClockedTest::TearDown();
  }

  // A square wave of the counter's default period (100 samples, high at 100
  // and low at 0 around the threshold 50), one period every 2 ms, until
  // stopped; `wrong_periods` more than 0 makes that many periods 30 samples
  // too long, one after the other.
  void feed() {
    feeding.store(true);
    feeder = std::thread([this] {
      std::uint64_t clock_ns = 1'000'000;
      while (feeding.load()) {
        const bool wrong = wrong_periods.load() > 0;
        if (wrong) wrong_periods.fetch_sub(1);
        const int high = wrong ? 80 : 50;
        for (int i = 0; i < high; ++i) channel.pushValue(100.0f, clock_ns += 10'000, 1);
        for (int i = 0; i < 50; ++i) channel.pushValue(0.0f, clock_ns += 10'000, 1);
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  void stopFeeding() {
    feeding.store(false);
    if (feeder.joinable()) feeder.join();
  }
  // Until the run is over and the handler that ended it (pass or fail) has
  // returned: a failure sets the state before its record.
  void runToTheEnd() {
    ASSERT_TRUE(wait_until([this] { return !check->running(); }, kWaveformRunLimit));
    std::atomic<bool> drained{false};
    boost::asio::post(root.async.ioContext(), [&drained] { drained.store(true); });
    ASSERT_TRUE(wait_until([&drained] { return drained.load(); }, kWaveformRunLimit));
  }

  test::TestRoot root;
  AnalogInIO channel{named(&root, "channel_1").set("units", "mV").set("lut_units/value", "mV")};
  std::unique_ptr<WaveformTest> check;
  std::atomic<bool> feeding{false};
  std::atomic<int> wrong_periods{0};
  std::atomic<std::uint32_t> failed_at_ms{0};
  std::thread feeder;
};

TEST_F(WaveformTestTest, ChildrenAndPage) {
  EXPECT_EQ(&check->channel, &channel);
  struct Child {
    const IOBase* io;
    const char* name;
    const char* label;
  };
  std::int32_t previous_index = -1;
  for (const Child& e : {Child{&check->period_counter, "period_counter", "Period Counter"},
                         Child{&check->test_duration, "test_duration", "Test Duration"},
                         Child{&check->elapsed_time, "elapsed_time", "Elapsed Time"}}) {
    EXPECT_EQ(std::string(e.io->getName()), e.name);
    EXPECT_EQ(e.io->getLabel(), e.label);
    EXPECT_GT(e.io->getIndex(), previous_index) << e.name;
    previous_index = e.io->getIndex();
  }
  EXPECT_EQ(check->test_duration.value.get(), 60000u);
  EXPECT_EQ(check->test_duration.units.get(), "ms");
  EXPECT_EQ(check->test_duration.store.get(), "config");
  EXPECT_EQ(check->elapsed_time.value.get(), 0u);
  EXPECT_TRUE(check->elapsed_time.readonly.get());
  EXPECT_EQ(check->elapsed_time.units.get(), "ms");
  // The counter keeps its own defaults.
  EXPECT_EQ(check->period_counter.period_samples.value.get(), 100u);
  EXPECT_FALSE(check->period_counter.isCounting());

  // The test's card, then the counter's "Config" and "Error" sections.
  HTML page("div");
  check->renderContentHTML(page);
  const std::string text = test::written(page);
  const std::size_t message = text.find("/channel_1_wf_counter/message");
  const std::size_t config = text.find(">Config<");
  const std::size_t errors = text.find(">Error<");
  ASSERT_NE(message, std::string::npos) << text;
  ASSERT_NE(config, std::string::npos) << text;
  ASSERT_NE(errors, std::string::npos) << text;
  EXPECT_LT(message, config);
  EXPECT_LT(config, errors);
  EXPECT_NE(text.find("/channel_1_wf_counter/period_counter/error_period_count"), std::string::npos);
}

TEST_F(WaveformTestTest, TheStepsOfARunFollowTheDurationWhenQueued) {
  // Start and zero, then per second a wait, an increment and a check; then
  // the stop, the half-second wait and the last check.
  for (const auto& [duration, seconds] :
       std::vector<std::pair<std::uint32_t, std::size_t>>{{60000, 61}, {0, 1}, {999, 1}, {1000, 2}, {2500, 3}}) {
    SCOPED_TRACE(duration);
    check->test_duration.value.set(duration);
    check->clear();
    check->queueSequence();
    EXPECT_EQ(check->size(), 2 + 3 * seconds + 3);
    check->clear();
  }
  EXPECT_FALSE(check->isRunning());
  EXPECT_FALSE(check->period_counter.isCounting());
}

// The one-second run, timed: the increment comes no sooner than a second
// after the start, the counter counts until it, and the run ends no sooner
// than half a second after the counter stopped.
TEST_F(WaveformTestTest, AOneStepRunWaitsASecondThenHalfASecondAfterTheStop) {
  check->test_duration.value.set(0u);
  std::mutex mutex;
  WaveformClock::time_point incremented{};
  bool counting_at_increment = false;
  check->elapsed_time.get(EVENT_VALUE_CHANGED).connect([&] {
    if (check->elapsed_time.value.get() != 1000u) return;
    std::lock_guard<std::mutex> lock(mutex);
    incremented = WaveformClock::now();
    counting_at_increment = check->period_counter.isCounting();
  });
  feed();
  const WaveformClock::time_point started = WaveformClock::now();
  check->start();
  ASSERT_TRUE(wait_until([this] { return check->elapsed_time.value.get() == 1000u; }, kWaveformRunLimit));
  ASSERT_TRUE(wait_until([this] { return !check->period_counter.isCounting(); }, kWaveformRunLimit));
  const WaveformClock::time_point stopped = WaveformClock::now();
  ASSERT_TRUE(wait_until([this] { return !check->isRunning(); }, kWaveformRunLimit));
  const WaveformClock::time_point ended = WaveformClock::now();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_GE(incremented - started, 1000ms);
  EXPECT_TRUE(counting_at_increment);
  EXPECT_GE(ended - stopped, 450ms);  // the stop was seen up to a poll after it came
  EXPECT_EQ(check->state.value.get(), "pass");
  EXPECT_EQ(check->elapsed_time.value.get(), 1000u);
}

TEST_F(WaveformTestTest, ACleanSquareWavePasses) {
  check->test_duration.value.set(2000u);
  feed();
  check->start();
  // The run goes by the duration it was queued with.
  check->test_duration.value.set(60000u);
  runToTheEnd();
  EXPECT_EQ(check->state.value.get(), "pass");
  EXPECT_EQ(check->message.value.get(), "Test passed.");
  EXPECT_EQ(check->elapsed_time.value.get(), 3000u);
  EXPECT_FALSE(check->period_counter.isCounting());
  EXPECT_GT(check->period_counter.value.get(), 100u);  // falling edges counted over three seconds
  EXPECT_EQ(check->period_counter.error_period_count.value.get(), 0u);
}

TEST_F(WaveformTestTest, AWrongPeriodDuringTheRunFailsTheNextCheck) {
  check->test_duration.value.set(2000u);
  feed();
  check->start();
  ASSERT_TRUE(wait_until([this] { return check->elapsed_time.value.get() >= 1000u; }, kWaveformRunLimit));
  wrong_periods.store(1);
  runToTheEnd();
  EXPECT_EQ(check->state.value.get(), "fail");
  EXPECT_EQ(check->message.value.get(), "Period Counter has error");
  EXPECT_EQ(check->code_statement.value.get(), "hasNoError()");
  EXPECT_EQ(check->code_file.value.get(), "waveform_test");
  EXPECT_EQ(check->code_line.value.get(), 44u);
  // The check right after the wrong period, not a later one.
  EXPECT_GE(failed_at_ms.load(), 1000u);
  EXPECT_LE(failed_at_ms.load(), 2000u);
  EXPECT_EQ(check->period_counter.error_period_count.value.get(), 1u);
}

TEST_F(WaveformTestTest, AnErrorAfterTheStopFailsTheLastCheck) {
  check->test_duration.value.set(2000u);
  feed();
  check->start();
  ASSERT_TRUE(
      wait_until([this] { return check->elapsed_time.value.get() == 3000u && !check->period_counter.isCounting(); },
                 kWaveformRunLimit));
  // The stopped counter takes no more samples: the error is one it reports
  // late, in the half second before the last check.
  check->period_counter.error_period_count.value.set(1u);
  runToTheEnd();
  EXPECT_EQ(check->state.value.get(), "fail");
  EXPECT_EQ(check->message.value.get(), "Period Counter has error");
  EXPECT_EQ(check->code_file.value.get(), "waveform_test");
  EXPECT_EQ(check->code_line.value.get(), 51u);
  EXPECT_EQ(failed_at_ms.load(), 3000u);
}

TEST_F(WaveformTestTest, AResetStopsAndClearsTheCounterAndZeroesTheElapsedTime) {
  check->test_duration.value.set(60000u);
  feed();
  check->start();
  ASSERT_TRUE(wait_until([this] { return check->elapsed_time.value.get() >= 1000u; }, kWaveformRunLimit));
  ASSERT_TRUE(check->period_counter.isCounting());
  // A stop clears the test as a reset does.
  check->stop();
  EXPECT_EQ(check->elapsed_time.value.get(), 0u);
  EXPECT_FALSE(check->period_counter.isCounting());
  ASSERT_TRUE(wait_until([this] { return !check->isRunning(); }, kWaveformRunLimit));

  // The counter counting with errors outside a run, then the reset button.
  check->period_counter.startCounter();
  wrong_periods.store(3);
  ASSERT_TRUE(
      wait_until([this] { return check->period_counter.error_period_count.value.get() > 0; }, kWaveformRunLimit));
  check->elapsed_time.value.set(5000u);
  check->reset_button.value.set(true);
  EXPECT_EQ(check->elapsed_time.value.get(), 0u);
  EXPECT_FALSE(check->period_counter.isCounting());
  EXPECT_EQ(check->period_counter.error_period_count.value.get(), 0u);
  EXPECT_EQ(check->period_counter.sample_count.value.get(), 0u);
  EXPECT_TRUE(check->hasNoError());
}

}  // namespace
