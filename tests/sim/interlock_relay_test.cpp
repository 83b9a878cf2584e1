// The interlock relays of the simulated board on the pins of port expander
// models: both contacts high closed and low open, a welded contact that
// stays, the relays and the expanders' external levels taken from a
// "sim/machine.json" text, and the shipped EKU demo's settings.
#include "sim/InterlockRelay.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/PortExpanderChip.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"

namespace {

using Contact = sim::InterlockRelay::Contact;

TEST(InterlockRelay, BothContactsFollowTheRelayUnlessOneIsWelded) {
  sim::Machine machine(sim::Profile::for_machine(sim::Profile::kAm335xMachine));
  sim::QuasiPortChip chip(1, &machine.analog(), "x");
  sim::InterlockRelay relay(machine.analog(), "x/in4", "x/in5");
  // Open from the start: both pins low, the others on their pull-ups.
  EXPECT_EQ(chip.pins().at(0), 0xCF);
  EXPECT_FALSE(relay.closed());

  relay.setClosed(true);
  EXPECT_EQ(chip.pins().at(0), 0xFF);
  EXPECT_TRUE(relay.contact(Contact::a));
  EXPECT_TRUE(relay.contact(Contact::b));

  // A welded closed: it stays high while B opens.
  relay.setWelded(Contact::a, true);
  EXPECT_TRUE(relay.welded(Contact::a));
  relay.setClosed(false);
  EXPECT_EQ(chip.pins().at(0), 0xDF);
  relay.setClosed(true);
  relay.setClosed(false);
  EXPECT_EQ(chip.pins().at(0), 0xDF);
  // Released, it goes where the relay is.
  relay.setWelded(Contact::a, false);
  EXPECT_EQ(chip.pins().at(0), 0xCF);

  // B welded open: A closes alone.
  relay.setWelded(Contact::b, true);
  relay.setClosed(true);
  EXPECT_EQ(chip.pins().at(0), 0xDF);
  EXPECT_TRUE(relay.contact(Contact::a));
  EXPECT_FALSE(relay.contact(Contact::b));
}

TEST(InterlockRelay, TakenFromTheMachineDocumentWithTheExpandersLevels) {
  test::DeviceRoot device;
  test::CapturedOutput output;
  sim::MachineConfig config = sim::MachineConfig::parse(R"({
    "chips": {"/dev/i2c1": [{"kind": "pcf8574", "address": 32, "name": "x1"},
                            {"kind": "pcf8574", "address": 33, "name": "x3", "levels": 248}]},
    "interlock relays": {
      "welded": {"a": "x1/in0", "b": "x1/in1", "command": "slow", "welded": "b"},
      "fixed": {"a": "x1/in2", "b": "x1/in3"},
      "broken": {"a": "x1/in6", "command": "slow"},
      "odd": {"a": "x1/in4", "b": "x1/in5", "welded": "c"}
    },
    "signal sources": {
      "slow": {"kind": "steps", "points": [[0, 3.3], [1, 0]], "repeat": 2},
      "x3/in2": {"kind": "steps", "points": [[0, 0], [1.5, 3.3]]}
    }
  })", nullptr);
  sim::Machine machine(config);
  EXPECT_TRUE(output.contains("Error: sim/machine.json interlock relay broken not taken"));
  EXPECT_TRUE(output.contains("Error: sim/machine.json interlock relay odd not taken"));
  auto x1 = std::dynamic_pointer_cast<sim::QuasiPortChip>(machine.i2cBus("/dev/i2c1")->chip(32));
  auto x3 = std::dynamic_pointer_cast<sim::QuasiPortChip>(machine.i2cBus("/dev/i2c1")->chip(33));
  ASSERT_NE(x1, nullptr);
  ASSERT_NE(x3, nullptr);
  // Commanded closed at 0 s: A high, B welded open; the relay without a
  // command stays open; the bad entries leave their pins on the pull-ups.
  EXPECT_EQ(x1->pins().at(0) & 0x0F, 0x01);
  EXPECT_EQ(x1->pins().at(0) & 0xF0, 0xF0);
  EXPECT_EQ(x3->pins().at(0), 0xF8);
  machine.advance(1100);
  EXPECT_EQ(x1->pins().at(0) & 0x0F, 0x00);
  machine.advance(500);
  EXPECT_EQ(x3->pins().at(0), 0xFC);
  machine.advance(500);
  EXPECT_EQ(x1->pins().at(0) & 0x0F, 0x01);
}

std::string eku_shipped_file(const std::string& file) {
  std::ifstream in(std::string(QVA_SOURCE_DIR) + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(InterlockRelay, TheShippedEkuSettingsStepTheRoomAndWeldHardRelay2) {
  test::DeviceRoot device;
  test::CapturedOutput output;
  const std::string document = eku_shipped_file("config/eku.machine.json");
  ASSERT_FALSE(document.empty());
  sim::Machine machine(sim::MachineConfig::parse(document, nullptr));
  EXPECT_FALSE(output.contains("Error"));
  auto x1 = std::dynamic_pointer_cast<sim::QuasiPortChip>(machine.i2cBus("/dev/i2c1")->chip(0x20));
  auto x2 = std::dynamic_pointer_cast<sim::QuasiPortChip>(machine.i2cBus("/dev/i2c1")->chip(0x23));
  auto x3 = std::dynamic_pointer_cast<sim::QuasiPortChip>(machine.i2cBus("/dev/i2c1")->chip(0x21));
  ASSERT_NE(x1, nullptr);
  ASSERT_NE(x2, nullptr);
  ASSERT_NE(x3, nullptr);
  // Pin 3 is "Room Select Bit 1", pin 4 "Room Select Bit 0".
  const auto room = [&] {
    const std::uint8_t pins = x2->pins().at(0);
    return ((pins >> 3) & 1) + 2 * ((pins >> 2) & 1);
  };
  std::string rooms;
  for (int second = 0; second < 8; second += 2) {
    rooms += std::to_string(room());
    machine.advance(2000);
  }
  EXPECT_EQ(rooms, "0123");
  // Cables plugged in and the supply good.
  EXPECT_EQ(x3->pins().at(0) & 0x07, 0);
  // Hard relay 2 (pins 5 and 6 of expander 1) is closed for 20 s of 25,
  // with its B contact welded open.
  EXPECT_EQ((x1->pins().at(0) >> 4) & 3, 1);
  machine.advance(13000);
  EXPECT_EQ((x1->pins().at(0) >> 4) & 3, 0);
  // Another relay opens and closes on its source: hard 0 is closed for 6 s of 10.
  bool seen_open = false, seen_closed = false;
  for (int step = 0; step < 12; ++step) {
    const int contacts = x1->pins().at(0) & 3;
    ASSERT_TRUE(contacts == 0 || contacts == 3) << contacts;
    seen_open |= contacts == 0;
    seen_closed |= contacts == 3;
    machine.advance(1000);
  }
  EXPECT_TRUE(seen_open);
  EXPECT_TRUE(seen_closed);
}

}  // namespace
