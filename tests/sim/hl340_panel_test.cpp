// The treatment monitor console's simulated panel on the AM335x's GPIO
// banks, on manual time: the key switch, buttons, EMO contacts and 24 V
// sense it drives, the relays and outputs it follows, its chips on bus 2,
// and the operator script of "sim/machine.json".
#include "sim/Hl340Panel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/I2CBus.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/MachineControl.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"

namespace {

constexpr std::uint32_t kPanelGpio[3] = {0x44E07000, 0x4804C000, 0x481AC000};

struct PanelBench {
  explicit PanelBench(const std::string& document)
      : machine(std::make_shared<sim::Machine>(sim::MachineConfig::parse(document, nullptr))), scope(machine) {
    for (unsigned bank = 0; bank < 3; ++bank) EXPECT_TRUE(mio::map(0x1000, kPanelGpio[bank], gpio[bank]));
    // Null when the panel section of the document was refused, which is why the tests assert on it
    // before use. The machine owns the panel.
    panel = machine->hl340Panel();
  }
  ~PanelBench() {
    // Runs before the members are destroyed, so the machine and its scope are still there while
    // the banks are unmapped.
    for (mio::Address bank : gpio) mio::unmap(0x1000, bank);
  }
  // What the program reads of a line.
  bool level(unsigned bank, unsigned line) { return (reg::read32(gpio[bank] + sim::GpioBank::DATAIN) >> line) & 1; }
  // The program drives a line as an output.
  void drive(unsigned bank, unsigned line, bool high) {
    // A cleared OE bit makes a line an output. The register is read first so that the other lines
    // of the bank keep their direction.
    const std::uint32_t oe = reg::read32(gpio[bank] + sim::GpioBank::OE);
    reg::write32(gpio[bank] + sim::GpioBank::OE, oe & ~(1u << line));
    // The set and clear registers act just on the bits written as 1, so the other outputs need no
    // read and keep their level.
    reg::write32(gpio[bank] + (high ? sim::GpioBank::SETDATAOUT : sim::GpioBank::CLEARDATAOUT), 1u << line);
  }
  // OFF, PREP, TREAT as the console reads them.
  std::string keyLines() {
    // A working switch pulls exactly one of the three high. "000" is therefore no key position but
    // the broken switch.
    return std::string(level(0, 30) ? "1" : "0") + (level(1, 28) ? "1" : "0") + (level(0, 31) ? "1" : "0");
  }

