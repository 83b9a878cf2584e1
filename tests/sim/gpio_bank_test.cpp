/*
 * Drives the simulated GPIO bank from three sides: through mapped registers, through the model's
 * own calls, and through settings that tie lines to analog sources or to each other. The fixture
 * tests write registers of a simulated board and compare the register view with the bank's view.
 * The settings tests build a bare machine instead, so they pass reads and stores to the model by
 * hand, together with the register block it works on.
 */
#include "sim/GpioBank.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "support/CapturedOutput.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/SimulatedBoard.h"

namespace {

using sim::GpioBank;

// Members are initialised in declaration order, so the board has to stand before the bank
// reference that is looked up in it. A failed mapping in SetUp is fatal and keeps the test body
// from running with a zero address.
struct SimGpioBank : testing::Test {
  test::SimulatedBoard board;
  GpioBank& bank = *board->memory().model<sim::GpioBank>("gpio2");
  mio::Address regs = 0;
  void SetUp() override { ASSERT_TRUE(mio::map(0x198, 0x481AC000, regs)); }
};

TEST_F(SimGpioBank, PowerOnEveryLineAnInput) {
  EXPECT_EQ(reg::read32(regs + GpioBank::OE), 0xFFFFFFFFu);
  EXPECT_EQ(reg::read32(regs + GpioBank::DATAOUT), 0u);
  EXPECT_EQ(reg::read32(regs + GpioBank::DATAIN), 0u);
}

TEST_F(SimGpioBank, EverySetAndClearCountsAtOnce) {
  reg::write32(regs + GpioBank::SETDATAOUT, 0x1);
  reg::write32(regs + GpioBank::SETDATAOUT, 0x4);  // the same tick
  EXPECT_EQ(reg::read32(regs + GpioBank::DATAOUT), 0x5u);
  // The clear takes only bit 0 out of 0x5, while the plain DATAOUT write below replaces the whole
  // word, so bit 2 is gone as well.
  reg::write32(regs + GpioBank::CLEARDATAOUT, 0x1);
  EXPECT_EQ(bank.dataOut(), 0x4u);
  reg::write32(regs + GpioBank::DATAOUT, 0x30);
  EXPECT_EQ(bank.dataOut(), 0x30u);
  board->advance(2);
  EXPECT_EQ(bank.dataOut(), 0x30u);
}

TEST_F(SimGpioBank, DataInShowsDrivenOrExternalLevels) {
  bank.setInput(1, true);
  bank.setInput(2, true);
  reg::write32(regs + GpioBank::SETDATAOUT, 0x1);
  EXPECT_EQ(reg::read32(regs + GpioBank::DATAIN), 0x6u);  // line 0 commanded but undriven
  reg::write32(regs + GpioBank::OE, ~0x3u);               // lines 0 and 1 driven
  EXPECT_EQ(reg::read32(regs + GpioBank::DATAIN), 0x5u);
  EXPECT_TRUE(bank.outputEnabled(1));
  EXPECT_TRUE(bank.input(1));  // still on the wire, not seen
  reg::write32(regs + GpioBank::DATAIN, 0);  // read-only
  EXPECT_EQ(reg::read32(regs + GpioBank::DATAIN), 0x5u);
}

TEST_F(SimGpioBank, ListenersFollowLineLevels) {
  std::vector<std::pair<unsigned, bool>> seen;
  int id = bank.addListener([&](unsigned line, bool level) { seen.emplace_back(line, level); });
  reg::write32(regs + GpioBank::SETDATAOUT, 0x8);  // undriven: no change
  EXPECT_TRUE(seen.empty());
  reg::write32(regs + GpioBank::OE, ~0x8u);
  bank.setInput(5, true);
  bank.setInput(5, true);
  reg::write32(regs + GpioBank::CLEARDATAOUT, 0x8);
  std::vector<std::pair<unsigned, bool>> expected = {{3, true}, {5, true}, {3, false}};
  EXPECT_EQ(seen, expected);
  // The callback holds a reference to the local vector, so it must not be called once the vector
  // is gone.
  bank.removeListener(id);
  bank.setInput(5, false);
  EXPECT_EQ(seen.size(), 3u);
}

TEST(SimGpioBanks, EveryBankOfBothProfilesHasTheModel) {
  struct Case {
    const char* machine;
    std::vector<const char*> banks;
  } cases[] = {
      {sim::Profile::kAm335xMachine, {"gpio0", "gpio1", "gpio2", "gpio3"}},
      {sim::Profile::kAm572xMachine, {"gpio1", "gpio2", "gpio3", "gpio4", "gpio5", "gpio6", "gpio7", "gpio8"}},
  };
  for (const auto& c : cases) {
    sim::Machine machine(sim::Profile::for_machine(c.machine));
    for (const char* name : c.banks) {
      GpioBank* bank = machine.memory().model<sim::GpioBank>(name);
      ASSERT_NE(bank, nullptr) << c.machine << " " << name;
      // Reading all ones from OE shows that the block of this name also holds its power-on value,
      // not just that a model is attached.
      sim::RegisterBlock* block = machine.memory().block(name);
      EXPECT_EQ(block->read(GpioBank::OE), 0xFFFFFFFFu);
    }
  }
}

// A line of the board settings' "gpio inputs" follows its analog input on
// each read of DATAIN; entries that name no line log and are skipped.
TEST(SimGpioInputs, ALineFollowsItsSourceOnEachReadOfDatain) {
  // The capture starts before the settings are parsed and the machine is built, so errors logged
  // in either step are counted.
  test::CapturedOutput output;
  const sim::MachineConfig config = sim::MachineConfig::parse(R"({
    "profile": "TI-DRA74X-AM572X-EVM",
    "signal sources": {"wave": {"kind": "steps", "points": [[0, 0.0], [1, 3.3]], "repeat": 2}},
    "gpio inputs": {"gpio8/13": "wave", "gpio8/32": "wave", "gpio99/1": "wave", "gpio8": "wave"}
  })", nullptr);
  sim::Machine machine(config);
  GpioBank& bank = *machine.memory().model<sim::GpioBank>("gpio8");
  sim::RegisterBlock& block = *machine.memory().block("gpio8");
  // The model's read hook comes first, as it samples the analog source, and the block is then
  // asked for the resulting word.
  const auto datain = [&] {
    bank.read(block, GpioBank::DATAIN, 4);
    return block.read(GpioBank::DATAIN);
  };
  EXPECT_EQ(datain(), 0u);
  machine.advance(1100);
  EXPECT_EQ(datain(), 1u << 13);
  EXPECT_TRUE(bank.input(13));
  machine.advance(1000);
  EXPECT_EQ(datain(), 0u);
  // Another register's read samples nothing.
  machine.advance(1000);
  // At 3.1 s the wave is high again, yet the line keeps the low level of the last DATAIN read.
  bank.read(block, GpioBank::OE, 4);
  EXPECT_FALSE(bank.input(13));
  std::vector<std::string> errors;
  for (const std::string& message : output.messages())
    if (message.rfind("Error: ", 0) == 0) errors.push_back(message);
  EXPECT_EQ(errors.size(), 3u);
}

