// A whole gain run of the NW5 calibration against the simulated source meter
// on 127.0.0.1, sourcing current into the board's PRU0 stand-in in real time,
// one range's resistance 1 % high. The board converts at 250 kHz, so that a
// sample of 50000 conversions lasts 200 ms: no sample that the measurement
// of a point reads began before the meter settled.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Nw5CalibrationBoard.h"
#include "sim/SourceMeter.h"
#include "support/WaitUntil.h"
#include "support/Sanitizer.h"

namespace {

using namespace std::chrono_literals;

sim::SourceMeter::Options nw5run_meter_options() {
  sim::SourceMeter::Options options;
  // The amplifier's input is a virtual ground.
  options.load_ohm = 1.0;
  return options;
}

struct Nw5GainRun : test::Nw5CalibrationBoard {
  sim::SourceMeter meter{nw5run_meter_options()};
  std::mutex visits_mutex;
  // The range at each point's measurement, and the time since the range changed.
  std::vector<std::pair<std::string, long long>> visits;
  std::chrono::steady_clock::time_point range_changed = std::chrono::steady_clock::now();

  void SetUp() override {
    test::Nw5CalibrationBoard::SetUp();
    meter.attach(simulated->analog(), sim::nw5::kInput, sim::SourceMeter::Function::current);
    make(VTree()
             .set("calibration/keithley/ip/value", "127.0.0.1")
             .set("calibration/keithley/port/value", std::to_string(meter.port()))
             .set("calibration/measured_input/measurement_duration/value", "2"));
    adc().conversion_frequency.value.set(250000.0);
    firmware().setResistanceError(4, 0.01);
    adc().range.value.get(EVENT_VALUE_CHANGED).connect([this] {
      std::lock_guard<std::mutex> lock(visits_mutex);
      range_changed = std::chrono::steady_clock::now();
    });
    cal().measured_input.collecting.value.get(EVENT_VALUE_CHANGED).connect([this] {
      if (!cal().measured_input.collecting.value.get()) return;
      std::lock_guard<std::mutex> lock(visits_mutex);
      const auto since = std::chrono::steady_clock::now() - range_changed;
      visits.emplace_back(adc().range.value.get(),
                          std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    });
    startAcquisition();
    // The meter is left as its reset leaves it: the run connects it and
    // drives it through the client alone.
  }
};

TEST_F(Nw5GainRun, EveryRangesResistanceIsFittedInChildOrder) {
  if (test::kThreadSanitizer) GTEST_SKIP() << "fits a 250 kHz stream in real time, which the sanitizer cannot keep";
  SequenceNode& sequence = input().calibrate_input_sequence;
  sequence.start();
  ASSERT_TRUE(test::wait_until([&] { return !sequence.running(); }, 180s));
  ASSERT_EQ(sequence.state.value.get(), "complete");
  const sim::Nw5Firmware& stand_in = firmware();
  for (unsigned range = 0; range < 8; ++range) {
    const std::string name = std::to_string(range);
    const double simulated_ohms = stand_in.resistanceOhms(range);
    EXPECT_NEAR(frontend(name).resistance.value.get(), simulated_ohms, 0.002 * simulated_ohms) << name;
  }
  EXPECT_NEAR(frontend("4").resistance.value.get(), 505000.0, 0.002 * 505000.0);
  {
    std::lock_guard<std::mutex> lock(visits_mutex);
    ASSERT_EQ(visits.size(), 16u);
    for (std::size_t i = 0; i < visits.size(); ++i) {
      EXPECT_EQ(visits[i].first, std::to_string(i / 2)) << i;
      EXPECT_GE(visits[i].second, 1000) << i;
    }
  }
  EXPECT_EQ(adc().range.value.get(), "0");
  EXPECT_EQ(adc().adc_unit.value.get(), "na");
  EXPECT_EQ(adc().averaging_count.value.get(), 10000u);
  EXPECT_TRUE(test::wait_until([&] { return meter.state().level == 0.0; }, 10s)) << meter.state().level;
}

}  // namespace
