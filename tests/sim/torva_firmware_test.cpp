// The ion-chamber simulator's PRU0 stand-in against the program's DAC area:
// the handshake of both update bytes, the decoding of the command words, the
// output voltages with the offset-code mode and the offset errors, and the
// analog-world sources it publishes.
#include "sim/TorvaFirmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/PruContract.h"
#include "support/CapturedOutput.h"

namespace {

constexpr std::uint64_t kTorvaSubsystem = 0x4A300000;

class TorvaFirmwareTest : public ::testing::Test {
 protected:
  // The machine is built from the document in the initializer list, so a derived fixture has to
  // hand its text over here; SetUp() would be too late. The default argument keeps the class
  // default-constructible for TEST_F.
  explicit TorvaFirmwareTest(const std::string& document = "")
      : machine(sim::MachineConfig::parse(document, nullptr)),
        shared(machine.memory().host(kTorvaSubsystem + sim::pru::kSharedRamOffset, 0x3000)),
        model(sim::FirmwareRegistry::make("torva_pru0")) {}

  void SetUp() override {
    ASSERT_NE(model, nullptr);
    machine.startFirmware(model, {&machine, kTorvaSubsystem, 0});
  }
  void TearDown() override { machine.stopFirmware(model); }

  const sim::TorvaDacs& dacs() { return static_cast<sim::TorvaFirmware&>(*model).dacs(); }
  // Gives atomic access to plain shared RAM, which the firmware model reads and writes too. The
  // offset must be a multiple of 4, the alignment atomic_ref needs.
  std::atomic_ref<std::uint32_t> word(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + offset));
  }
  std::atomic_ref<std::uint8_t> byte(std::uint32_t offset) { return std::atomic_ref<std::uint8_t>(shared[offset]); }
  // A data (register 3) or offset (register 2) command for slot s of a table.
  static std::uint32_t command(std::uint32_t reg, unsigned slot, std::uint32_t value) {
    // Register number from bit 22, channel address from bit 16, value in the low 16 bits. A chip
    // has 32 channels at addresses 8 ... 39, so slot 0 with value 28398 gives 0xC86EEE. A value
    // above 65535 would spill into the address.
    return (reg << 22) | ((slot % 32 + 8) << 16) | value;
  }
  // The data table starts at byte 868 and is loaded by byte 3416; the offset table starts at 2020
  // and is loaded by byte 2660.
  void dataWord(unsigned slot, std::uint32_t value) { word(868 + 4 * slot).store(command(3, slot, value)); }
  void offsetWord(unsigned slot, std::uint32_t value) { word(2020 + 4 * slot).store(command(2, slot, value)); }

  // Declared before shared, which points into this machine's memory and is initialized from it.
  sim::Machine machine;
  std::uint8_t* shared;
  std::shared_ptr<sim::FirmwareModel> model;
};

TEST_F(TorvaFirmwareTest, DataWordsAreLoadedOnlyWithTheUpdateByteWhichItClears) {
  dataWord(0, 21844 + 6554);
  dataWord(144, 21844 + 13107);
  machine.advance(2);
  EXPECT_EQ(dacs().dataRegister(0), 0) << "byte 0: nothing loaded";
  EXPECT_EQ(dacs().dataRegister(144), 0);

  // Set after the words are in place, since this byte is what makes the firmware take them.
  byte(3416).store(1);
  machine.advance(1);
  EXPECT_EQ(byte(3416).load(), 0);
  EXPECT_EQ(dacs().dataRegister(0), 21844 + 6554);
  EXPECT_EQ(dacs().dataRegister(144), 21844 + 13107);
  // 6553.6 codes make one volt and code 21844 is 0 V, so 28398 gives 6554 / 6553.6, just over 1 V.
  EXPECT_NEAR(dacs().volts(0), 6554 / 6553.6, 1e-12);
  EXPECT_NEAR(dacs().volts(144), 13107 / 6553.6, 1e-12);
  EXPECT_EQ(dacs().dataRegister(1), 0) << "a zero word addresses no channel";

  // The published outputs: a strip current through 500 kOhm, the HV command in volts.
  EXPECT_NEAR(machine.analog().input(sim::torva::strip_output(1)), 6554 / 6553.6 / 500000, 1e-15);
  EXPECT_NEAR(machine.analog().input(sim::torva::kHighVoltageOutput), 13107 / 6553.6, 1e-12);
  // Strip outputs count from 1 and slots from 0. Slot 1 was never loaded, so its register 0 stands
  // for -21844 / 6553.6 = -3.33 V, or -6.67 uA through the resistor.
  EXPECT_NEAR(machine.analog().input(sim::torva::strip_output(2)), -21844 / 6553.6 / 500000, 1e-15);
}