// The board settings' "gpio wiring" carries each output's driven level to
// the external level of its input, at once and on every change; entries
// that name no line log and are skipped.
TEST(SimGpioWiring, AWiredOutputDrivesItsInput) {
  test::CapturedOutput output;
  const sim::MachineConfig config = sim::MachineConfig::parse(R"({
    "gpio wiring": [{"from": "gpio1/30", "to": "gpio2/10"}, {"from": "gpio1/12", "to": "gpio1/15"},
                    {"from": "gpio1/40", "to": "gpio2/1"}, {"from": "gpio9/1", "to": "gpio2/1"},
                    {"from": "gpio1/3", "to": "gpio1/3"}, {"to": "gpio2/1"}]
  })", nullptr);
  sim::Machine machine(config);
  GpioBank& gpio1 = *machine.memory().model<sim::GpioBank>("gpio1");
  GpioBank& gpio2 = *machine.memory().model<sim::GpioBank>("gpio2");
  sim::RegisterBlock& block1 = *machine.memory().block("gpio1");
  // Puts the value in the block and then tells the model of the store, with the word that was
  // there before.
  const auto store = [&](std::uint32_t offset, std::uint32_t old_word, std::uint32_t value) {
    block1.write(offset, value);
    gpio1.stored(block1, sim::RegisterStore{offset, 4, value, old_word, value});
  };
  // Undriven, the output line is low: so is its input.
  store(GpioBank::SETDATAOUT, 0, 1u << 30);
  EXPECT_FALSE(gpio2.level(10));
  store(GpioBank::OE, 0xFFFFFFFFu, ~((1u << 30) | (1u << 12)));
  EXPECT_TRUE(gpio2.level(10));
  EXPECT_TRUE(gpio2.input(10));
  store(GpioBank::CLEARDATAOUT, 0, 1u << 30);
  EXPECT_FALSE(gpio2.level(10));
  // Within one bank.
  store(GpioBank::SETDATAOUT, 0, 1u << 12);
  EXPECT_TRUE(gpio1.level(15));
  EXPECT_FALSE(gpio2.level(1));
  std::vector<std::string> errors;
  for (const std::string& message : output.messages())
    if (message.rfind("Error: sim/machine.json gpio wire ", 0) == 0) errors.push_back(message);
  EXPECT_EQ(errors.size(), 4u);
}

}  // namespace