  // Members are built in this order and destroyed in reverse: the device root stands before the
  // machine is made, and the scope ends before the bench gives up its machine.
  test::DeviceRoot device;
  std::shared_ptr<sim::Machine> machine;
  sim::MachineScope scope;
  mio::Address gpio[3]{};
  sim::Hl340Panel* panel = nullptr;
};

TEST(Hl340Panel, DrivesTheConsoleInputsAndCarriesItsChips) {
  PanelBench bench(R"({"hl340 panel": {}})");
  ASSERT_NE(bench.panel, nullptr);
  sim::Hl340Panel& panel = *bench.panel;
  // At rest: key at OFF, buttons released, EMO healthy and not pressed, on
  // external power.
  EXPECT_EQ(bench.keyLines(), "100");
  // The lines in turn: start and pause buttons, EMO contacts A and B, the EMO auxiliary contact,
  // and the external power sense on bank 2.
  EXPECT_FALSE(bench.level(1, 2));
  EXPECT_FALSE(bench.level(1, 3));
  EXPECT_TRUE(bench.level(1, 31));
  EXPECT_FALSE(bench.level(1, 30));
  EXPECT_FALSE(bench.level(1, 5));
  EXPECT_TRUE(bench.level(2, 5));

  // Goes through the broken state and ends at OFF, so the checks after the loop begin with the key
  // at rest.
  const std::pair<sim::Hl340Panel::Key, const char*> keys[] = {{sim::Hl340Panel::Key::prep, "010"},
                                                               {sim::Hl340Panel::Key::treat, "001"},
                                                               {sim::Hl340Panel::Key::broken, "000"},
                                                               {sim::Hl340Panel::Key::off, "100"}};
  for (const auto& [key, lines] : keys) {
    // The lines are read without advancing time, so the panel has to drive them at once.
    panel.setKey(key);
    EXPECT_EQ(bench.keyLines(), lines);
    EXPECT_EQ(panel.key(), key);
  }
  panel.press(sim::Hl340Panel::Button::start);
  EXPECT_TRUE(bench.level(1, 2));
  EXPECT_FALSE(bench.level(1, 3));
  panel.release(sim::Hl340Panel::Button::start);
  panel.press(sim::Hl340Panel::Button::pause);
  EXPECT_FALSE(bench.level(1, 2));
  EXPECT_TRUE(bench.level(1, 3));
  panel.release(sim::Hl340Panel::Button::pause);
  EXPECT_FALSE(bench.level(1, 3));

  // EMO: B and the auxiliary contact opposite A while healthy; the fault
  // makes B follow A.
  panel.setEmoPressed(true);
  EXPECT_FALSE(bench.level(1, 31));
  EXPECT_TRUE(bench.level(1, 30));
  EXPECT_TRUE(bench.level(1, 5));
  // Set while the button is pressed, the fault must pull B down to A's low level straight away.
  // The auxiliary contact stays as it was, since the fault touches B alone.
  panel.setEmoBFollowsA(true);
  EXPECT_FALSE(bench.level(1, 30));
  EXPECT_TRUE(bench.level(1, 5));
  panel.setEmoPressed(false);
  EXPECT_TRUE(bench.level(1, 31));
  EXPECT_TRUE(bench.level(1, 30));
  EXPECT_FALSE(bench.level(1, 5));

  panel.setExternalPower(false);
  EXPECT_FALSE(bench.level(2, 5));

  auto bus = bench.machine->i2cBus("/dev/i2c2");
  ASSERT_NE(bus, nullptr);
  for (std::uint32_t address : {32u, 24u, 8u}) EXPECT_NE(bus->chip(address), nullptr) << address;
}

TEST(Hl340Panel, RelaySensesFollowTheirCoilsInvertedAndTheOutputsShow) {
  PanelBench bench(R"({"hl340 panel": {"relay_delay_ms": 10}})");
  ASSERT_NE(bench.panel, nullptr);
  sim::Hl340Panel& panel = *bench.panel;
  // Open contacts: the inverted senses read high.
  EXPECT_TRUE(bench.level(1, 4));
  EXPECT_TRUE(bench.level(1, 1));
  bench.drive(1, 6, true);
  bench.machine->advance(5);
  EXPECT_TRUE(bench.level(1, 4)) << "the contacts are still moving";
  bench.machine->advance(6);
  EXPECT_FALSE(bench.level(1, 4));
  EXPECT_TRUE(panel.pauseRelay().contactsClosed());
  EXPECT_TRUE(bench.level(1, 1)) << "relay B's coil is off";
  bench.drive(1, 7, true);
  bench.machine->advance(11);
  EXPECT_FALSE(bench.level(1, 1));
  EXPECT_TRUE(panel.overflowRelay().contactsClosed());
  // Opening is given the same 11 ms as closing before the sense is read.
  bench.drive(1, 6, false);
  bench.machine->advance(11);
  EXPECT_TRUE(bench.level(1, 4));

  EXPECT_FALSE(panel.lampOn(sim::Hl340Panel::Button::start));
  // Lamps and the error output are read back with no time advanced, unlike the relay contacts.
  bench.drive(1, 18, true);
  EXPECT_TRUE(panel.lampOn(sim::Hl340Panel::Button::start));
  EXPECT_FALSE(panel.lampOn(sim::Hl340Panel::Button::pause));
  bench.drive(1, 19, true);
  EXPECT_TRUE(panel.lampOn(sim::Hl340Panel::Button::pause));
  EXPECT_FALSE(panel.errorOutputHigh());
  bench.drive(2, 3, true);
  EXPECT_TRUE(panel.errorOutputHigh());
}

TEST(Hl340Panel, TheOperatorScriptPlaysOverSimTimeAndBadSectionsAreRefused) {
  {
    // The key and power outside the script set the state that holds until its first step. One step
    // may change several things, such as the key and a button.
    PanelBench bench(R"({"hl340 panel": {"key": "broken", "external_power": false, "repeat_s": 2,
      "script": [{"at_s": 0.5, "key": "prep"}, {"at_s": 1, "key": "treat", "press": "start"},
                 {"at_s": 1.2, "release": "start", "emo": "pressed"},
                 {"at_s": 1.5, "external_power": true, "emo": "released"}]}})");
    ASSERT_NE(bench.panel, nullptr);
    EXPECT_EQ(bench.keyLines(), "000");
    EXPECT_FALSE(bench.level(2, 5));
    // The advances add up to 499, 501, 1001, 1201 and 1501 ms, so the first lies just before the
    // 0.5 s step and the others 1 ms after a step.
    bench.machine->advance(499);
    EXPECT_EQ(bench.keyLines(), "000");
    bench.machine->advance(2);
    EXPECT_EQ(bench.keyLines(), "010");
    bench.machine->advance(500);
    EXPECT_EQ(bench.keyLines(), "001");
    EXPECT_TRUE(bench.level(1, 2));
    bench.machine->advance(200);
    EXPECT_FALSE(bench.level(1, 2));
    EXPECT_FALSE(bench.level(1, 31));
    bench.machine->advance(300);
    EXPECT_TRUE(bench.level(2, 5));
    EXPECT_TRUE(bench.level(1, 31));
    // Every 2 s from the start again: PREP at 2.5 s.
    bench.machine->advance(1000);
    // 2501 ms is one repeat of 2000 ms plus 501 ms, just past the first step of the second round.
    EXPECT_EQ(bench.keyLines(), "010");
  }
  // Refused in turn: a section that is no object, an unknown key position, an unknown button,
  // steps out of time order, a negative time, and a repeat of 1 s that does not lie beyond the
  // last step at 1 s.
  for (const char* document :
       {R"({"hl340 panel": 3})", R"({"hl340 panel": {"key": "middle"}})",
        R"({"hl340 panel": {"script": [{"at_s": 1, "press": "stop"}]}})",
        R"({"hl340 panel": {"script": [{"at_s": 2, "key": "off"}, {"at_s": 1, "key": "prep"}]}})",
        R"({"hl340 panel": {"script": [{"at_s": -1, "key": "off"}]}})",
        R"({"hl340 panel": {"repeat_s": 1, "script": [{"at_s": 1, "key": "off"}]}})"}) {
    // Capturing begins before the bench is made, because the message is printed while the machine
    // is being built.
    test::CapturedOutput output;
    PanelBench bench(document);
    EXPECT_EQ(bench.panel, nullptr) << document;
    EXPECT_NE(output.text().find("Error: sim/machine.json hl340 panel not taken"), std::string::npos) << document;
  }
}

