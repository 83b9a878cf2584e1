// The beam stop's motor drive on the simulated AM335x's GPIO banks, driven
// through the registers as the program drives its outputs: the motion
// between the two positions with its status lines and velocity monitor, the
// enable, home, its two faults and its section of "sim/machine.json".
#include "sim/BeamStopDrive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "sim/AnalogWorld.h"
#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"

namespace {

using Fault = sim::BeamStopDrive::Fault;

// The controller's side of the wires: its four outputs driven through the
// banks' registers, its five inputs read from the banks.
struct BeamStopLines {
  sim::Machine& machine;
  mio::Address gpio0 = 0, gpio1 = 0, gpio2 = 0;

  explicit BeamStopLines(sim::Machine& m) : machine(m) {
    EXPECT_TRUE(mio::map(0x198, 0x44E07000, gpio0));
    EXPECT_TRUE(mio::map(0x198, 0x4804C000, gpio1));
    EXPECT_TRUE(mio::map(0x198, 0x481AC000, gpio2));
    // The four outputs' drivers on, as the NR31 leaves them.
    drive(gpio1, 30);
    drive(gpio0, 11);
    drive(gpio2, 3);
    drive(gpio2, 2);
  }
  static void drive(mio::Address bank, unsigned line) {
    reg::write32(bank + sim::GpioBank::OE, reg::read32(bank + sim::GpioBank::OE) & ~(1u << line));
  }
  static void set(mio::Address bank, unsigned line, bool level) {
    reg::write32(bank + (level ? sim::GpioBank::SETDATAOUT : sim::GpioBank::CLEARDATAOUT), 1u << line);
  }
  void enable(bool on) { set(gpio1, 30, on); }
  // A rising edge of a trigger line.
  void trigger(mio::Address bank, unsigned line) {
    set(bank, line, false);
    set(bank, line, true);
  }
  void open() { trigger(gpio0, 11); }
  void home() { trigger(gpio2, 3); }
  void close() { trigger(gpio2, 2); }

  bool in(unsigned line) { return machine.memory().model<sim::GpioBank>("gpio2")->level(line); }
  bool homed() { return in(10); }
  bool complete() { return in(11); }
  bool enabled() { return in(12); }
  bool opened() { return in(13); }
  bool closed() { return in(5); }
  double velocity() { return machine.analog().input(sim::BeamStopDrive::kVelocityOutput); }
};

struct BeamStopDriveTest : testing::Test {
  test::SimulatedBoard board;
  BeamStopLines lines{board.machine()};
  std::shared_ptr<sim::BeamStopDrive> drive;

