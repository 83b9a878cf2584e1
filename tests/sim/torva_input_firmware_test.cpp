// The input side of the ion-chamber simulator's firmware ("torva_pru1")
// against the program's offsets: the input count, the codes in the records,
// the cycle times of both cores and the beam voltage; and the simulator's
// high-voltage module on its enable line, with its monitor on input 2.
#include "sim/TorvaInputFirmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <string>

#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/PruContract.h"
#include "sim/TorvaDacs.h"
#include "sim/TorvaHighVoltage.h"
#include "support/CapturedOutput.h"

namespace {

constexpr std::uint64_t kTorvaInputSubsystem = 0x4A300000;

class TorvaInputFirmwareTest : public ::testing::Test {
 protected:
  explicit TorvaInputFirmwareTest(const std::string& document = "")
      : machine(sim::MachineConfig::parse(document, nullptr)),
        shared(machine.memory().host(kTorvaInputSubsystem + sim::pru::kSharedRamOffset, 0x3000)),
        model(sim::FirmwareRegistry::make("torva_pru1")) {}

  void SetUp() override {
    ASSERT_NE(model, nullptr);
    // The last field selects the core: 1 here, 0 for the DAC firmware in the same subsystem. Both
    // therefore share one RAM.
    machine.startFirmware(model, {&machine, kTorvaInputSubsystem, 1});
  }
  void TearDown() override { machine.stopFirmware(model); }

  std::atomic_ref<std::uint32_t> word(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + offset));
  }
  // The count is a 16-bit word at 3408, directly behind the eight records: 3312 + 8 x 12 = 3408.
  void setCount(std::uint16_t n) {
    std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(shared + 3408)).store(n);
  }
  // A record is three words, with the code in the middle one. Input k counts from 1, so input 2
  // has its code at 3312 + 12 + 4 = 3328. The code fills the whole word with its sign, so the cast
  // gives negative codes directly.
  std::int32_t code(unsigned k) { return static_cast<std::int32_t>(word(3312 + 12 * (k - 1) + 4).load()); }
  void source(unsigned k, double volts) {
    machine.analog().setSource(sim::torva::input_name(k), std::make_shared<sim::ConstantSource>(volts));
  }

  sim::Machine machine;
  std::uint8_t* shared;
  std::shared_ptr<sim::FirmwareModel> model;
};

TEST_F(TorvaInputFirmwareTest, TheCountDecidesWhichRecordsGetTheirCode) {
  // Fills all 24 record words with a pattern, so that a word the firmware leaves alone can be told
  // from one it writes as 0. The loop ends just before the count.
  for (std::uint32_t offset = 3312; offset < 3312 + 8 * 12; offset += 4) word(offset).store(0xDEADBEEF);
  source(1, 1.5);
  source(2, -2.0);
  source(3, 3.0);
  setCount(2);
  machine.advance(1);
  // 16 bits, 12 V at 32767: the code nearest to the voltage.
  EXPECT_EQ(code(1), 4096);
  // -2 x 32767 / 12 = -5461.2, which rounds to -5461; 1.5 V gives 4095.9 and so 4096.
  EXPECT_EQ(code(2), -5461);
  for (unsigned k = 3; k <= 8; ++k) EXPECT_EQ(word(3312 + 12 * (k - 1) + 4).load(), 0xDEADBEEFu) << k;
  for (unsigned k = 1; k <= 8; ++k) {
    EXPECT_EQ(word(3312 + 12 * (k - 1)).load(), 0xDEADBEEFu) << "word 0 of " << k << " is the program's";
    EXPECT_EQ(word(3312 + 12 * (k - 1) + 8).load(), 0xDEADBEEFu) << "word 2 of " << k;
  }
  // Past the range, and more inputs than there are.
  source(1, 20.0);
  // The count has to be limited to the eight inputs: taken literally, 200 records would run over
  // the count itself and the words behind it.
  setCount(200);
  machine.advance(1);
  // 20 V would be code 54611, so it is held at the largest 16-bit code.
  EXPECT_EQ(code(1), 32767);
  EXPECT_EQ(code(3), 8192);
  EXPECT_EQ(code(8), 0) << "an open input reads 0 V";
}