// A test presses the panel's buttons through "sim/control.json" while the
// board runs, as the operator would; what cannot be taken is refused alone.
TEST(Hl340Panel, ButtonsPressedThroughTheControlFile) {
  PanelBench bench(R"({"hl340 panel": {}})");
  ASSERT_NE(bench.panel, nullptr);
  // Writes the control file and runs the machine 1 ms longer than its polling period, converted
  // from ns to ms, so that the text has been looked at before the checks follow.
  const auto take = [&bench](const char* text) {
    bench.device.write(sim::MachineControl::kFile, text);
    bench.machine->advance(sim::MachineControl::kPeriodNs / 1000000 + 1);
  };
  take(R"({"hl340 panel": {"press": "start"}})");
  EXPECT_TRUE(bench.level(1, 2));
  EXPECT_FALSE(bench.level(1, 3));
  // A release and a press in one text both take effect.
  take(R"({"hl340 panel": {"release": "start", "press": "pause"}})");
  EXPECT_FALSE(bench.level(1, 2));
  EXPECT_TRUE(bench.level(1, 3));
  // The EMO button: contact A low while pressed, B and the auxiliary high.
  take(R"({"hl340 panel": {"emo": "pressed", "press": "pause"}})");
  EXPECT_FALSE(bench.level(1, 31));
  EXPECT_TRUE(bench.level(1, 30));
  EXPECT_TRUE(bench.level(1, 5));
  // Pause is named again but was never released, so it stays pressed and its line is still high
  // for the loop below.
  take(R"({"hl340 panel": {"emo": "released", "press": "pause"}})");
  EXPECT_TRUE(bench.level(1, 31));
  EXPECT_FALSE(bench.level(1, 30));
  EXPECT_FALSE(bench.level(1, 5));
  for (const char* text : {R"({"hl340 panel": {"press": "stop"}})", R"({"hl340 panel": {"release": 2}})",
                           R"({"hl340 panel": "start"})", R"({"hl340 panel": {"emo": "half"}})"}) {
    // A fresh capture for each text, so a message from an earlier one cannot satisfy the check.
    test::CapturedOutput output;
    take(text);
    EXPECT_NE(output.text().find("Error: sim/control.json hl340 panel not taken"), std::string::npos) << text;
    // The pause button pressed earlier still reads high, so the refused text has not disturbed it.
    EXPECT_TRUE(bench.level(1, 3)) << text;
  }
}

}  // namespace