  void make(Fault fault = Fault::none) {
    drive = std::make_shared<sim::BeamStopDrive>(board.machine(), sim::BeamStopDrive::Settings{400, 90, fault});
    board->startFirmware(drive, sim::FirmwareSite{&board.machine()});
  }
  void TearDown() override {
    if (drive) board->stopFirmware(drive);
  }
};

TEST_F(BeamStopDriveTest, AnOpenTriggerMovesTheStopOpenInTheTravelTime) {
  make();
  // Closed and at rest, not homed, the motor off.
  EXPECT_TRUE(lines.closed());
  EXPECT_FALSE(lines.opened());
  EXPECT_TRUE(lines.complete());
  EXPECT_FALSE(lines.enabled());
  EXPECT_FALSE(lines.homed());
  EXPECT_EQ(lines.velocity(), 0.0);

  lines.enable(true);
  EXPECT_TRUE(lines.enabled());
  lines.open();
  // Leaving the closed position: 90° in 0.4 s is 225°/s, 0.225 V.
  EXPECT_FALSE(lines.complete());
  EXPECT_FALSE(lines.closed());
  EXPECT_FALSE(lines.opened());
  EXPECT_NEAR(lines.velocity(), 0.225, 1e-9);
  board->advance(200);
  EXPECT_NEAR(drive->position(), 0.5, 0.01);
  EXPECT_FALSE(lines.complete());
  EXPECT_NEAR(lines.velocity(), 0.225, 1e-9);
  board->advance(201);
  EXPECT_TRUE(lines.opened());
  EXPECT_FALSE(lines.closed());
  EXPECT_TRUE(lines.complete());
  EXPECT_EQ(lines.velocity(), 0.0);
  EXPECT_FALSE(lines.homed()) << "an open sets no home reference";

  // Close turns the velocity's sign; home returns to the closed position and
  // sets the reference.
  lines.close();
  EXPECT_NEAR(lines.velocity(), -0.225, 1e-9);
  board->advance(100);
  lines.home();  // turns nothing: the same way, from where it is
  EXPECT_NEAR(lines.velocity(), -0.225, 1e-9);
  board->advance(299);
  EXPECT_FALSE(lines.complete());
  board->advance(2);
  EXPECT_TRUE(lines.closed());
  EXPECT_TRUE(lines.complete());
  EXPECT_TRUE(lines.homed());
  // A home at the reference completes at once.
  lines.home();
  EXPECT_TRUE(lines.complete());
}

TEST_F(BeamStopDriveTest, TriggersWithTheEnableOffDoNothingAndDisablingStopsAMotion) {
  make();
  for (int k = 0; k < 2; ++k) {
    lines.open();
    lines.home();
    board->advance(500);
    EXPECT_TRUE(lines.closed());
    EXPECT_TRUE(lines.complete());
    EXPECT_FALSE(lines.homed());
    EXPECT_FALSE(drive->moving());
    EXPECT_EQ(lines.velocity(), 0.0);
  }
  // The trigger line high before the enable: no edge once enabled.
  lines.enable(true);
  EXPECT_FALSE(drive->moving());

  lines.open();
  board->advance(100);
  lines.enable(false);
  EXPECT_FALSE(lines.enabled());
  EXPECT_TRUE(lines.complete());
  EXPECT_FALSE(lines.opened());
  EXPECT_FALSE(lines.closed());
  EXPECT_EQ(lines.velocity(), 0.0);
  board->advance(500);
  EXPECT_NEAR(drive->position(), 0.25, 0.01);
  EXPECT_FALSE(lines.opened());
}

TEST_F(BeamStopDriveTest, ADriveThatNeverCompletesStallsHalfway) {
  make(Fault::never_completes);
  lines.enable(true);
  lines.open();
  EXPECT_GT(lines.velocity(), 0.0);
  board->advance(1000);
  EXPECT_FALSE(lines.complete());
  EXPECT_FALSE(lines.opened());
  EXPECT_FALSE(lines.closed());
  EXPECT_EQ(lines.velocity(), 0.0);
  EXPECT_NEAR(drive->position(), 0.5, 0.01);
  // Disabled, the drive rests.
  lines.enable(false);
  EXPECT_TRUE(lines.complete());
}

TEST_F(BeamStopDriveTest, AStuckStopShowsItsPositionWhateverIsCommanded) {
  make(Fault::stuck_closed);
  lines.enable(true);
  lines.open();
  EXPECT_FALSE(lines.complete());
  EXPECT_TRUE(lines.closed());
  EXPECT_EQ(lines.velocity(), 0.0);
  board->advance(401);
  EXPECT_TRUE(lines.complete());
  EXPECT_TRUE(lines.closed());
  EXPECT_FALSE(lines.opened());

  drive->setFault(Fault::stuck_open);
  EXPECT_TRUE(lines.opened());
  EXPECT_FALSE(lines.closed());
  drive->setFault(Fault::none);
  EXPECT_TRUE(lines.closed());
}

std::string beam_stop_shipped(const std::string& file) {
  std::ifstream in(std::string(QVA_SOURCE_DIR) + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(BeamStopDriveSettings, TakenFromTheMachineDocument) {
  test::DeviceRoot device;
  {
    test::CapturedOutput output;
    sim::Machine machine(sim::MachineConfig::parse(
        R"({"beam stop drive": {"travel_ms": 100, "fault": "stuck open"}})", nullptr));
    ASSERT_NE(machine.beamStopDrive(), nullptr);
    EXPECT_FALSE(output.contains("Error"));
    EXPECT_TRUE(machine.memory().model<sim::GpioBank>("gpio2")->level(13)) << "stuck open";
  }
  for (const char* bad : {R"({"beam stop drive": {"fault": "loose"}})", R"({"beam stop drive": {"travel_ms": 0}})",
                          R"({"beam stop drive": [1]})"}) {
    test::CapturedOutput output;
    sim::Machine machine(sim::MachineConfig::parse(bad, nullptr));
    EXPECT_EQ(machine.beamStopDrive(), nullptr) << bad;
    EXPECT_TRUE(output.contains("Error: sim/machine.json beam stop drive not taken")) << bad;
  }
  // The shipped NR31 demo: the drive and its velocity monitor on ADC input 1.
  test::CapturedOutput output;
  sim::Machine machine(sim::MachineConfig::parse(beam_stop_shipped("config/nr31.machine.json"), nullptr));
  EXPECT_FALSE(output.contains("Error"));
  ASSERT_NE(machine.beamStopDrive(), nullptr);
  EXPECT_EQ(machine.analog().wiredFrom("zek5/in1"), sim::BeamStopDrive::kVelocityOutput);
}

}  // namespace
