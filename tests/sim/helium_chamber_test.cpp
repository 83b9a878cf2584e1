// The helium chamber as the board sees it: valves on the GPIO banks, flow
// controllers on the DAC and ADC sources, the chamber's pressure and oxygen,
// the supply switches, relay sense and push buttons on the expander pins,
// and the section that makes it with the oxygen sensor.
#include "sim/HeliumChamber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "sim/LuminoxSensor.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/MachineControl.h"
#include "sim/Vl90Firmware.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/DeviceRoot.h"

namespace {

constexpr const char* kChamberDocument = R"({
  "helium chamber": {"volume_cc": 10, "large_vent_ccm_per_psi": 5000, "small_vent_ccm_per_psi": 100,
                     "leak_ccm": 0.5, "flow_lag_s": 0.3}
})";
constexpr std::uint32_t kChamberGpio0 = 0x44E07000;
constexpr std::uint32_t kChamberGpio1 = 0x4804C000;
constexpr std::uint32_t kChamberGpio2 = 0x481AC000;

struct ChamberBench {
  explicit ChamberBench(const char* document = kChamberDocument)
      : machine(std::make_shared<sim::Machine>(sim::MachineConfig::parse(document, nullptr))), scope(machine) {
    EXPECT_TRUE(mio::map(0x1000, kChamberGpio0, gpio[0]));
    EXPECT_TRUE(mio::map(0x1000, kChamberGpio1, gpio[1]));
    EXPECT_TRUE(mio::map(0x1000, kChamberGpio2, gpio[2]));
    for (mio::Address bank : gpio) reg::write32(bank + sim::GpioBank::OE, 0);
    chamber = machine->heliumChamber();
  }
  ~ChamberBench() {
    for (mio::Address bank : gpio) mio::unmap(0x1000, bank);
  }
  void line(unsigned bank, unsigned n, bool high) {
    reg::write32(gpio[bank] + (high ? sim::GpioBank::SETDATAOUT : sim::GpioBank::CLEARDATAOUT), 1u << n);
  }
  void supply(bool open) { line(0, 26, open); }
  void feed(bool open) { line(1, 15, open); }
  void largeVent(bool open) { line(1, 14, open); }
  void smallVent(bool open) { line(0, 27, open); }
  void relay(bool closed) { line(2, 1, closed); }
  double input(unsigned n) { return machine->analog().input(sim::vl90::input_name(n)); }
  bool pin(const char* chip, unsigned n) { return machine->analog().input(std::string(chip) + "/in" + std::to_string(n - 1)) > 1.65; }
  void command(unsigned output, double volts) { machine->analog().drive(sim::vl90::output_name(output), volts); }
  // The pressure as the controller reads it from the transducer.
  double readPressure() { return (input(3) + 4.5 - input(5)) * 0.5 - 1; }

  test::DeviceRoot device;
  std::shared_ptr<sim::Machine> machine;
  sim::MachineScope scope;
  mio::Address gpio[3]{};
  sim::HeliumChamber* chamber = nullptr;
};

TEST(HeliumChamberModel, FlowsFollowTheirCommandsOnlyWhileSupplyAndFeedAreOpen) {
  ChamberBench bench;
  ASSERT_NE(bench.chamber, nullptr);
  bench.largeVent(true);
  bench.command(5, 1.0);  // 1000 CCM
  bench.command(1, 2.5);  // 15 CCM
  bench.machine->advance(2000);
  EXPECT_EQ(bench.chamber->largeFlowCcm(), 0.0) << "supply and feed closed";
  bench.supply(true);
  bench.machine->advance(1000);
  EXPECT_EQ(bench.chamber->largeFlowCcm(), 0.0) << "the feed still closed";
  bench.feed(true);
  // A first-order lag of 0.3 s: 63 % after 0.3 s, all but nothing after 3 s.
  bench.machine->advance(300);
  EXPECT_NEAR(bench.chamber->largeFlowCcm(), 1000 * (1 - std::exp(-1.0)), 5);
  bench.machine->advance(2700);
  EXPECT_NEAR(bench.chamber->largeFlowCcm(), 1000, 0.1);
  EXPECT_NEAR(bench.chamber->smallFlowCcm(), 15, 0.01);
  EXPECT_NEAR(bench.input(8), 1.0, 1e-3) << "5 V at 5000 CCM";
  EXPECT_NEAR(bench.input(7), 2.5, 1e-3) << "5 V at 30 CCM";
  // Supply closed: the flows fall away with the same lag.
  bench.supply(false);
  bench.machine->advance(3000);
  EXPECT_LT(bench.chamber->largeFlowCcm(), 0.1);
  EXPECT_LT(bench.input(8), 1e-4);
}

