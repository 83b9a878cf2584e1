// Whole gain runs of the two DDC112 calibrations against the simulated source
// meter on 127.0.0.1, whose current drives channel 1 of the board's firmware
// stand-in in real time; the stand-in's converter of channel 1 reads 2 % high.
// A run takes about a minute: the suites' names end in "Slow", which ctest
// labels "slow" (`ctest -LE slow` leaves them out).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Ev6Board.h"
#include "Sz8Board.h"
#include "sim/SZ8Firmware.h"
#include "sim/SourceMeter.h"
#include "std/xtime.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::wait_until;

constexpr double kDdc112RunGainError = 1.02;

std::vector<INTFrontendIO*> ddc112_run_frontends(AnalogInIO& channel) {
  std::vector<INTFrontendIO*> frontends;
  for (IOBase* option : channel.frontend.options())
    if (auto* frontend = dynamic_cast<INTFrontendIO*>(option)) frontends.push_back(frontend);
  return frontends;
}

// The product with its calibration's meter client on the simulated meter,
// left disabled and the meter as its reset leaves it (a voltage source, its
// output off): the run connects and drives it through the client alone. The
// machine runs in real time and the root's routines as its service worker
// runs them.
// The integrator's input is a virtual ground: a small load keeps the
// highest range's 6.4 uA far below the run's 5 V limit.
sim::SourceMeter::Options ddc112_run_meter() {
  sim::SourceMeter::Options options;
  options.load_ohm = 1e4;
  return options;
}

template <class Board, class Firmware>
struct DDC112GainRun : Board {
  sim::SourceMeter meter{ddc112_run_meter()};
  std::atomic<bool> running{true};
  std::thread worker;
  std::mutex seen_mutex;
  // The range select's value at each measurement of a run, once per range.
  std::vector<std::string> measured_ranges;

  void start() {
    meter.attach(this->simulated->analog(), Firmware::inputName(0), sim::SourceMeter::Function::current);
    this->simulated->analog().setSource(Firmware::gainErrorName(0), std::make_shared<sim::ConstantSource>(kDdc112RunGainError));
    this->make(VTree()
                   .set("calibration/keithley/ip/value", "127.0.0.1")
                   .set("calibration/keithley/port/value", std::to_string(meter.port()))
                   // Short measurements, but of several samples: a point's wait
                   // is twice its duration, and a loaded machine delays samples
                   // by a few hundred milliseconds.
                   .set("calibration/measured_input/measurement_duration/value", "1"));
    auto& calibration = this->product->calibration;
    calibration.measured_input.collecting.value.get(EVENT_VALUE_CHANGED).connect([this, &calibration] {
      if (!calibration.measured_input.collecting.value.get()) return;
      const std::string range = this->adc().external_integrators.range.value.get();
      std::lock_guard<std::mutex> lock(seen_mutex);
      if (measured_ranges.empty() || measured_ranges.back() != range) measured_ranges.push_back(range);
    });
    this->simulated->startRealTime();
    worker = std::thread([this] {
      auto& root = this->root;
      std::vector<std::chrono::steady_clock::time_point> due(root.routines.size(), std::chrono::steady_clock::now());
      while (running.load()) {
        xtime::now(xtime::cached_ns);
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < root.routines.size(); ++i) {
          if (now < due[i]) continue;
          root.routines[i]();
          due[i] = now + std::chrono::milliseconds(root.routine_periods[i]);
        }
        std::this_thread::sleep_for(500us);
      }
    });
  }
  void TearDown() override {
    if (this->product) {
      for (auto& channel : this->adc().channel_) channel.calibrate_input_sequence.stop();
      this->product->calibration.keithley.enabled.value.set(false);
    }
    running.store(false);
    if (worker.joinable()) worker.join();
    this->simulated->stopRealTime();
    Board::TearDown();
  }

  AnalogInIO& channel(std::size_t c) { return this->adc().channel_[c]; }
  SequenceNode& sequence() { return channel(0).calibrate_input_sequence; }
  bool ended(std::chrono::seconds limit) {
    return wait_until([&] { return !sequence().running() && sequence().state.value.get() != "running"; }, limit);
  }
  std::vector<std::string> ranges() {
    std::lock_guard<std::mutex> lock(seen_mutex);
    return measured_ranges;
  }
  std::map<std::string, double> gainsOf(std::size_t c) {
    std::map<std::string, double> gains;
    for (INTFrontendIO* frontend : ddc112_run_frontends(channel(c)))
      gains[std::string(frontend->getName())] = frontend->gain.value.get();
    return gains;
  }
  // Every front end of every channel its own gain.
  void giveDistinctGains() {
    double c = 0.0;
    for (auto& each : this->adc().channel_) {
      double i = 0.0;
      for (INTFrontendIO* frontend : ddc112_run_frontends(each)) frontend->gain.value.set(1.0 + c / 10.0 + ++i / 100.0);
      ++c;
    }
  }

  // A complete run: the order, the board's settings after it, the fitted
  // gains, and the channel's readings of the meter on every range.
  void runsAndReadsTheMeter(const std::vector<std::string>& order) {
    const std::map<std::string, double> others = gainsOf(1);
    auto& calibration = this->product->calibration;
    sequence().start();
    ASSERT_TRUE(ended(300s)) << sequence().state.value.get();
    ASSERT_EQ(sequence().state.value.get(), "complete") << meter.lines().size();
    EXPECT_EQ(ranges(), order);
    EXPECT_EQ(this->adc().external_integrators.range.value.get(), "range_0");
    EXPECT_EQ(this->adc().integration_frequency.value.get(),
              this->adc().external_integrators.frequency_maximum.value.get());
    EXPECT_EQ(this->adc().sample_frequency.value.get(), 10.0);
    EXPECT_FALSE(calibration.calibrating.value.get());
    for (const auto& [name, gain] : gainsOf(0)) EXPECT_NEAR(gain, 1.0 / kDdc112RunGainError, 0.002 / kDdc112RunGainError) << name;
    EXPECT_EQ(gainsOf(1), others);

    // On every range, half its full scale reads as sourced. The restore
    // step's zero level reaches the meter first.
    ASSERT_TRUE(wait_until(
        [&] { return calibration.keithley.socket.isWriteQueueEmpty() && meter.state().level == 0.0; }, 10s));
    std::this_thread::sleep_for(200ms);
    for (INTFrontendIO* frontend : ddc112_run_frontends(channel(0))) {
      const std::string name(frontend->getName());
      this->adc().external_integrators.range.value.set(name);
      const double level_nA = frontend->max_current.value.get() * 0.5;
      // Through the client, whose run left the meter a current source with
      // its output on.
      calibration.keithley.source_value.value.set(level_nA * 1e-9);
      double read = 0.0;
      EXPECT_TRUE(wait_until(
          [&] {
            read = channel(0).value.get();
            return std::abs(read - level_nA) < 0.005 * level_nA;
          },
          15s))
          << name << " sourced " << level_nA << " nA, read " << read << " " << channel(0).units.get();
    }
  }
};

