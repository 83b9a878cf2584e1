// The detectors on a stand-in's inputs: the high-voltage module's output
// drives C x dV/dt through each input's capacitance.
#include "sim/Detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "sim/HighVoltageModule.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/SignalSources.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"

namespace {

// A supply output that rises at a steady rate from time 0.
struct RampVolts : sim::SignalSource {
  double sample(std::uint64_t at_ns) const override { return volts_per_second * double(at_ns) * 1e-9; }
  double volts_per_second = 0;
};

TEST(Detector, CurrentIsCapacitanceTimesSlopeOnTopOfOtherSources) {
  sim::AnalogWorld world;
  auto output = std::make_shared<RampVolts>();
  world.setSource(sim::HighVoltageModule::outputName("das"), output);
  sim::Detector detector(world, "das", 4, 1000.0);
  detector.setCapacitance(2, 500.0);
  detector.setConnected(3, false);
  detector.setCapacitance(9, 1.0);  // outside: ignored
  EXPECT_EQ(detector.capacitance(9), 0.0);
  EXPECT_FALSE(detector.connected(9));

  output->volts_per_second = 100.0;
  std::vector<double> currents(4, 1e-9);  // the inputs' other sources
  detector.addCurrents(201'000'000, 0.2, currents.data(), 4);
  EXPECT_NEAR(detector.slope(), 100.0, 1e-9);
  EXPECT_NEAR(currents[0], 1e-9 + 1000e-12 * 100, 1e-15);  // 100 nA more
  EXPECT_NEAR(currents[1], 1e-9 + 1000e-12 * 100, 1e-15);
  EXPECT_NEAR(currents[2], 1e-9 + 500e-12 * 100, 1e-15);
  EXPECT_EQ(currents[3], 1e-9);  // disconnected

  // The same conversion asked again, or a later one, or an earlier one:
  // each gets the change over its own period. Fewer inputs than the
  // detector has are fine.
  for (std::uint64_t at_ns : {201'000'000ull, 900'000'000ull, 150'000'000ull}) {
    std::vector<double> other(2, 0.0);
    detector.addCurrents(at_ns, 0.1, other.data(), 2);
    EXPECT_NEAR(other[0], 1e-7, 1e-15) << at_ns;
  }
  // A steady output drives nothing, and the input is connected again.
  output->volts_per_second = 0.0;
  detector.setConnected(3, true);
  std::vector<double> steady(4, 0.0);
  detector.addCurrents(301'000'000, 0.1, steady.data(), 4);
  EXPECT_EQ(steady, std::vector<double>(4, 0.0));
}

// Through the module's lag the currents of contiguous conversions sum to the
// charge C x dV of the whole step at any conversion rate, also when the
// monitors read the module ahead of the conversions; no conversion carries
// more than its own period's share.
TEST(Detector, ChargeOfAStepThroughTheModuleIsCapacitanceTimesTheStep) {
  for (std::uint64_t period_us : {250u, 1000u, 7000u}) {
    sim::AnalogWorld world;
    std::uint64_t now = 0;
    world.setClock([&now] { return now; });
    auto module = std::make_shared<sim::HighVoltageModule>(world, "hv_das");
    sim::HighVoltageModule::attach(module);
    world.drive("hv_das/out2", 0.4);  // 80 V
    world.drive("hv_das/out5", 3.3);
    sim::Detector detector(world, "hv_das", 1, 1000.0);
    double charge = 0;  // C
    const double period_s = double(period_us) * 1e-6;
    std::uint64_t last_ns = 0;
    module->output(0);
    for (std::uint64_t t = period_us; t <= 3'000'000; t += period_us) {
      // A monitor read at the sim clock, ahead of the conversions: they still
      // take the output of their own time.
      now = t * 1000 + 50'000'000;
      module->output();
      double current = 0;
      last_ns = t * 1000;
      detector.addCurrents(last_ns, period_s, &current, 1);
      charge += current * period_s;
      // The lag's steepest slope is 400 V/s.
      EXPECT_LE(current, 1000e-12 * 400.0 * 1.0001) << period_us << " " << t;
    }
    EXPECT_NEAR(module->output(last_ns), 80.0, 0.01) << period_us;
    EXPECT_NEAR(charge, 1000e-12 * module->output(last_ns), 1e-15) << period_us;
  }
}

// A converter that did not convert while the output moved (its timer
// stopped) takes none of that change into its next conversion: an amplifier
// would otherwise read the whole step in one sample.
TEST(Detector, AConversionAfterAPauseCarriesOnlyItsOwnPeriod) {
  sim::AnalogWorld world;
  std::uint64_t now = 0;
  world.setClock([&now] { return now; });
  auto module = std::make_shared<sim::HighVoltageModule>(world, "hv_das");
  sim::HighVoltageModule::attach(module);
  sim::Detector detector(world, "hv_das", 1, 1000.0);
  double current = 0;
  detector.addCurrents(0, 1e-5, &current, 1);
  world.drive("hv_das/out2", 0.4);  // 80 V from here on
  world.drive("hv_das/out5", 3.3);
  now = 100'000'000;
  module->output();
  now = 1'000'000'000;
  current = 0;
  detector.addCurrents(now, 1e-5, &current, 1);
  // 80 V x e^-5 / 0.2 s at one second, about 2.7 V/s: 2.7 nA, not 80 V in 10 us.
  EXPECT_NEAR(current, 1000e-12 * 80.0 * std::exp(-5.0) / 0.2, 2e-11);
}

TEST(Detector, TheMachineDocumentNamesTheDetectorsOfItsStandIns) {
  test::DeviceRoot device;
  test::CapturedOutput log;
  sim::MachineConfig config = sim::MachineConfig::parse(
      R"({"detectors": {"zek6": {"supply": "hv_das", "capacitance": 470},
                        "ev370": {"inputs": 128},
                        "bad": {"capacitance": -1},
                        "worse": 5}})",
      nullptr);
  sim::Machine machine(config);
  auto zek6 = machine.detector("zek6");
  ASSERT_NE(zek6, nullptr);
  EXPECT_EQ(zek6->supply(), "hv_das");
  EXPECT_EQ(zek6->inputs(), 256u);
  EXPECT_EQ(zek6->capacitance(255), 470.0);
  auto ev370 = machine.detector("ev370");
  ASSERT_NE(ev370, nullptr);
  EXPECT_EQ(ev370->inputs(), 128u);
  EXPECT_EQ(ev370->capacitance(0), sim::Detector::kDefaultCapacitance);
  EXPECT_EQ(machine.detector("bad"), nullptr);
  EXPECT_EQ(machine.detector("worse"), nullptr);
  const std::vector<std::string> messages = log.messages();
  EXPECT_TRUE(test::in_order(messages, {"Error: sim/machine.json detector bad not taken: capacitance below 0",
                                        "Error: sim/machine.json detector worse not taken: not an object"}))
      << log.text();

  // A test puts its own in place, or takes one away.
  machine.setDetector("zek6", std::make_shared<sim::Detector>(machine.analog(), "hv_das", 256, 1000.0));
  EXPECT_EQ(machine.detector("zek6")->capacitance(0), 1000.0);
  machine.setDetector("zek6", nullptr);
  EXPECT_EQ(machine.detector("zek6"), nullptr);
}

}  // namespace
