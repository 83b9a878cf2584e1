// The room control interface's PRU1 stand-in: the cycle period it writes,
// the accelerator's beam behind the VL70 on its loop, and the settings of
// the machine document; and the room devices' run time and permits that
// the room's demo sets.

#include "sim/LkuPru1Firmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>

#include "sim/AnalogWorld.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/MachineControl.h"
#include "sim/PruContract.h"
#include "sim/RoomDevice.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"

namespace {

using sim::LkuPru1Firmware;
namespace lku = sim::lku_pru1;

constexpr std::uint64_t kLkuPru1Pruss = 0x4A300000;

struct LkuPru1Test : ::testing::Test {
  std::unique_ptr<sim::Machine> machine;
  std::shared_ptr<LkuPru1Firmware> firmware;

  void start(const std::string& document = "{}") {
    machine = std::make_unique<sim::Machine>(sim::MachineConfig::parse(document, nullptr));
    firmware = std::static_pointer_cast<LkuPru1Firmware>(sim::FirmwareRegistry::make("lku_pru1"));
    ASSERT_NE(firmware, nullptr);
    machine->startFirmware(firmware, {machine.get(), kLkuPru1Pruss, 1});
  }
  void TearDown() override {
    if (machine && firmware) machine->stopFirmware(firmware);
  }
  std::uint32_t periodWord() {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(
                                              machine->memory().host(kLkuPru1Pruss + sim::pru::kSharedRamOffset + 0x258, 4)))
        .load();
  }
  void command(double volts) { machine->analog().drive(lku::kCommand, volts); }
};

TEST_F(LkuPru1Test, ThePeriodWordAndTheAcceleratorsInterfaceOnTheLine) {
  EXPECT_NE(std::dynamic_pointer_cast<LkuPru1Firmware>(sim::FirmwareRegistry::make("lku_pru1")), nullptr);
  start();
  ASSERT_NE(firmware->port(0), nullptr);
  EXPECT_NE(firmware->instrument(), nullptr);
  machine->advance(1);
  EXPECT_EQ(periodWord(), 200000u);

  // A line the machine file gives replaces the default instrument.
  TearDown();
  start(R"({"lku pru1": {"period_counts": 180000}, "fiber": {"lku_pru1": {"loop_1": {"line": "loopback"}}}})");
  EXPECT_EQ(firmware->instrument(), nullptr);
  machine->advance(1);
  EXPECT_EQ(periodWord(), 180000u);
}

// The current lags the command by its time constant; the compliance and the
// charge follow the current, and the charge is full again at 0 V.
TEST_F(LkuPru1Test, TheBeamFollowsTheCommandWithALag) {
  start(R"({"lku beam": {"lag_ms": 50}})");
  sim::AnalogWorld& world = machine->analog();
  EXPECT_DOUBLE_EQ(world.input(lku::kChargeRemaining), 10.0);
  command(2.0);
  machine->advance(50);
  EXPECT_NEAR(firmware->beamCurrent(), 2.0 * (1.0 - std::exp(-1.0)), 0.05);
  EXPECT_DOUBLE_EQ(world.input(lku::kCurrent), firmware->beamCurrent());
  EXPECT_DOUBLE_EQ(world.input(lku::kCompliance), firmware->beamCurrent() * 1.2);
  machine->advance(1000);
  EXPECT_NEAR(firmware->beamCurrent(), 2.0, 1e-3);
  // About a second at 2 V, at 0.5 V of charge per volt second.
  EXPECT_NEAR(world.input(lku::kChargeRemaining), 10.0 - 1.0, 0.1);
  command(0.0);
  machine->advance(1);
  EXPECT_DOUBLE_EQ(world.input(lku::kChargeRemaining), 10.0);
  machine->advance(500);
  EXPECT_NEAR(firmware->beamCurrent(), 0.0, 1e-3);
}

TEST(LkuBeamSettings, TheDocumentOverTheDefaults) {
  const struct {
    const char* document;
    double lag, full, rate, compliance;
  } cases[] = {
      {"{}", 100, 10, 0.5, 1.2},
      {R"({"lku beam": {"lag_ms": 20, "full_charge_volts": 5, "charge_per_volt_second": 2, "compliance_per_volt": 1}})",
       20, 5, 2, 1},
      // Not a positive number: the default stays.
      {R"({"lku beam": {"lag_ms": 0, "full_charge_volts": -1, "charge_per_volt_second": "fast"}})", 100, 10, 0.5, 1.2},
      {R"({"lku beam": 7})", 100, 10, 0.5, 1.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const lku::BeamSettings settings = lku::BeamSettings::fromDocument(c.document);
    EXPECT_EQ(settings.lag_ms, c.lag);
    EXPECT_EQ(settings.full_charge_volts, c.full);
    EXPECT_EQ(settings.charge_per_volt_second, c.rate);
    EXPECT_EQ(settings.compliance_per_volt, c.compliance);
  }
}

// A room device's run time from its entry, and its permits from
// "sim/control.json" while the board runs.
TEST(LkuRoomDemo, RunTimeAndPermitsOfTheRoomDevices) {
  test::DeviceRoot root;
  std::string text;
  {
    test::CapturedOutput output;
    sim::Machine machine(sim::MachineConfig::parse(R"({"room_devices": [
        {"host": "rz6", "device_path": "/rz6", "controller_name": "motion_controller", "run_ms": 60000},
        {"host": "nz8", "device_path": "/nz8", "run_ms": 0}]})",
                                                   nullptr));
    ASSERT_NE(machine.roomDevice("rz6"), nullptr);
    EXPECT_EQ(machine.roomDevice("nz8"), nullptr);
    const std::string permits = "/rz6/motion_controller/";
    root.write(sim::MachineControl::kFile, R"({"room devices": {"rz6": {"stopping permit": false}}})");
    machine.advance(sim::MachineControl::kPeriodNs / 1000000 + 1);
    EXPECT_EQ(machine.roomDevice("rz6")->value(permits + "stopping_permit"), "false");
    EXPECT_EQ(machine.roomDevice("rz6")->value(permits + "ready_permit"), "true");
    root.write(sim::MachineControl::kFile, R"({"room devices": {"rz6": {"ready permit": true}, "yz3": {}, "nz8": 1}})");
    machine.advance(sim::MachineControl::kPeriodNs / 1000000 + 1);
    EXPECT_EQ(machine.roomDevice("rz6")->value(permits + "stopping_permit"), "true");
    text = output.text();
  }
  // The refused entry at start, then the two unknown hosts.
  int errors = 0;
  for (std::size_t at = text.find("Error: "); at != std::string::npos; at = text.find("Error: ", at + 1)) ++errors;
  EXPECT_EQ(errors, 3) << text;
  EXPECT_NE(text.find("run_ms is not above 0"), std::string::npos) << text;
}

}  // namespace
