// The front-panel models: the colour LCD on the lines of GPIO bank 1 and the
// character OLED controller on an I2C bus, each driven as a program would.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sim/AD5593RChip.h"
#include "sim/GpioBank.h"
#include "sim/HighVoltageModule.h"
#include "sim/LcdPanel.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/US2066Chip.h"
#include "std/filesystem.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"

namespace {

using sim::GpioBank;
using Command = sim::LcdPanel::Command;

constexpr std::uint32_t kPanelData = 1u << 0, kPanelReset = 1u << 1, kPanelClock = 1u << 4, kPanelSelect = 1u << 5,
                        kPanelDc = 1u << 29;

struct LcdPanelModel : testing::Test {
  test::SimulatedBoard board;
  mio::Address regs = 0;
  sim::LcdPanel& panel = *board->lcdPanel();
  void SetUp() override {
    ASSERT_TRUE(mio::map(0x198, 0x4804C000, regs));
    reg::write32(regs + GpioBank::OE, ~(kPanelData | kPanelReset | kPanelClock | kPanelSelect | kPanelDc));
    set(kPanelReset | kPanelSelect);
  }
  void set(std::uint32_t mask) { reg::write32(regs + GpioBank::SETDATAOUT, mask); }
  void clear(std::uint32_t mask) { reg::write32(regs + GpioBank::CLEARDATAOUT, mask); }
  // One frame of `bits` bits, most significant first, data/command as given.
  void frame(std::uint32_t word, unsigned bits, bool data) {
    clear(kPanelSelect);
    data ? set(kPanelDc) : clear(kPanelDc);
    clear(kPanelClock | kPanelData);
    for (unsigned i = bits; i-- > 0;) {
      (word >> i) & 1u ? set(kPanelData) : clear(kPanelData);
      set(kPanelClock);
      clear(kPanelClock);
    }
    clear(kPanelClock | kPanelData);
    set(kPanelDc | kPanelSelect);
  }
  void command(std::uint8_t code, std::vector<std::uint8_t> parameters = {}) {
    frame(code, 8, false);
    for (std::uint8_t p : parameters) frame(p, 8, true);
  }
};

TEST_F(LcdPanelModel, OnlyTheAm335xHasAPanel) {
  test::SimulatedBoard am572x(sim::Profile::kAm572xMachine);
  EXPECT_EQ(am572x->lcdPanel(), nullptr);
  EXPECT_NE(board->lcdPanel(), nullptr);
}

TEST_F(LcdPanelModel, CommandsParametersAndState) {
  command(0x11);
  command(0x3A, {0x55});
  command(0x36, {0xC0});
  command(0x21);
  command(0x29);
  EXPECT_EQ(panel.commands(), (std::vector<Command>{
                                  {0x11, {}, 0}, {0x3A, {0x55}, 0}, {0x36, {0xC0}, 0}, {0x21, {}, 0}, {0x29, {}, 0}}));
  EXPECT_FALSE(panel.sleeping());
  EXPECT_EQ(panel.pixelFormat(), 0x55);
  EXPECT_EQ(panel.memoryAccess(), 0xC0);
  EXPECT_TRUE(panel.inverted());
  EXPECT_TRUE(panel.displayOn());

  // The software reset and the reset line both put the state back.
  command(0x01);
  EXPECT_FALSE(panel.displayOn());
  EXPECT_EQ(panel.memoryAccess(), 0);
  command(0x29);
  const unsigned resets = panel.resets();
  clear(kPanelReset);
  set(kPanelReset);
  EXPECT_EQ(panel.resets(), resets + 1);
  EXPECT_FALSE(panel.displayOn());
}

TEST_F(LcdPanelModel, PixelsFillTheAddressWindowInOrder) {
  command(0x2A, {0, 10, 0, 12});
  command(0x2B, {1, 0x3E, 1, 0x3F});  // rows 318 and 319
  command(0x2C);
  for (std::uint16_t color = 1; color <= 7; ++color) frame(color, 16, true);
  EXPECT_EQ(panel.pixel(11, 318), 2);
  EXPECT_EQ(panel.pixel(12, 318), 3);
  EXPECT_EQ(panel.pixel(10, 319), 4);
  EXPECT_EQ(panel.pixel(12, 319), 6);
  // The seventh pixel wraps to the window's start.
  EXPECT_EQ(panel.pixel(10, 318), 7);
  EXPECT_EQ(panel.pixel(9, 318), 0);
  EXPECT_EQ(panel.pixel(13, 318), 0);
  EXPECT_EQ(panel.pixel(10, 317), 0);
  EXPECT_EQ(panel.commands().back().pixels, 7u);
  EXPECT_TRUE(panel.changed());
}

TEST_F(LcdPanelModel, DeselectingDropsAnUnfinishedByteAndIdleClocksCountNothing) {
  command(0x2A, {0, 1, 0, 1});
  command(0x2B, {0, 2, 0, 2});
  command(0x2C);
  // Five bits, then chip select goes high: nothing arrives.
  clear(kPanelSelect);
  set(kPanelDc);
  for (int i = 0; i < 5; ++i) {
    set(kPanelData | kPanelClock);
    clear(kPanelClock);
  }
  set(kPanelSelect);
  // Clock edges while deselected are ignored too.
  set(kPanelClock);
  clear(kPanelClock);
  frame(0xBEEF, 16, true);
  EXPECT_EQ(panel.pixel(1, 2), 0xBEEF);
  EXPECT_EQ(panel.commands().back().pixels, 1u);
}

TEST_F(LcdPanelModel, SnapshotIsABinaryPpm) {
  test::DeviceRoot device;
  command(0x2A, {0, 0, 0, 0});
  command(0x2B, {0, 0, 0, 0});
  command(0x2C);
  frame(0xF800, 16, true);  // pure red
  const std::string path = device.path("/sim/lcd.ppm");
  filesystem::create_dir(device.path("/sim"));
  ASSERT_TRUE(panel.writeSnapshot(path));
  EXPECT_FALSE(panel.changed());
  const std::string bytes = filesystem::read_file(path);
  const std::string header = "P6\n240 320\n255\n";
  ASSERT_EQ(bytes.size(), header.size() + 240u * 320u * 3u);
  EXPECT_EQ(bytes.substr(0, header.size()), header);
  EXPECT_EQ(bytes.substr(header.size(), 6), std::string("\xFF\x00\x00\x00\x00\x00", 6));
  EXPECT_FALSE(panel.writeSnapshot(device.path("/missing/folder/lcd.ppm")));
}

// The OLED controller: control bytes, the data memory and the rows.
TEST(US2066ChipModel, ControlBytesDataAndRows) {
  sim::US2066Chip chip;
  auto send = [&](std::vector<std::uint8_t> bytes) { return chip.write(bytes.data(), bytes.size(), true); };
  // Four-line mode is an extended command (RE set first).
  EXPECT_TRUE(send({0x80, 0x2A}));
  EXPECT_TRUE(send({0x80, 0x09}));
  EXPECT_TRUE(send({0x80, 0x28}));
  EXPECT_TRUE(send({0x80, 0x0C}));
  EXPECT_TRUE(chip.fourLines());
  EXPECT_TRUE(chip.displayOn());
  EXPECT_TRUE(send({0x80, 0xC0}));
  EXPECT_TRUE(send({0x40, 'H', 'i'}));
  EXPECT_TRUE(send({0x80, 0xE0}));
  EXPECT_TRUE(send({0x40, 'l', 'a', 's', 't'}));
  EXPECT_EQ(chip.rows(), (std::vector<std::string>{"", "", "Hi", "last"}));
  std::uint8_t address = 0;
  EXPECT_TRUE(chip.read(&address, 1, true));
  EXPECT_EQ(address, 0x64);

  // OLED commands with a value take the next command byte; a function
  // selection takes the next data byte, which never reaches the memory.
  EXPECT_TRUE(send({0x80, 0x2A}));
  EXPECT_TRUE(send({0x80, 0x79}));
  EXPECT_TRUE(send({0x80, 0xDA}));
  EXPECT_TRUE(send({0x80, 0x80}));  // the value, not an address
  EXPECT_TRUE(send({0x80, 0x78}));
  EXPECT_TRUE(send({0x80, 0x72}));
  EXPECT_TRUE(send({0x80, 0x05}));
  EXPECT_TRUE(send({0x40, 0x00}));
  EXPECT_TRUE(send({0x80, 0x08}));  // extended: two-line mode
  EXPECT_TRUE(send({0x80, 0x28}));
  EXPECT_TRUE(chip.upsideDown());
  EXPECT_FALSE(chip.fourLines());
  EXPECT_TRUE(chip.displayOn());
  EXPECT_EQ(chip.address(), 0x64);
  // Two-line layout: rows at 0x00 and 0x40.
  EXPECT_EQ(chip.rows(), (std::vector<std::string>{"", "Hi"}));

  EXPECT_TRUE(send({0x80, 0x01}));
  EXPECT_EQ(chip.rows(), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(chip.clears(), 1u);
  EXPECT_TRUE(send({0x80, 0x08}));
  EXPECT_FALSE(chip.displayOn());
  // The self-test's lone control byte is taken and carries nothing.
  EXPECT_TRUE(send({0x08}));
  // A command stream (continuation bit clear) runs to the transfer's end.
  EXPECT_TRUE(send({0x00, 0x80 | 0x10, 0x0C}));
  EXPECT_TRUE(send({0x40, 'x', 'y'}));
  EXPECT_TRUE(chip.displayOn());
  EXPECT_EQ(chip.rows()[0].substr(16), "xy");
}

TEST(US2066ChipModel, TakenFromTheMachineDocument) {
  test::DeviceRoot device;
  sim::MachineConfig config = sim::MachineConfig::parse(
      R"({"chips": {"/dev/i2c2": [{"kind": "us2066", "address": 60}]}})", nullptr);
  sim::Machine machine(config);
  auto bus = machine.i2cBus("/dev/i2c2");
  ASSERT_NE(bus, nullptr);
  auto* chip = dynamic_cast<sim::US2066Chip*>(bus->chip(60).get());
  ASSERT_NE(chip, nullptr);
  std::uint8_t bytes[] = {0x40, 'o', 'k'};
  EXPECT_EQ(bus->send(60, bytes, 3, true), 0);
  EXPECT_EQ(chip->rows()[0], "ok");
}

// The high-voltage module behind its converter: the output follows the
// command DAC × 200 with a lag while the enable GPO is high; the monitors read
// it back ÷ 200, the current pin the load current ÷ 500.
TEST(HighVoltageModuleModel, FollowsTheCommandWithALagAndFeedsTheMonitors) {
  test::DeviceRoot device;
  sim::MachineConfig config = sim::MachineConfig::parse(
      R"({"chips": {"/dev/i2c2": [{"kind": "ad5593r", "address": 16, "name": "hv_das"}]},
          "high voltage modules": [{"das": "hv_das", "lag": 0.2, "load": 10}, {"lag": 1}]})",
      nullptr);
  sim::Machine machine(config);
  sim::AnalogWorld& world = machine.analog();
  auto modules = sim::configure_high_voltage_modules(world, "");
  EXPECT_TRUE(modules.empty());
  // The module as the program's converter would drive it: DAC pin 2 at 2.5 V, GPO pin 5 low.
  world.drive("hv_das/out2", 2.5);
  world.drive("hv_das/out5", 0.0);
  machine.advance(1000);
  EXPECT_NEAR(world.input("hv_das/in7"), 0.0, 1e-9);
  world.drive("hv_das/out5", 3.3);
  machine.advance(200);  // one time constant
  EXPECT_NEAR(world.input("hv_das/in7") * 200, 500 * (1 - std::exp(-1.0)), 1.0);
  machine.advance(2000);
  EXPECT_NEAR(world.input("hv_das/in7") * 200, 500, 0.1);
  EXPECT_NEAR(world.input("hv_das/in0") * 200, 500, 0.1);
  EXPECT_NEAR(world.input("hv_das/in3") * 500, 50, 0.1);  // 500 V over 10 MΩ
  world.drive("hv_das/out5", 0.0);
  machine.advance(3000);
  EXPECT_NEAR(world.input("hv_das/in7"), 0.0, 1e-3);
}

