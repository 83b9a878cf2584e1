// The simulated accelerator of the accelerator control interface: the room
// select lines reaching the selected and readback lines after the switching
// delay, the beam stops travelling on their commands with their faults, the
// settings taken from a "sim/machine.json" text, and the shipped TKU demo's.
#include "sim/Accelerator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "sim/AnalogWorld.h"
#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/PortExpanderChip.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"

namespace {

using StopFault = sim::Accelerator::StopFault;

// The interface's side: the two room select outputs driven through the
// bank's registers, the four decoded lines read from the banks.
struct RoomLines {
  sim::Machine& machine;
  mio::Address gpio2 = 0;

  explicit RoomLines(sim::Machine& m) : machine(m) {
    EXPECT_TRUE(mio::map(0x198, 0x481AC000, gpio2));
    reg::write32(gpio2 + sim::GpioBank::OE, reg::read32(gpio2 + sim::GpioBank::OE) & ~((1u << 22) | (1u << 24)));
  }
  void command(int room) {
    for (const auto& [line, bit] : {std::pair{22u, 1}, std::pair{24u, 2}})
      reg::write32(gpio2 + ((room & bit) ? sim::GpioBank::SETDATAOUT : sim::GpioBank::CLEARDATAOUT), 1u << line);
  }
  bool input(const char* bank, unsigned line) { return machine.memory().model<sim::GpioBank>(bank)->input(line); }
  int selected() { return int(input("gpio1", 14)) + 2 * int(input("gpio0", 27)); }
  int readback() { return int(input("gpio2", 1)) + 2 * int(input("gpio0", 22)); }
};

TEST(Accelerator, TheRoomReachesTheSelectedAndReadbackLinesAfterTheSwitchingDelay) {
  test::SimulatedBoard board;
  RoomLines lines(board.machine());
  lines.command(3);
  sim::Accelerator::Settings settings;
  settings.switching_ms = 300;
  auto accelerator = std::make_shared<sim::Accelerator>(board.machine(), settings);
  board->startFirmware(accelerator, sim::FirmwareSite{&board.machine()});
  // At rest the lines show the command of the moment.
  EXPECT_EQ(lines.selected(), 3);
  EXPECT_EQ(lines.readback(), 3);

  struct Case {
    int room;
    std::uint64_t before_ms, after_ms;
  };
  for (const Case& c : {Case{2, 250, 100}, Case{1, 290, 20}, Case{0, 200, 150}}) {
    SCOPED_TRACE(c.room);
    lines.command(c.room);
    board->advance(c.before_ms);
    EXPECT_NE(lines.selected(), c.room);
    EXPECT_NE(accelerator->selectedRoom(), c.room);
    board->advance(c.after_ms);
    EXPECT_EQ(lines.selected(), c.room);
    EXPECT_EQ(lines.readback(), c.room);
    EXPECT_EQ(accelerator->selectedRoom(), c.room);
  }
  // A change within the delay starts it anew; the last command wins.
  lines.command(1);
  board->advance(200);
  lines.command(2);
  board->advance(200);
  EXPECT_EQ(lines.selected(), 0);
  board->advance(150);
  EXPECT_EQ(lines.selected(), 2);
  board->stopFirmware(accelerator);
}

TEST(Accelerator, ABeamStopTravelsOnItsCommandAndShowsItsFaults) {
  test::SimulatedBoard board;
  sim::AnalogWorld& world = board->analog();
  sim::QuasiPortChip positions(1, &world, "pos");
  sim::Accelerator::Settings settings;
  settings.beam_stops.push_back({"cmd0", "pos/in0", "pos/in1", 1000});
  settings.beam_stops.push_back({"cmd1", "pos/in2", "pos/in3", 500});
  world.drive("cmd0", 0.0);
  world.drive("cmd1", 0.0);
  auto accelerator = std::make_shared<sim::Accelerator>(board.machine(), settings);
  board->startFirmware(accelerator, sim::FirmwareSite{&board.machine()});
  // Both stopped: in made, out open; pins 4 to 7 on their pull-ups.
  EXPECT_EQ(positions.pins().at(0), 0xF5);

  world.drive("cmd0", 3.3);
  board->advance(100);
  // Travelling: neither switch.
  EXPECT_EQ(positions.pins().at(0) & 0x03, 0x00);
  EXPECT_NEAR(accelerator->stopPosition(0), 0.1, 0.02);
  EXPECT_EQ(positions.pins().at(0) & 0x0C, 0x04);
  board->advance(950);
  EXPECT_EQ(positions.pins().at(0) & 0x03, 0x02);
  EXPECT_DOUBLE_EQ(accelerator->stopPosition(0), 1.0);

  // Dropped halfway back, raised again: it turns where it is.
  world.drive("cmd0", 0.0);
  board->advance(500);
  EXPECT_NEAR(accelerator->stopPosition(0), 0.5, 0.02);
  EXPECT_EQ(positions.pins().at(0) & 0x03, 0x00);
  world.drive("cmd0", 3.3);
  board->advance(550);
  EXPECT_EQ(positions.pins().at(0) & 0x03, 0x02);

  // Stuck: the command no longer moves it.
  accelerator->setStopFault(1, StopFault::stuck);
  world.drive("cmd1", 3.3);
  board->advance(1000);
  EXPECT_EQ(accelerator->stopPosition(1), 0.0);
  EXPECT_EQ(positions.pins().at(0) & 0x0C, 0x04);
  // Both switches made, whatever the position.
  accelerator->setStopFault(1, StopFault::both_switches);
  EXPECT_EQ(positions.pins().at(0) & 0x0C, 0x0C);
  board->advance(1000);
  EXPECT_EQ(positions.pins().at(0) & 0x0C, 0x0C);
  accelerator->setStopFault(1, StopFault::none);
  EXPECT_EQ(positions.pins().at(0) & 0x0C, 0x08);
  board->stopFirmware(accelerator);
}

TEST(Accelerator, TakenFromTheMachineDocumentOrRefusedWithOneLine) {
  test::DeviceRoot device;
  {
    test::CapturedOutput output;
    sim::Machine machine(sim::MachineConfig::parse(R"({
      "chips": {"/dev/i2c2": [{"kind": "pcf8574", "address": 33, "name": "pos"}]},
      "accelerator": {"switching_ms": 100,
                      "beam stops": [{"command": "slow", "in": "pos/in0", "out": "pos/in1", "travel_ms": 400,
                                      "fault": "both switches"},
                                     {"command": "slow", "in": "pos/in2", "out": "pos/in3", "travel_ms": 400}]},
      "signal sources": {"slow": {"kind": "steps", "points": [[0, 0], [1, 3.3]]}}
    })", nullptr));
    EXPECT_FALSE(output.contains("Error")) << output.text();
    auto pos = std::dynamic_pointer_cast<sim::QuasiPortChip>(machine.i2cBus("/dev/i2c2")->chip(33));
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos->pins().at(0) & 0x0F, 0x07);
    machine.advance(1500);
    EXPECT_EQ(pos->pins().at(0) & 0x0F, 0x0B);
  }
  const char* const refused[] = {
      R"({"accelerator": []})",
      R"({"accelerator": {"beam stops": [{"command": "c", "in": "p/in0"}]}})",
      R"({"accelerator": {"beam stops": [{"command": "c", "in": "p/in0", "out": "p/in1", "fault": "melted"}]}})",
      R"({"accelerator": {"beam stops": [{"command": "c", "in": "p/in0", "out": "p/in1", "travel_ms": 0}]}})",
      R"({"accelerator": {"switching_ms": -5}})"};
  for (const char* document : refused) {
    SCOPED_TRACE(document);
    test::CapturedOutput output;
    sim::Machine machine(sim::MachineConfig::parse(document, nullptr));
    EXPECT_TRUE(output.contains("Error: sim/machine.json accelerator not taken")) << output.text();
  }
}

