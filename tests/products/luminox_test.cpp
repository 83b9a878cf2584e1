// The oxygen sensor on its serial line: the pairs of a line, the offset, the
// published state, the driver start through the command layer, the path's
// confinement, and the sensor read through the simulated machine's port.

#include "products/Luminox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "sim/LuminoxSensor.h"
#include "sim/Machine.h"
#include "core/TimerIO.h"
#include "std/platform/host_commands.h"
#include "support/CapturedOutput.h"
#include "support/WaitUntil.h"
#include "products/ChamberParts.h"

namespace {

using Clock = std::chrono::steady_clock;
using Fault = sim::LuminoxSensor::Fault;

constexpr const char* kLuminoxLine = "O 0200.0 T +20.0 P 1000 % 020.00 E 0000";

class LuminoxTest : public test::ChamberParts {
 protected:
  // Started on a quiet port, so that the poll thread only waits.
  Luminox& started(VTree tree = VTree()) {
    addPort();
    Luminox& sensor = makeLuminox(std::move(tree));
    root.init();
    return sensor;
  }
  double since_tickle(Luminox& sensor) {
    sensor.serial_watchdog_interlock.evaluate();
    return sensor.serial_watchdog_interlock.tickle_timer.value.get();
  }
};

TEST_F(LuminoxTest, LinesAreTagValuePairsFromTheFirstField) {
  Luminox& sensor = started();
  EXPECT_EQ(sensor.state.value.get(), "not_ready");
  struct Row {
    const char* line;
    double ppm, temperature, pressure, percent_raw;
    bool tickled;
  };
  // One after the other, each value moving half way from the one before.
  const Row rows[] = {
      {kLuminoxLine, 100, 10, 0.5, 10, true},
      {kLuminoxLine, 150, 15, 0.75, 15, true},
      {"% 20.0", 150, 15, 0.75, 17.5, true},
      // Starting with a value: "2" is a tag whose value "O" is no number,
      // and "60" a tag with no partner.
      {"2 O 60", 150, 15, 0.75, 17.5, false},
      // One field too many at the front: "O" becomes a value again.
      {"1 2 O 50", 100, 15, 0.75, 17.5, false},
      {"T 25 P", 100, 20, 0.75, 17.5, false},
      {"E 0000 X 12 T", 100, 20, 0.75, 17.5, false},
      // Values that are no numbers are dropped with their tag.
      {"O abc T 1e3 P inf % 0x10", 100, 20, 0.75, 17.5, false},
      {"T  5", 100, 20, 0.75, 17.5, false},
      {"T -5.5 P +2000", 100, 7.25, 1.375, 17.5, false},
      // A percentage outside 0 ... 100 is no reading.
      {"% 100.5", 100, 7.25, 1.375, 17.5, false},
      {"% -0.5", 100, 7.25, 1.375, 17.5, false},
      {"%  1.5", 100, 7.25, 1.375, 17.5, false},
      {"% 1.5", 100, 7.25, 1.375, 9.5, true},
  };
  for (const Row& row : rows) {
    step(1.0);
    sensor.parseLine(row.line);
    EXPECT_DOUBLE_EQ(sensor.oxygen_ppm.value.get(), row.ppm) << row.line;
    EXPECT_DOUBLE_EQ(sensor.temperature.value.get(), row.temperature) << row.line;
    EXPECT_DOUBLE_EQ(sensor.pressure.value.get(), row.pressure) << row.line;
    EXPECT_DOUBLE_EQ(sensor.oxygen_percent_raw.value.get(), row.percent_raw) << row.line;
    EXPECT_DOUBLE_EQ(sensor.oxygen_percent.value.get(), row.percent_raw) << row.line;
    if (row.tickled)
      EXPECT_LT(since_tickle(sensor), 0.5) << row.line;
    else
      EXPECT_GE(since_tickle(sensor), 1.0) << row.line;
  }
}

TEST_F(LuminoxTest, ThePercentageFollowsTheRawValueLessTheOffset) {
  Luminox& sensor = started();
  EXPECT_EQ(sensor.oxygen_offset.store.get(), "config");
  sensor.parseLine("% 20");
  EXPECT_DOUBLE_EQ(sensor.oxygen_percent.value.get(), 10);
  sensor.oxygen_offset.value.set(0.25);
  // Not at once: at the next change of the raw value, also an equal one.
  EXPECT_DOUBLE_EQ(sensor.oxygen_percent.value.get(), 10);
  int changes = 0;
  sensor.oxygen_percent.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  sensor.parseLine("% 10");
  EXPECT_DOUBLE_EQ(sensor.oxygen_percent.value.get(), 9.75);
  sensor.parseLine("% 10");
  EXPECT_DOUBLE_EQ(sensor.oxygen_percent.value.get(), 9.75);
  EXPECT_EQ(changes, 2);
}

TEST_F(LuminoxTest, ReadyOnlyWhileTheWatchdogIsOkAndTheLastPercentageWasAReading) {
  Luminox& sensor = started();
  EXPECT_EQ(sensor.state.value.get(), "not_ready");
  sensor.parseLine("% 21");
  EXPECT_EQ(sensor.state.value.get(), "ready");
  sensor.parseLine("% 250");
  EXPECT_EQ(sensor.state.value.get(), "not_ready");
  sensor.parseLine("% 21");
  EXPECT_EQ(sensor.state.value.get(), "ready");
  sensor.parseLine("% x");
  EXPECT_EQ(sensor.state.value.get(), "not_ready");
  sensor.parseLine("% 21");
  step(2.9);
  sensor.evaluate();
  EXPECT_EQ(sensor.state.value.get(), "ready");
  step(0.2);
  sensor.evaluate();
  EXPECT_EQ(sensor.serial_watchdog_interlock.value.get(), 1);
  EXPECT_EQ(sensor.state.value.get(), "not_ready");
  sensor.parseLine("% 21");
  EXPECT_EQ(sensor.state.value.get(), "ready");
}

// Counts the process cycles of a poll service: the first one comes after
// the driver check of the thread's start.
struct LuminoxCycles {
  explicit LuminoxCycles(Luminox& sensor) {
    sensor.poll.get(Service::EVENT_PROCESS).connect([this] {
      if (count.fetch_add(1) == 0) first = Clock::now();
    });
  }
  std::atomic<int> count{0};
  Clock::time_point first;
};

TEST_F(LuminoxTest, WithoutThePortTheDriverIsStartedOnceAndItsFailureLogged) {
  host_commands::clear_recorded();
  std::atomic<std::int64_t> intercepted_ns{0};
  auto previous = host_commands::set_responder([&](StringView, host_commands::Reply&) {
    intercepted_ns = Clock::now().time_since_epoch().count();
    return false;
  });
  test::CapturedOutput output;
  Luminox& sensor = makeLuminox();
  LuminoxCycles cycles(sensor);
  root.init();
  ASSERT_TRUE(test::wait_until([&] { return cycles.count.load() >= 3; }));
  host_commands::set_responder(previous);
  EXPECT_EQ(host_commands::recorded(), std::vector<std::string>{Luminox::kDriverCommand});
  EXPECT_GE(cycles.first.time_since_epoch().count() - intercepted_ns.load(), 500'000'000);
  const std::string text = output.text();
  const auto messages = test::log_messages(text);
  const std::string failure = "Error: Luminox serial driver failed to start";
  EXPECT_EQ(std::count(messages.begin(), messages.end(), failure), 1);
  EXPECT_NE(text.find("luminox.cpp:45"), std::string::npos);
  EXPECT_TRUE(test::in_order(messages, {"Host command not run: " + std::string(Luminox::kDriverCommand), failure}));
  // The cycles after it skip without a word.
  EXPECT_EQ(messages.back(), failure);
  EXPECT_EQ(sensor.state.value.get(), "not_ready");
}

TEST_F(LuminoxTest, WithThePortNoDriverIsStarted) {
  host_commands::clear_recorded();
  addPort();
  Luminox& sensor = makeLuminox();
  LuminoxCycles cycles(sensor);
  root.init();
  ASSERT_TRUE(test::wait_until([&] { return cycles.count.load() >= 1; }));
  EXPECT_TRUE(host_commands::recorded().empty());
}

TEST_F(LuminoxTest, APathOutOfTheDeviceRootIsRefusedAndReadAsMissing) {
  addPort();
  Luminox& sensor = makeLuminox(VTree().set("serial_filename/value", "/../x"));
  const std::string before = device_root.listOutside();
  std::vector<std::string> paths = device_root.escapes("victim.txt");
  paths.push_back("/../x");
  for (const std::string& path : paths) {
    sensor.serial_filename.value.set(path);
    EXPECT_FALSE(sensor.serialPathExists()) << path;
  }
  sensor.serial_filename.value.set("/dev/ser5");
  EXPECT_TRUE(sensor.serialPathExists());

  // Started on such a path: the driver is started, as for a missing port,
  // and nothing is read from outside.
  host_commands::clear_recorded();
  LuminoxCycles cycles(sensor);
  root.init();
  ASSERT_TRUE(test::wait_until([&] { return cycles.count.load() >= 2; }));
  EXPECT_EQ(host_commands::recorded(), std::vector<std::string>{Luminox::kDriverCommand});
  EXPECT_EQ(device_root.listOutside(), before);
  EXPECT_TRUE(sensor.oxygen_percent_raw.value.isUnset());
}

// Through the simulated sensor on the machine's port, in real time.
std::int64_t luminox_steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

class LuminoxOnTheLine : public LuminoxTest {
 protected:
  // The watchdog times on the real clock here.
  void SetUp() override {
    LuminoxTest::SetUp();
    TimerIO::clock.store(&luminox_steady_ns);
  }
  void TearDown() override {
    board->stopRealTime();
    LuminoxTest::TearDown();
  }
  void setSource(const std::string& name, double value) {
    board->analog().setSource("luminox/" + name, std::make_shared<sim::ConstantSource>(value));
  }
};

TEST_F(LuminoxOnTheLine, TheIOsFollowTheSensorAndSilenceTripsTheWatchdog) {
  sim::LuminoxSensor& line = board->attachOxygenSensor();
  setSource("ppo2", 40.0);
  setSource("temperature", 31.5);
  setSource("pressure", 1500.0);
  setSource("percent", 4.0);
  Luminox& sensor = makeLuminox();
  root.init();
  board->startRealTime();
  // Each line moves the values half way: within 2 % after six lines.
  ASSERT_TRUE(test::wait_until(
      [&] {
        return std::abs(sensor.oxygen_percent.value.get() - 4.0) < 0.08 &&
               std::abs(sensor.oxygen_ppm.value.get() - 40.0) < 0.8 &&
               std::abs(sensor.temperature.value.get() - 31.5) < 0.63 &&
               std::abs(sensor.pressure.value.get() - 1.5) < 0.03;
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(sensor.state.value.get(), "ready");

  line.setFault(Fault::silence);
  const auto silent = Clock::now();
  ASSERT_TRUE(test::wait_until(
      [&] {
        sensor.evaluate();
        return sensor.serial_watchdog_interlock.value.get() == 1;
      },
      std::chrono::seconds(20)));
  // The last line came at most a second before the silence.
  EXPECT_GE(Clock::now() - silent, std::chrono::seconds(2));
  EXPECT_GT(sensor.serial_watchdog_interlock.tickle_timer.value.get(), 3.0);
  EXPECT_EQ(sensor.state.value.get(), "not_ready");

  // The poll thread waits on the silent line; the stop ends the wait.
  const auto stopping = Clock::now();
  sensor.stop();
  EXPECT_LT(Clock::now() - stopping, std::chrono::milliseconds(Luminox::kReadLimitMs / 2));
}

TEST_F(LuminoxOnTheLine, GarbageAndOutOfRangeLinesAreNoReadings) {
  sim::LuminoxSensor& line = board->attachOxygenSensor();
  Luminox& sensor = makeLuminox();
  root.init();
  board->startRealTime();
  ASSERT_TRUE(test::wait_until([&] { return sensor.state.value.get() == "ready"; }, std::chrono::seconds(20)));
  for (Fault fault : {Fault::garbage, Fault::out_of_range}) {
    line.setFault(fault);
    ASSERT_TRUE(test::wait_until([&] { return sensor.state.value.get() == "not_ready"; }, std::chrono::seconds(20)));
    const double percent = sensor.oxygen_percent_raw.value.get();
    const auto sent = line.linesSent();
    ASSERT_TRUE(test::wait_until([&] { return line.linesSent() >= sent + 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(sensor.oxygen_percent_raw.value.get(), percent);
    EXPECT_EQ(sensor.state.value.get(), "not_ready");
    line.setFault(Fault::none);
    ASSERT_TRUE(test::wait_until([&] { return sensor.state.value.get() == "ready"; }, std::chrono::seconds(20)));
  }
}

}  // namespace
