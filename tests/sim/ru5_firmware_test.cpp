/*
 * The tests run the ru5_pru0 firmware model against a simulated machine and play the host
 * program's part in shared memory. They hand over a buffer, set the ready flag, choose input
 * voltages and advance the clock. The model then turns the voltages into codes, looks them up in
 * the tables it was given and writes three-word packets to the buffer. The conversion rate comes
 * from the clock generator chip if one is attached, otherwise from the configuration.
 */
#include "sim/Ru5Firmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "sim/ClockChips.h"
#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/SignalSources.h"

namespace {

constexpr std::uint64_t kRu5Subsystem = 0x4A300000;
constexpr std::uint64_t kRu5Buffer = 0x40300000;
constexpr std::uint32_t kRu5BufferWords = 0x2000;

// Views a field of shared memory as an atomic, since the model works on the same bytes. The offset
// must be aligned for T.
template <typename T>
std::atomic_ref<T> ru5_at(std::uint8_t* base, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset));
}

// The clock generator's registers as the program leaves them for a rate:
// PLLA at 400 MHz, multisynth 0 in integer mode with P1 and the R0 field.
void ru5_program_clock(sim::SI5351Chip& chip, std::uint32_t p1, std::uint8_t r0) {
  // These bytes give P1 = 0x600 = 1536, and (1536 + 512) / 128 is a multiplier of 16, which makes
  // 400 MHz from a 25 MHz crystal.
  chip.setBytes(26, {0, 1, 0, 6, 0, 0, 0, 0});
  chip.setBytes(42, {0, 1, static_cast<std::uint8_t>(p1 >> 16), static_cast<std::uint8_t>(p1 >> 8),
                     static_cast<std::uint8_t>(p1), 0, 0, 0});
  // Register 44 also holds P1's top bits, which this store replaces, so P1 has to stay below
  // 0x10000.
  chip.set(44, r0);
  chip.set(16, 0x4F);
  chip.set(3, 0x00);
}

struct Ru5Firmware : ::testing::Test {
  // The machine comes first because the pointers below are taken from its memory while the fixture
  // is being built.
  sim::Machine machine{sim::MachineConfig::parse(R"({"ru5": {"conversion_frequency": 150000}})", nullptr)};
  std::uint8_t* shared = machine.memory().host(kRu5Subsystem + sim::pru::kSharedRamOffset, 0x3000);
  std::uint8_t* block = shared + sim::ru5::kBlock;
  std::uint8_t* control = shared + sim::pru::kInboxControl;
  std::shared_ptr<sim::Ru5Firmware> model =
      std::static_pointer_cast<sim::Ru5Firmware>(sim::FirmwareRegistry::make("ru5_pru0"));

  void SetUp() override {
    ASSERT_NE(model, nullptr);
    ru5_at<std::uint32_t>(control, sim::pru::inbox::kAddress).store(kRu5Buffer);
    ru5_at<std::uint32_t>(control, sim::pru::inbox::kSize).store(kRu5BufferWords);
    // Address and size are in place before the ready flag goes up, and the flag is up before the
    // model starts.
    ru5_at<std::uint8_t>(control, sim::pru::inbox::kReady).store(1);
    machine.startFirmware(model, {&machine, kRu5Subsystem, 0});
  }
  void TearDown() override { machine.stopFirmware(model); }