struct EV6GainRunSlow : DDC112GainRun<test::EV6Board, sim::EV6Firmware> {};
struct SZ8GainRunSlow : DDC112GainRun<test::SZ8Board, sim::SZ8Firmware> {};

TEST_F(EV6GainRunSlow, ARunFitsEveryRangeToTheGainError) {
  start();
  runsAndReadsTheMeter({"range_1", "range_7", "range_0"});
}

TEST_F(SZ8GainRunSlow, ARunFitsEveryRangeToTheGainError) {
  start();
  runsAndReadsTheMeter({"range_1", "range_2", "range_3", "range_4", "range_5", "range_6", "range_7", "range_0"});
}

TEST_F(SZ8GainRunSlow, AStopDuringRange3PutsTheCalibratedRangesBack) {
  start();
  giveDistinctGains();
  const std::map<std::string, double> before = gainsOf(0);
  sequence().start();
  ASSERT_TRUE(wait_until([&] { return ranges().size() >= 3; }, 120s));
  ASSERT_EQ(ranges()[2], "range_3");
  // range_1 and range_2 are fitted by now.
  EXPECT_NE(gainsOf(0).at("range_1"), before.at("range_1"));
  sequence().stop();
  ASSERT_TRUE(ended(10s));
  EXPECT_TRUE(wait_until([&] { return gainsOf(0) == before; }, 10s));
  for (const auto& [name, gain] : gainsOf(0)) EXPECT_EQ(gain, before.at(name)) << name;
  // The restore step ran: the flag is down and the meter's level at 0.
  EXPECT_TRUE(wait_until([&] { return !product->calibration.calibrating.value.get(); }, 10s));
  EXPECT_EQ(product->calibration.keithley.source_value.value.get(), 0.0);
}

TEST_F(SZ8GainRunSlow, WithReadingsThatNeverSettleTheRunFailsAtItsFirstSettle) {
  start();
  meter.stickReadings(1e-3);
  giveDistinctGains();
  const std::map<std::string, double> before = gainsOf(0);
  sequence().start();
  ASSERT_TRUE(ended(60s));
  EXPECT_EQ(sequence().state.value.get(), "failed");
  EXPECT_TRUE(ranges().empty()) << ranges().front();
  EXPECT_EQ(gainsOf(0), before);
  EXPECT_FALSE(product->calibration.calibrating.value.get());
}

}  // namespace
