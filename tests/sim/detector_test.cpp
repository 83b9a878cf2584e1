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

// A supply output that a test moves by hand.
struct ManualVolts : sim::SignalSource {
  double sample(std::uint64_t) const override { return volts; }
  double volts = 0;
};

TEST(Detector, CurrentIsCapacitanceTimesSlopeOnTopOfOtherSources) {
  sim::AnalogWorld world;
  auto output = std::make_shared<ManualVolts>();
  world.setSource(sim::HighVoltageModule::outputName("das"), output);
  sim::Detector detector(world, "das", 4, 1000.0);
  detector.setCapacitance(2, 500.0);
  detector.setConnected(3, false);
  detector.setCapacitance(9, 1.0);  // outside: ignored
  EXPECT_EQ(detector.capacitance(9), 0.0);
  EXPECT_FALSE(detector.connected(9));

  std::vector<double> currents(4, 1e-9);                // the inputs' other sources
  detector.addCurrents(1'000'000, 0.2, currents.data(), 4);  // the first call only takes the output
  EXPECT_EQ(currents, std::vector<double>(4, 1e-9));

  output->volts = 20.0;  // 20 V in 0.2 s: 100 V/s
  detector.addCurrents(201'000'000, 0.2, currents.data(), 4);
  EXPECT_NEAR(detector.slope(), 100.0, 1e-9);
  EXPECT_NEAR(currents[0], 1e-9 + 1000e-12 * 100, 1e-15);  // 100 nA more
  EXPECT_NEAR(currents[1], 1e-9 + 1000e-12 * 100, 1e-15);
  EXPECT_NEAR(currents[2], 1e-9 + 500e-12 * 100, 1e-15);
  EXPECT_EQ(currents[3], 1e-9);  // disconnected

  // A second plane asked at the same time sees the same slope; fewer inputs
  // than the detector has are fine.
  std::vector<double> other(2, 0.0);
  detector.addCurrents(201'000'000, 0.2, other.data(), 2);
  EXPECT_NEAR(other[0], 1e-7, 1e-15);
  // A steady output drives nothing, and the input is connected again.
  detector.setConnected(3, true);
  std::vector<double> steady(4, 0.0);
  detector.addCurrents(301'000'000, 0.1, steady.data(), 4);
  EXPECT_EQ(steady, std::vector<double>(4, 0.0));
}

// Through the module's lag the current sums, conversion by conversion, to the
// charge C x dV of the whole step, at any conversion rate and also when
// conversions are dropped.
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
    double current = 0;
    const double period_s = double(period_us) * 1e-6;
    detector.addCurrents(0, period_s, &current, 1);
    for (std::uint64_t t = period_us; t <= 3'000'000; t += period_us) {
      // Every fifth conversion is dropped, as a loaded machine's stand-in does:
      // the next one carries its charge.
      if ((t / period_us) % 5 == 0) continue;
      current = 0;
      detector.addCurrents(t * 1000, period_s, &current, 1);
      charge += current * period_s;
    }
    EXPECT_NEAR(module->output(), 80.0, 0.01) << period_us;
    EXPECT_NEAR(charge, 1000e-12 * module->output(), 1e-15) << period_us;
  }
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