std::string tku_shipped_file(const std::string& file) {
  std::ifstream in(std::string(QVA_SOURCE_DIR) + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Accelerator, TheShippedTkuSettingsAreHealthyAndMoveTheStops) {
  test::DeviceRoot device;
  test::CapturedOutput output;
  const std::string document = tku_shipped_file("config/tku.machine.json");
  ASSERT_FALSE(document.empty());
  sim::Machine machine(sim::MachineConfig::parse(document, nullptr));
  EXPECT_FALSE(output.contains("Error")) << output.text();
  const auto chip = [&](unsigned address) {
    return std::dynamic_pointer_cast<sim::QuasiPortChip>(machine.i2cBus("/dev/i2c2")->chip(address));
  };
  ASSERT_NE(chip(0x21), nullptr);
  ASSERT_NE(chip(0x22), nullptr);
  ASSERT_NE(chip(0x24), nullptr);
  ASSERT_NE(chip(0x27), nullptr);
  EXPECT_NE(machine.i2cBus("/dev/i2c1")->chip(0x3D), nullptr);
  // Healthy faults: no supply or connect fault, K8 and the interlock lines
  // low (relay closed); the room select internal, bypass off, monitors on
  // current.
  EXPECT_EQ(chip(0x24)->pins().at(0) & 0xFB, 0x00);
  EXPECT_EQ(chip(0x27)->pins().at(0) & 0x0F, 0x08);
  // Stop 0 stopped with its command low at first, open once it rose at 3 s
  // and the stop travelled; its command pin follows the same source.
  EXPECT_EQ(chip(0x21)->pins().at(0) & 0x03, 0x01);
  EXPECT_EQ(chip(0x22)->pins().at(0) & 0x01, 0x00);
  machine.advance(3500);
  EXPECT_EQ(chip(0x22)->pins().at(0) & 0x01, 0x01);
  EXPECT_EQ(chip(0x21)->pins().at(0) & 0x03, 0x00);
  machine.advance(1500);
  EXPECT_EQ(chip(0x21)->pins().at(0) & 0x03, 0x02);
}

}  // namespace