TEST(HeliumChamberModel, PressureRisesWithTheInflowAndSettlesThroughTheVents) {
  ChamberBench bench;
  ASSERT_NE(bench.chamber, nullptr);
  EXPECT_NEAR(bench.input(5), 5.0, 1e-12);
  EXPECT_NEAR(bench.input(4), 0.22, 1e-12) << "22 °C";
  bench.supply(true);
  bench.feed(true);
  bench.largeVent(true);
  bench.command(5, 0.1);  // 100 CCM through 5000 CCM/psi: 0.0199 psi less the leak
  bench.machine->advance(5000);
  EXPECT_NEAR(bench.chamber->pressurePsi(), (100 - 0.5) / 5000, 1e-5);
  EXPECT_NEAR(bench.readPressure(), bench.chamber->pressurePsi(), 1e-9) << "the transducer as the controller reads it";

  // Sealed: the inflow less the leak at 14.7 psi per 10 cc.
  bench.largeVent(false);
  bench.command(5, 0.0);
  bench.command(1, 2.0 / 6.0);  // 2 CCM
  bench.machine->advance(5000);
  const double before = bench.chamber->pressurePsi();
  bench.machine->advance(6000);
  EXPECT_NEAR(bench.chamber->pressurePsi() - before, 14.7 / 10 * (2.0 - 0.5) * 0.1, 1e-4);

  // No inflow and vents open: it settles below the atmosphere, where the
  // vents draw in as much air as the leak loses.
  bench.supply(false);
  bench.largeVent(true);
  bench.smallVent(true);
  bench.machine->advance(5000);
  EXPECT_NEAR(bench.chamber->pressurePsi(), -0.5 / 5100, 1e-6);
}

TEST(HeliumChamberModel, OxygenFallsAsHeliumReplacesTheGasAndComesBackWithAir) {
  ChamberBench bench;
  ASSERT_NE(bench.chamber, nullptr);
  EXPECT_DOUBLE_EQ(bench.chamber->oxygenPercent(), 20.9);
  EXPECT_DOUBLE_EQ(bench.machine->analog().input("luminox/percent"), 20.9);
  bench.supply(true);
  bench.feed(true);
  bench.largeVent(true);
  bench.command(5, 0.1);  // 100 CCM into 10 cc: a tenth of a minute per volume
  bench.machine->advance(3000);
  double last = bench.chamber->oxygenPercent();
  for (int i = 0; i < 5; ++i) {
    bench.machine->advance(6000);
    const double now = bench.chamber->oxygenPercent();
    EXPECT_LT(now, last * 0.45) << i;  // e^-1 per 6 s
    last = now;
  }
  EXPECT_LT(last, 0.5);
  EXPECT_DOUBLE_EQ(bench.machine->analog().input("luminox/percent"), last);
  EXPECT_NEAR(bench.machine->analog().input("luminox/ppo2"), last * 10, 1e-9);

  // Vented with no flow, air creeps back in.
  bench.supply(false);
  bench.machine->advance(60000);
  EXPECT_GT(bench.chamber->oxygenPercent(), last + 0.5);
}

TEST(HeliumChamberModel, SwitchesRelaySenseAndButtonsOnTheExpanderPins) {
  ChamberBench bench;
  ASSERT_NE(bench.chamber, nullptr);
  EXPECT_TRUE(bench.pin("ja52/din1", 1)) << "not over pressure";
  EXPECT_FALSE(bench.pin("ja52/din1", 3)) << "not under pressure";
  bench.chamber->setSupplyOverPressure(true);
  bench.chamber->setSupplyUnderPressure(true);
  EXPECT_FALSE(bench.pin("ja52/din1", 1));
  EXPECT_TRUE(bench.pin("ja52/din1", 3));

  for (unsigned n : {4u, 5u, 6u}) EXPECT_FALSE(bench.pin("ja52/din1", n)) << n;
  bench.chamber->setPressed(sim::HeliumChamber::Button::sleep, true);
  EXPECT_TRUE(bench.pin("ja52/din1", 5));
  EXPECT_FALSE(bench.pin("ja52/din1", 4));
  bench.chamber->setPressed(sim::HeliumChamber::Button::sleep, false);
  EXPECT_FALSE(bench.pin("ja52/din1", 5));

  EXPECT_FALSE(bench.pin("ja52/din2", 1));
  bench.relay(true);
  bench.machine->advance(1);
  EXPECT_TRUE(bench.pin("ja52/din2", 1)) << "the sense follows the relay command";
  bench.chamber->setRelayWelded(true);
  bench.relay(false);
  bench.machine->advance(10);
  EXPECT_TRUE(bench.pin("ja52/din2", 1)) << "welded closed";
  bench.chamber->setRelayWelded(false);
  EXPECT_FALSE(bench.pin("ja52/din2", 1));
}

TEST(HeliumChamberModel, TheSectionAttachesTheOxygenSensorAndBadSettingsAreRefused) {
  {
    ChamberBench bench;
    ASSERT_NE(bench.chamber, nullptr);
    auto sensor = bench.machine->oxygenSensor();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->port(), "/dev/ser5");
    bench.machine->advance(1000);
    EXPECT_EQ(sensor->linesSent(), 1u);
    // The control file throws the switches of both.
    sim::MachineControl control(*bench.machine);
    control.apply(R"({"oxygen sensor": {"fault": "silence"}, "helium chamber": {"supply under pressure": true}})");
    EXPECT_EQ(sensor->fault(), sim::LuminoxSensor::Fault::silence);
    EXPECT_TRUE(bench.pin("ja52/din1", 3));
    control.apply(R"({"oxygen sensor": {"fault": "none"}})");
    EXPECT_EQ(sensor->fault(), sim::LuminoxSensor::Fault::none);
    EXPECT_TRUE(bench.pin("ja52/din1", 3)) << "a switch the text does not name stays";
  }
  for (const char* document : {R"({"helium chamber": {"volume_cc": 0}})", R"({"helium chamber": {"flow_lag_s": -1}})",
                               R"({"helium chamber": {"leak_ccm": -0.1}})", R"({"helium chamber": 3})"}) {
    ChamberBench bench(document);
    EXPECT_EQ(bench.chamber, nullptr) << document;
    EXPECT_EQ(bench.machine->oxygenSensor(), nullptr) << document;
  }
}

}  // namespace