// A module of negative polarity on pins of its own (the four-channel
// integrator's bias supply): command on 4, enable on 5, internal monitor on
// 1, external on 7, current on 2, each with its gain; the board's pins stay
// free.
TEST(HighVoltageModuleModel, PinsAndGainsOfTheMachineDocument) {
  test::DeviceRoot device;
  sim::MachineConfig config = sim::MachineConfig::parse(
      R"({"chips": {"/dev/i2c2": [{"kind": "ad5593r", "address": 17, "name": "bias_das"}]},
          "high voltage modules": [{"das": "bias_das", "lag": 0.2, "load": 10,
            "pins": {"enable": 5, "command": 4, "internal monitor": 1, "external monitor": 7, "current monitor": 2},
            "gain": -100, "internal monitor gain": -500, "external monitor gain": -1000, "current gain": 2000},
           {"das": "bad_pin", "pins": {"command": 8}}, {"das": "bad_gain", "internal monitor gain": 0}]})",
      nullptr);
  sim::Machine machine(config);
  sim::AnalogWorld& world = machine.analog();
  world.drive("bias_das/out4", 0.5);
  world.drive("bias_das/out5", 3.3);
  world.input("bias_das/in1");  // the module starts at its first reading
  machine.advance(3000);
  EXPECT_NEAR(world.input("bias_das/in1") * -500, -50, 0.1);
  EXPECT_NEAR(world.input("bias_das/in7") * -1000, -50, 0.1);
  EXPECT_NEAR(world.input("bias_das/in2") * 2000, 5, 0.01);  // 50 V over 10 MΩ
  EXPECT_EQ(world.input("bias_das/in0"), 0.0);
  EXPECT_EQ(world.input("bias_das/in3"), 0.0);
  // The command on the board's pin 2 moves nothing.
  world.drive("bias_das/out2", 2.0);
  machine.advance(2000);
  EXPECT_NEAR(world.input("bias_das/in1") * -500, -50, 0.1);
  // The entries with a pin beyond the converter's or a monitor gain of 0 are not taken.
  EXPECT_EQ(world.input("bad_pin/in7"), 0.0);
  world.drive("bad_gain/out2", 1.0);
  world.drive("bad_gain/out5", 3.3);
  machine.advance(1000);
  EXPECT_EQ(world.input("bad_gain/in7"), 0.0);
}