TEST_F(TorvaFirmwareTest, WordsGoToTheChannelTheyAddressAndOtherRegistersAreIgnored) {
  // Word 40 (chip 1) addresses channel 5 of its chip: slot 37.
  word(868 + 4 * 40).store((3u << 22) | ((5u + 8) << 16) | 1234);
  // A register 01 word and an address below 8 change nothing.
  word(868 + 4 * 41).store((1u << 22) | ((9u + 8) << 16) | 999);
  // Word 42 would be address 18 if it followed its place in the table; with address 3 it must not
  // reach slot 42 by its position either.
  word(868 + 4 * 42).store((3u << 22) | (3u << 16) | 999);
  byte(3416).store(1);
  machine.advance(1);
  EXPECT_EQ(dacs().dataRegister(37), 1234);
  EXPECT_EQ(dacs().dataRegister(41), 0);
  EXPECT_EQ(dacs().dataRegister(42), 0);
  // Word 41 does address slot 41, but with register 1. Both of that slot's registers are checked,
  // the offset against its starting value 32768.
  EXPECT_EQ(dacs().offsetRegister(41), 32768);
}

TEST_F(TorvaFirmwareTest, AnOffsetWordShiftsTheOutputByItsDistanceFrom32768) {
  dataWord(5, 30000);
  byte(3416).store(1);
  machine.advance(1);
  // (30000 - 21844) / 6553.6 = 1.24 V, with the offset register still at its neutral 32768.
  const double before = dacs().volts(5);

  offsetWord(5, 32763);
  machine.advance(1);
  EXPECT_EQ(dacs().offsetRegister(5), 32768) << "byte 2660 still 0";
  byte(2660).store(1);
  machine.advance(1);
  EXPECT_EQ(byte(2660).load(), 0);
  EXPECT_EQ(dacs().offsetRegister(5), 32763);
  // Five codes below 32768 lower the output by 5 / 6553.6 V, about 0.76 mV. The data register is
  // not reloaded for this.
  EXPECT_NEAR(dacs().volts(5) - before, -5 / 6553.6, 1e-12);
  EXPECT_NEAR(machine.analog().input(sim::torva::strip_output(6)), dacs().volts(5) / 500000, 1e-15);
}

TEST_F(TorvaFirmwareTest, WithTheModeByteCodeZeroIsZeroVolts) {
  byte(3416).store(1);  // all words 0: every register stays as it was
  machine.advance(1);
  EXPECT_NEAR(dacs().volts(3), -21844 / 6553.6, 1e-12);
  // No update byte goes with the mode byte: the change shows in the next cycle with the registers
  // as they are, and storing 0 takes it back the same way.
  byte(3308).store(1);
  machine.advance(1);
  EXPECT_EQ(dacs().volts(3), 0.0);
  EXPECT_EQ(machine.analog().input(sim::torva::strip_output(4)), 0.0);
  byte(3308).store(0);
  machine.advance(1);
  EXPECT_NEAR(machine.analog().input(sim::torva::strip_output(4)), -21844 / 6553.6 / 500000, 1e-15);
}

class TorvaFirmwareConfigured : public TorvaFirmwareTest {
 protected:
  TorvaFirmwareConfigured()
      : TorvaFirmwareTest(R"({"torva": {"strip_resistance": 1000, "hcc_resistance": 2000,
                                        "offset_errors": {"3": 7}}})") {}
};

TEST_F(TorvaFirmwareConfigured, OffsetErrorsAndResistancesComeFromTheMachineFile) {
  dataWord(3, 21844);
  dataWord(4, 21844);
  dataWord(128, 21844 + 6553);
  byte(3416).store(1);
  machine.advance(1);
  // Code 21844 alone would give 0 V, so what remains is the error of 7 codes, about 1.07 mV. Slot
  // 4 gets the same code and has no error entry.
  EXPECT_NEAR(dacs().volts(3), 7 / 6553.6, 1e-12);
  EXPECT_EQ(dacs().volts(4), 0.0);
  EXPECT_NEAR(machine.analog().input(sim::torva::strip_output(4)), 7 / 6553.6 / 1000, 1e-15);
  // Slot 128 drives the high-current output, which uses hcc_resistance: nearly 1 V through 2000
  // Ohm is 0.5 mA.
  EXPECT_NEAR(machine.analog().input(sim::torva::kHighCurrentOutput), 6553 / 6553.6 / 2000, 1e-15);
}

TEST(TorvaDacsSettings, EntriesThatCannotBeTakenAreLoggedAndLeftAtTheirDefaults) {
  test::CapturedOutput output;
  // Each entry is judged alone: a slot out of range, a key that is no number and a value that is
  // no number are dropped, while slot 9 beside them is still taken.
  const auto settings = sim::TorvaDacs::settings(
      R"({"torva": {"strip_resistance": 0, "offset_errors": {"200": 1, "x": 2, "7": "a", "9": -3}}})");
  EXPECT_EQ(settings.strip_resistance, 500000);
  EXPECT_EQ(settings.offset_errors[9], -3);
  EXPECT_EQ(settings.offset_errors[7], 0);
  const std::string text = output.text();
  EXPECT_NE(text.find("Error: sim/machine.json torva strip_resistance not taken"), std::string::npos);
  EXPECT_NE(text.find("offset error 200 not taken"), std::string::npos);
  EXPECT_NE(text.find("offset error x not taken"), std::string::npos);
  EXPECT_NE(text.find("offset error 7 not taken"), std::string::npos);
}

}  // namespace