  void input(const char* name, double volts) {
    machine.analog().setSource(name, std::make_shared<sim::ConstantSource>(volts));
  }
  std::uint16_t head() { return ru5_at<std::uint16_t>(control, sim::pru::inbox::kHead).load(); }
  std::uint32_t period() { return ru5_at<std::uint32_t>(block, 4).load(); }
  // A packet is three words: the over-range flags, then one table entry per input. The index does
  // not wrap, so use it only for packets that fit in the buffer's 8192 words counted from its
  // start.
  std::uint32_t packetWord(std::uint32_t packet, std::uint32_t word) {
    std::uint32_t value;
    std::memcpy(&value, machine.memory().host(kRu5Buffer + 4 * (packet * 3 + word), 4), 4);
    return value;
  }
  // Each channel takes 12 bytes of the block, with the table address at 8 and the latest code at
  // 12. Channel 1 therefore has them at 20 and 24.
  std::int32_t code(unsigned channel) { return ru5_at<std::int32_t>(block, 12 + 12 * channel).load(); }
  // A fixed-point table of 2^16 entries whose entry of code c is 3c + 1.
  void handOutTable(unsigned channel) {
    int error = 0;
    auto* table = static_cast<std::int32_t*>(machine.memory().allocContiguous(65536 * 4, error));
    ASSERT_NE(table, nullptr);
    for (std::int32_t c = 0; c < 65536; ++c) table[c] = 3 * c + 1;
    std::uint64_t physical = 0;
    ASSERT_TRUE(machine.memory().physicalAddress(table, physical, error));
    // The model takes a 32-bit physical address, not the host pointer, and gets it only once the
    // table is filled.
    ru5_at<std::uint32_t>(block, 8 + 12 * channel).store(static_cast<std::uint32_t>(physical));
  }
  sim::SI5351Chip& attachClock() {
    auto chip = std::make_shared<sim::SI5351Chip>();
    machine.addI2CBus("/dev/i2c2").attach(0x60, chip);
    return *chip;
  }
};

TEST_F(Ru5Firmware, WithoutAClockGeneratorItConvertsAtTheConfiguredRate) {
  machine.advance(10);
  EXPECT_EQ(model->packetCount(), 1500u);
  // The head counts words, not packets.
  EXPECT_EQ(head(), 1500u * 3u);
  EXPECT_EQ(period(), 1333u);  // 6.667 us in 5 ns cycles
}

TEST_F(Ru5Firmware, FollowsTheClockGeneratorsOutput) {
  sim::SI5351Chip& chip = attachClock();
  // (0x5100 + 512) / 128 is the divider 166, and 0x40 in the R0 field divides by a further 16.
  ru5_program_clock(chip, 0x5100, 0x40);  // "150000": 400 MHz / (166 x 16)
  EXPECT_NEAR(model->conversionFrequency(), 150602.4, 0.1);
  machine.advance(10);
  EXPECT_EQ(model->packetCount(), 1506u);
  EXPECT_EQ(period(), 1328u);

  ru5_program_clock(chip, 0x3C80, 0x70);  // "25000"
  // (0x3C80 + 512) / 128 is 125 and R0 divides by 128, giving 25000 Hz. That is 250 packets in 10
  // ms and 8000 cycles of 5 ns.
  machine.advance(10);
  EXPECT_EQ(model->packetCount(), 1506u + 250u);
  EXPECT_EQ(period(), 8000u);

  // A disabled output stops the conversions and the measured period.
  chip.set(3, 0x01);
  machine.advance(5);
  EXPECT_EQ(model->packetCount(), 1756u);
  EXPECT_EQ(period(), 0u);
}