// The precision supply's module: command on 2 (× 100), internal monitor on 1
// (÷ 125), current on 3 (÷ 500 µA/V) and the current limit on pin 4
// (× 1000 µA/V): a limit below what the load draws holds the output down,
// and raising it lets the output rise to the command.
TEST(HighVoltageModuleModel, TheCurrentLimitPinHoldsTheLoadCurrent) {
  test::DeviceRoot device;
  sim::MachineConfig config = sim::MachineConfig::parse(
      R"({"chips": {"/dev/i2c1": [{"kind": "ad5593r", "address": 16, "name": "hv_das"}]},
          "high voltage modules": [{"das": "hv_das", "lag": 0.2, "load": 10,
            "pins": {"enable": 5, "command": 2, "internal monitor": 1, "external monitor": 0,
                     "current monitor": 3, "current limit": 4},
            "gain": 100, "internal monitor gain": 125, "external monitor gain": 125,
            "current gain": 500, "current limit gain": 1000},
           {"das": "bad_limit", "pins": {"current limit": 9}}]})",
      nullptr);
  sim::Machine machine(config);
  sim::AnalogWorld& world = machine.analog();
  world.drive("hv_das/out2", 5.0);   // 500 V
  world.drive("hv_das/out4", 0.02);  // 20 µA: 200 V into 10 MΩ
  world.drive("hv_das/out5", 3.3);
  world.input("hv_das/in1");
  machine.advance(3000);
  EXPECT_NEAR(world.input("hv_das/in1") * 125, 200, 0.5);
  EXPECT_NEAR(world.input("hv_das/in3") * 500, 20, 0.1);
  // The limit lowered while it runs: the output falls to it.
  world.drive("hv_das/out4", 0.01);
  machine.advance(3000);
  EXPECT_NEAR(world.input("hv_das/in1") * 125, 100, 0.5);
  world.drive("hv_das/out4", 2.0);  // 2000 µA: no limit for 500 V
  machine.advance(3000);
  EXPECT_NEAR(world.input("hv_das/in1") * 125, 500, 0.5);
  EXPECT_NEAR(world.input("hv_das/in3") * 500, 50, 0.1);
  // A limit pin beyond the converter's is not taken.
  world.drive("bad_limit/out2", 1.0);
  world.drive("bad_limit/out5", 3.3);
  machine.advance(1000);
  EXPECT_EQ(world.input("bad_limit/in7"), 0.0);
}