TEST_F(TorvaInputFirmwareTest, ItWritesItsCycleTimeAndTheBeamVoltage) {
  source(1, 0.625);
  // With a count of 0 no record is due, yet the cycle time and the beam voltage are still written.
  setCount(0);
  machine.advance(3);
  const std::uint32_t cycle = word(3420).load();
  EXPECT_GT(cycle, 0u);
  EXPECT_LE(cycle, 3000000u) << "nanoseconds";
  // The beam voltage is input 1 as a float in volts, not a code. 0.625 has an exact binary form,
  // so equality can be asked for.
  EXPECT_EQ(std::bit_cast<float>(word(5768).load()), 0.625f);
  EXPECT_EQ(word(3424).load(), 0u) << "the other core's word";

  const auto pru0 = sim::FirmwareRegistry::make("torva_pru0");
  machine.startFirmware(pru0, {&machine, kTorvaInputSubsystem, 0});
  machine.advance(2);
  EXPECT_GT(word(3424).load(), 0u);
  EXPECT_LE(word(3424).load(), 2000000u);
  // TearDown() stops only the fixture's own model, so this second one is stopped here, while the
  // machine still exists.
  machine.stopFirmware(pru0);
}

class TorvaHighVoltageTest : public TorvaInputFirmwareTest {
 protected:
  TorvaHighVoltageTest()
      : TorvaInputFirmwareTest(R"({"torva": {"high_voltage": {"gain": 200, "lag": 0.1}},
                                   "wiring": [{"from": "torva/hv_monitor", "to": "torva/in2"}]})") {}
  sim::GpioBank& gpio1() { return *machine.memory().model<sim::GpioBank>("gpio1"); }
  double output() { return machine.analog().input(sim::torva::kHighVoltageModuleOutput); }
};

TEST_F(TorvaHighVoltageTest, TheOutputFollowsTheCommandWhileTheLineIsLow) {
  machine.analog().drive(sim::torva::kHighVoltageOutput, 5.0);
  // The enable line is active low, so the module starts switched off with its 5 V command already
  // present.
  gpio1().setInput(0, true);
  machine.advance(1000);
  EXPECT_EQ(output(), 0.0) << "line high: off";

  gpio1().setInput(0, false);
  // The value is not needed: this reads the output at the moment the line goes low, before the 100
  // ms that are to count as one lag.
  output();
  // 100 ms is one lag of 0.1 s: 1000 V x 0.632 = 632 V.
  machine.advance(100);
  // One lag: 1 - 1/e of the way to 5 V x 200.
  EXPECT_NEAR(output(), 1000.0 * (1.0 - std::exp(-1.0)), 5.0);
  machine.advance(900);
  EXPECT_NEAR(output(), 1000.0, 1.0);
  // The monitor gives 1 V for 1000 V of output.
  EXPECT_NEAR(machine.analog().input(sim::torva::kHighVoltageMonitor), 1.0, 1e-3);

  // The monitor reaches input 2 of the converter.
  setCount(2);
  machine.advance(1);
  // 1 V becomes code 2731, which reads back as 1.00015 V; the tolerance is one code, 0.37 mV.
  EXPECT_NEAR(code(2) * 12.0 / 32767.0, 1.0, 12.0 / 32767.0);

  gpio1().setInput(0, true);
  machine.advance(1000);
  // Switching off follows the same lag: after ten of them 1000 V has fallen to about 0.05 V.
  EXPECT_NEAR(output(), 0.0, 1.0);
}

TEST(TorvaHighVoltageSettings, OnlyAGivenSectionMakesAModule) {
  EXPECT_FALSE(sim::TorvaHighVoltage::settings("").has_value());
  EXPECT_FALSE(sim::TorvaHighVoltage::settings(R"({"torva": {"strip_resistance": 1000}})").has_value());
  // An empty section still asks for a module, with the defaults, whereas a missing section gives
  // no value at all.
  const auto defaults = sim::TorvaHighVoltage::settings(R"({"torva": {"high_voltage": {}}})");
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->gain, 200.0);
  EXPECT_EQ(defaults->lag_s, 0.5);

  test::CapturedOutput output;
  // A bad member falls back to its own default and is logged; it does not cost the section its
  // module.
  const auto bad = sim::TorvaHighVoltage::settings(R"({"torva": {"high_voltage": {"gain": 0, "lag": "x"}}})");
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->gain, 200.0);
  EXPECT_EQ(bad->lag_s, 0.5);
  const std::string text = output.text();
  EXPECT_NE(text.find("Error: sim/machine.json torva high_voltage gain not taken"), std::string::npos) << text;
  EXPECT_NE(text.find("Error: sim/machine.json torva high_voltage lag not taken"), std::string::npos) << text;

  sim::Machine plain(sim::MachineConfig::parse("", nullptr));
  EXPECT_EQ(plain.analog().source(sim::torva::kHighVoltageModuleOutput), nullptr);
}

}  // namespace