TEST_F(Ru5Firmware, CodesTablesAndOverRangeFlags) {
  handOutTable(0);
  handOutTable(1);
  input("ru5/probe", 6.0);
  input("ru5/in2", -3.0);
  machine.advance(1);
  // A code is volts / 12 x 32768, so 6 V gives 16384 and -3 V gives -8192.
  EXPECT_EQ(code(0), 16384);
  EXPECT_EQ(code(1), -8192);
  EXPECT_EQ(packetWord(0, 0), 0u);
  EXPECT_EQ(static_cast<std::int32_t>(packetWord(0, 1)), 3 * 16384 + 1);
  // Tables are indexed by the unsigned pattern, so code -8192 reads entry 57344, in the upper
  // half.
  EXPECT_EQ(static_cast<std::int32_t>(packetWord(0, 2)), 3 * (65536 - 8192) + 1);  // the code's 16-bit pattern

  struct Case {
    double probe, second;
    std::uint32_t flags;
    std::int32_t code_1, code_2;
  };
  // Beyond 12 V the code is clamped and the input's flag set, bit 16 for the first input and bit
  // 17 for the second. 11.9 V is 32494.9 and gives 32494, and -11.9 V gives -32494, so fractions
  // are cut toward zero.
  const Case cases[] = {
      {12.5, 0.0, 1u << 16, 32767, 0},
      {0.0, -13.0, 1u << 17, 0, -32768},
      {-20.0, 40.0, (1u << 16) | (1u << 17), -32768, 32767},
      {11.9, -11.9, 0u, 32494, -32494},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe);
    input("ru5/probe", c.probe);
    input("ru5/in2", c.second);
    // The count is also the index of the next packet, the first one converted with the new
    // voltages.
    const std::uint32_t before = model->packetCount();
    machine.advance(1);
    EXPECT_EQ(packetWord(before, 0), c.flags);
    EXPECT_EQ(code(0), c.code_1);
    EXPECT_EQ(code(1), c.code_2);
  }
}

TEST_F(Ru5Firmware, TheFieldAmplifierFollowsLine18WithItsGainError) {
  sim::GpioBank& bank = *machine.memory().model<sim::GpioBank>("gpio1");
  input("ru5/probe", 0.5);
  input("ru5/in2", 0.5);
  struct Case {
    bool line;
    unsigned gain;
    double error;
    std::int32_t code;
  };
  const Case cases[] = {
      {false, 1, 0.0, 1365},   // 0.5 V
      {true, 10, 0.0, 13653},  // 5 V
      {true, 10, 0.01, 13789},  // 5.05 V
      {false, 1, -0.02, 1338},  // 0.49 V
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gain);
    // The error is relative and belongs to one gain: 0.5 V x 10 x 1.01 is 5.05 V, code 13789. The
    // line's level, set next, decides which gain is in use.
    model->setGainError(c.gain, c.error);
    bank.setInput(18, c.line);
    machine.advance(1);
    EXPECT_EQ(code(0), c.code);
    EXPECT_EQ(code(1), 1365) << "the second input has no amplifier";
  }
}

TEST_F(Ru5Firmware, NotReadyWritesNothingAndTheTablelessEntryIsZero) {
  input("ru5/probe", 1.0);
  machine.advance(1);
  // The 1 V input has a nonzero code, so this zero shows the missing table and not a zero input.
  EXPECT_EQ(packetWord(0, 1), 0u) << "no table handed out yet";
  ru5_at<std::uint8_t>(control, sim::pru::inbox::kReady).store(0);
  const std::uint16_t at = head();
  machine.advance(3);
  EXPECT_EQ(head(), at);
  // One millisecond at 150 kHz filled packets 0 to 149, so packet 150 is the first that a
  // conversion would have written after ready was cleared.
  EXPECT_EQ(packetWord(150, 0), 0u);
  EXPECT_EQ(packetWord(150, 1), 0u);
}

TEST_F(Ru5Firmware, ServesTheMonitorOutput) {
  // The output code goes in before the request byte at 272 is set. The model clears that byte once
  // it has served the request and leaves a copy of the code at 276 + 8.
  ru5_at<std::uint32_t>(shared, 276 + 4).store(static_cast<std::uint16_t>(-16384));
  ru5_at<std::uint8_t>(shared, 272).store(1);
  machine.advance(1);
  EXPECT_EQ(ru5_at<std::uint8_t>(shared, 272).load(), 0u);
  EXPECT_EQ(ru5_at<std::uint32_t>(shared, 276 + 8).load() & 0xFFFFu, static_cast<std::uint16_t>(-16384));
  // The output spans 10 V either way, unlike the inputs: -16384 / 32768 x 10 is -5 V.
  EXPECT_NEAR(machine.analog().input("ru5/out1"), -5.0, 0.001);
}

}  // namespace
