// The stand-in of the SW63's PRU0 firmware on manual time: its tick rate,
// the run counters and the hold, the records a known input current gives,
// the selector and the pair the program owns, the references, the bias
// supplies and the heated input stage.
#include "sim/Sw63Firmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

#include "sim/AnalogWorld.h"
#include "sim/ClockChips.h"
#include "sim/DACChips.h"
#include "sim/GpioBank.h"
#include "sim/I2CBus.h"
#include "sim/Machine.h"
#include "sim/Profile.h"
#include "sim/PruContract.h"

namespace {

constexpr std::uint64_t kSw63Subsystem = 0x4A300000;
constexpr std::uint32_t kA = 228, kB = 408;

struct Sw63Firmware : ::testing::Test {
  sim::Machine machine{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  std::uint8_t* shared = machine.memory().host(kSw63Subsystem + sim::pru::kSharedRamOffset, 0x3000);
  std::shared_ptr<sim::Sw63Firmware> model =
      std::static_pointer_cast<sim::Sw63Firmware>(sim::FirmwareRegistry::make("zorvik_pru0"));

  void SetUp() override {
    ASSERT_NE(model, nullptr);
    // Every channel held with averaging 1, as the program leaves it before a
    // run; the capacitor lines high (the low range).
    for (std::uint32_t block : {kA, kB}) {
      word<std::uint8_t>(block + 164).store(1);
      word<std::int32_t>(block + 128).store(1);
    }
    line(30, true);
    line(60, true);
    machine.startFirmware(model, {&machine, kSw63Subsystem, 0});
  }
  void TearDown() override { machine.stopFirmware(model); }

  template <typename T>
  std::atomic_ref<T> word(std::uint32_t offset) {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(shared + offset));
  }
  // Drives a board line (GPIO number) as the program's output would.
  void line(unsigned gpio, bool level) {
    sim::GpioBank* bank = machine.memory().model<sim::GpioBank>("gpio" + std::to_string(gpio / 32));
    ASSERT_NE(bank, nullptr);
    bank->setInput(gpio % 32, level);
  }
  void input(const char* name, double amperes) {
    machine.analog().setSource(name, std::make_shared<sim::ConstantSource>(amperes));
  }
  // The charge of a converter's records through the program's arithmetic
  // (averaging 1, 0.6 pC per injection; 10 pF per volt in the low range),
  // both pairs.
  double charge(std::uint32_t converter, std::uint32_t first_record, double farads = 1e-11) {
    double total = 0;
    for (std::uint32_t record : {first_record, first_record + 12}) {
      const double volts = -(word<std::int32_t>(converter + record).load() * 10.0 / 32767.0);
      total += farads * volts - word<std::uint32_t>(converter + record + 8).load() * 0.6e-12;
    }
    return total;
  }
  std::uint32_t ticks(std::uint32_t converter, std::uint32_t first_record) {
    return word<std::uint32_t>(converter + first_record + 4).load() +
           word<std::uint32_t>(converter + first_record + 16).load();
  }
};

TEST_F(Sw63Firmware, OneNanoampereForOneSecondGivesOneNanocoulomb) {
  input("sw63/a1", 1e-9);
  machine.advance(1000);
  EXPECT_EQ(ticks(kA, 0), 25000u);  // 40 us ticks without a clock generator
  EXPECT_NEAR(charge(kA, 0), 1e-9, 0.6e-12);
  // Held: no run record.
  EXPECT_EQ(ticks(kA, 24), 0u);
  // The integrator stays off its rail by injections.
  EXPECT_GT(word<std::uint32_t>(kA + 8).load() + word<std::uint32_t>(kA + 20).load(), 1000u);
  EXPECT_GE(model->integratorVolts(0), -10.0);
  // The other converters see no current.
  EXPECT_NEAR(charge(kA + 64, 0), 0.0, 1e-15);
}

TEST_F(Sw63Firmware, TheRunCountsDownWhileNotHeldAndFillsTheRunRecords) {
  input("sw63/a1", 1e-9);
  word<std::uint32_t>(kA + 172).store(500);
  word<std::uint8_t>(kA + 164).store(0);
  machine.advance(4);
  EXPECT_EQ(word<std::uint32_t>(kA + 172).load(), 400u);
  EXPECT_EQ(word<std::uint32_t>(kA + 176).load(), 100u);
  machine.advance(6);  // the records arrive with the hand-over every 10 ms
  EXPECT_EQ(ticks(kA, 24), 250u);

  // Held: both counters stand, the bucket goes on.
  word<std::uint8_t>(kA + 164).store(1);
  machine.advance(10);
  EXPECT_EQ(word<std::uint32_t>(kA + 172).load(), 250u);
  EXPECT_EQ(word<std::uint32_t>(kA + 176).load(), 250u);
  EXPECT_EQ(ticks(kA, 24), 250u);
  EXPECT_EQ(ticks(kA, 0), 500u);

  // Released: it runs to completion and stops at 0.
  word<std::uint8_t>(kA + 164).store(0);
  machine.advance(20);
  EXPECT_EQ(word<std::uint32_t>(kA + 172).load(), 0u);
  EXPECT_EQ(word<std::uint32_t>(kA + 176).load(), 500u);
  EXPECT_EQ(ticks(kA, 24), 500u);
  EXPECT_NEAR(charge(kA, 24), 1e-9 * 500 * 4e-5, 0.6e-12);
  // Channel "b", held, never counted.
  EXPECT_EQ(word<std::uint32_t>(kB + 176).load(), 0u);
}

TEST_F(Sw63Firmware, TheSelectorAlternatesAndThePairOfTheProgramIsLeftAlone) {
  input("sw63/a1", 1e-9);
  std::uint16_t last = word<std::uint16_t>(kA + 48).load();
  int swaps = 0;
  for (int ms = 0; ms < 50; ++ms) {
    const std::uint16_t selector = word<std::uint16_t>(kA + 48).load();
    if (selector != last) ++swaps;
    last = selector;
    // The program's pair: records 1 while the selector is 0, else records 0.
    const std::uint32_t mine = selector == 0 ? 12 : 0;
    word<std::int32_t>(kA + mine).store(7);
    word<std::uint32_t>(kA + mine + 4).store(0);
    machine.advance(1);
    if (word<std::uint16_t>(kA + 48).load() == selector) {
      EXPECT_EQ(word<std::int32_t>(kA + mine).load(), 7) << ms;
      EXPECT_EQ(word<std::uint32_t>(kA + mine + 4).load(), 0u) << ms;
    }
  }
  EXPECT_GE(swaps, 4);
  EXPECT_LE(swaps, 5);
}

TEST_F(Sw63Firmware, TheRunTimeWordIsChannelAsElapsedTicks) {
  word<std::uint32_t>(kA + 172).store(0xFFFFFFFF);
  word<std::uint8_t>(kA + 164).store(0);
  machine.advance(20);
  EXPECT_EQ(word<std::uint32_t>(404).load(), 500u);
  EXPECT_EQ(word<std::uint32_t>(404).load(), word<std::uint32_t>(kA + 176).load());
}

TEST_F(Sw63Firmware, SignalOffCalibrationCurrentAndTheHighRange) {
  input("sw63/b2", 5e-9);
  line(49, true);  // signal off "b"
  machine.advance(100);
  EXPECT_NEAR(charge(kB + 64, 0), 0.0, 1e-15);

  line(2, true);  // the calibration current of "b": 25 nA
  for (std::uint32_t r = 0; r < 48; ++r) word<std::uint8_t>(kB + 64 + r).store(0);
  machine.advance(100);
  EXPECT_NEAR(charge(kB + 64, 0), 25e-9 * 0.1, 0.6e-12);

  // The high range (100 pF): the program would use 1e-10 C per volt.
  line(60, false);
  line(2, false);
  line(49, false);
  for (std::uint32_t r = 0; r < 48; ++r) word<std::uint8_t>(kB + 64 + r).store(0);
  machine.advance(100);
  EXPECT_NEAR(charge(kB + 64, 0, 1e-10), 5e-9 * 0.1, 0.6e-12);
}

TEST_F(Sw63Firmware, ReferencesBiasSuppliesAndTheHeatedInputStage) {
  machine.advance(1);
  EXPECT_EQ(word<std::int16_t>(kA + 152).load(), 0);
  EXPECT_EQ(word<std::int16_t>(kA + 156).load(), 16384);
  EXPECT_EQ(word<std::int16_t>(kB + 160).load(), 24575);
  EXPECT_EQ(word<std::int16_t>(kA + 148).load(), 0);  // no DAC: no bias

  auto dac = std::make_shared<sim::AD5696Chip>();
  machine.addI2CBus("/dev/i2c2").attach(12, dac);
  const std::uint8_t minus_three[3] = {0x31, 0x59, 0x9A};  // channel 1: code 22938, -3 V
  ASSERT_TRUE(dac->write(minus_three, 3, true));
  machine.advance(1);
  EXPECT_EQ(word<std::int16_t>(kA + 148).load(), 0);  // its enable line is low
  line(48, true);
  machine.advance(1);
  const double monitor = 40.0 / 98301.0 * (16384 * 10.0 / 32767) * (24575 * 20.0 / 32767);
  EXPECT_NEAR(word<std::int16_t>(kA + 148).load() * monitor, 300.0, 0.1);

  // The heater: off, the stage stays at 25 degrees; full, it warms towards 45.
  const auto celsius = [&] { return word<std::int16_t>(kA + 60).load() * 1000.0 / 32767.0 - 50.0; };
  EXPECT_NEAR(celsius(), 25.0, 0.05);
  const std::uint8_t full[3] = {0x34, 0xFF, 0xFF};  // channel 3
  ASSERT_TRUE(dac->write(full, 3, true));
  machine.advance(10000);
  EXPECT_NEAR(model->temperature(), 25.0 + 20.0 * (1 - std::exp(-1.0)), 0.1);
  EXPECT_NEAR(celsius(), model->temperature(), 0.05);
  EXPECT_EQ(word<std::int16_t>(kB + 64 + 60).load(), word<std::int16_t>(kA + 60).load());
}

TEST_F(Sw63Firmware, TicksAtTheClockGeneratorsRate) {
  auto clock = std::make_shared<sim::SI5351Chip>();
  machine.addI2CBus("/dev/i2c2").attach(0x60, clock);
  // "25000" as the program programs it: PLLA 400 MHz, P1 0x3C80, R0 /128.
  clock->setBytes(26, {0, 1, 0, 6, 0, 0, 0, 0});
  clock->setBytes(42, {0, 1, 0, 0x3C, 0x80, 0, 0, 0});
  clock->set(44, 0x70);
  clock->set(16, 0x4F);
  clock->set(3, 0x00);
  EXPECT_NEAR(model->tickRate(), 25000.0, 1e-6);
  machine.advance(10);
  const std::uint32_t counted = ticks(kA, 0);
  EXPECT_NEAR(counted, 250, 1);
  clock->set(3, 0x01);  // output off: no ticks
  machine.advance(10);
  EXPECT_EQ(ticks(kA, 0), counted);
}

}  // namespace