TEST(HighVoltageModuleModel, BrokenMonitorReadsZeroWhileTheOutputStays) {
  sim::AnalogWorld world;
  std::uint64_t now = 0;
  world.setClock([&now] { return now; });
  auto module = std::make_shared<sim::HighVoltageModule>(world, "das");
  sim::HighVoltageModule::attach(module);
  world.drive("das/out2", 1.0);
  world.drive("das/out5", 3.3);
  world.input("das/in7");
  now = 5'000'000'000ull;
  EXPECT_NEAR(world.input("das/in7") * 200, 200, 0.01);
  module->setBrokenMonitor(true);
  EXPECT_EQ(world.input("das/in7"), 0.0);
  EXPECT_EQ(world.input("das/in0"), 0.0);
  EXPECT_NEAR(module->output(), 200, 0.01);
  EXPECT_GT(world.input("das/in3"), 0.0);
}

TEST(HighVoltageModuleModel, TheMachineDocumentBreaksTheMonitorOfOneModule) {
  test::DeviceRoot device;
  sim::MachineConfig config = sim::MachineConfig::parse(
      R"({"high voltage modules": [{"das": "broken_das", "broken monitor": true}, {"das": "sound_das"}]})", nullptr);
  sim::Machine machine(config);
  sim::AnalogWorld& world = machine.analog();
  for (const char* das : {"broken_das", "sound_das"}) {
    world.drive(std::string(das) + "/out2", 2.5);
    world.drive(std::string(das) + "/out5", 3.3);
    world.input(std::string(das) + "/in7");  // the module starts at its first reading
  }
  machine.advance(3000);
  EXPECT_EQ(world.input("broken_das/in7"), 0.0);
  EXPECT_EQ(world.input("broken_das/in0"), 0.0);
  EXPECT_NEAR(world.input("broken_das/in3") * 500, 50, 0.1);  // the output is there
  EXPECT_NEAR(world.input("sound_das/in7") * 200, 500, 0.1);
}

}  // namespace
