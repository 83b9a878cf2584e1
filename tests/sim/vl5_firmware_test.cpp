/*
 * Runs the simulated firmware model on a machine configured for 20000 conversions per second and
 * checks what it leaves in shared RAM and in the packet ring. The fixture fills in the inbox words
 * before it starts the firmware; a test then sets sources, pins or tables, advances the machine
 * and reads codes, head and packets back. One advance step is a millisecond and brings 20 packets
 * of nine words: a status word and eight channel values.
 */
#include "sim/Vl5Firmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/SignalSources.h"

namespace {

constexpr std::uint64_t kVl5Subsystem = 0x4A300000;
constexpr std::uint64_t kVl5Buffer = 0x40300000;
constexpr std::uint32_t kVl5BufferWords = 0x2000;

// base + offset has to be aligned for T, as std::atomic_ref requires. The reference works on the
// simulated memory itself, not on a copy.
template <typename T>
std::atomic_ref<T> vl5_at(std::uint8_t* base, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset));
}

// The members are initialised in the order of their declaration and build on each other: shared
// comes out of machine's memory, block and control out of shared. machine has to stay first.
struct Vl5Firmware : ::testing::Test {
  sim::Machine machine{
      sim::MachineConfig::parse(R"({"vl5": {"conversion_frequency": 20000}})", nullptr)};
  std::uint8_t* shared = machine.memory().host(kVl5Subsystem + sim::pru::kSharedRamOffset, 0x3000);
  std::uint8_t* block = shared + sim::vl5::kBlock;
  std::uint8_t* control = shared + sim::pru::kInboxControl;
  sim::GpioBank& bank = *machine.memory().model<sim::GpioBank>("gpio1");
  std::shared_ptr<sim::Vl5Firmware> model =
      std::static_pointer_cast<sim::Vl5Firmware>(sim::FirmwareRegistry::make("vl5_pru0"));

  void SetUp() override {
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(sim::FirmwareRegistry::make("vl5_pru1"), nullptr);
    vl5_at<std::uint32_t>(control, sim::pru::inbox::kAddress).store(kVl5Buffer);
    vl5_at<std::uint32_t>(control, sim::pru::inbox::kSize).store(kVl5BufferWords);
    vl5_at<std::uint8_t>(control, sim::pru::inbox::kReady).store(1);
    machine.startFirmware(model, {&machine, kVl5Subsystem, 0});
  }
  // Stops the model while the machine and its memory still exist; the members are destroyed after
  // TearDown.
  void TearDown() override { machine.stopFirmware(model); }

  void input(unsigned n, double volts) {
    machine.analog().setSource("vl5/in" + std::to_string(n), std::make_shared<sim::ConstantSource>(volts));
  }
  std::uint16_t head() { return vl5_at<std::uint16_t>(control, sim::pru::inbox::kHead).load(); }
  // No wrap is applied: the 8192 words of the ring hold 910 whole packets, and the tests read none
  // beyond the fortieth.
  std::uint32_t packetWord(std::uint32_t packet, std::uint32_t word) {
    std::uint32_t value;
    std::memcpy(&value, machine.memory().host(kVl5Buffer + 4 * (packet * 9 + word), 4), 4);
    return value;
  }
  std::int32_t code(unsigned channel) { return vl5_at<std::int32_t>(block, 8 + 12 * channel).load(); }
  // A float table of 2^16 entries whose entry of code c is c / 4.
  void handOutTable(unsigned channel) {
    // channel counts from 0, while input() counts from 1. A failed ASSERT leaves this helper but
    // not the test that called it.
    int error = 0;
    auto* table = static_cast<float*>(machine.memory().allocContiguous(65536 * 4, error));
    ASSERT_NE(table, nullptr);
    for (std::uint32_t c = 0; c < 65536; ++c) table[c] = static_cast<float>(c) / 4.0f;
    // The channel's table word takes a 32-bit physical address, not the host pointer through which
    // the table was filled.
    std::uint64_t physical = 0;
    ASSERT_TRUE(machine.memory().physicalAddress(table, physical, error));
    vl5_at<std::uint32_t>(block, 4 + 12 * channel).store(static_cast<std::uint32_t>(physical));
  }
  static float asFloat(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
};

TEST_F(Vl5Firmware, PeriodWordAndPacketsFollowTheConfiguredRate) {
  machine.advance(1);
  EXPECT_EQ(model->packetCount(), 20u);
  EXPECT_EQ(vl5_at<std::uint32_t>(block, 0).load(), 10000u);  // 50 us in 5 ns cycles
  EXPECT_EQ(head(), 20u * 9u);
}

TEST_F(Vl5Firmware, RangeLineSetsTheCodesAndTablesConvertThem) {
  handOutTable(0);
  input(1, 2.5);
  bank.setInput(6, true);  // the range pin high: +-10 V
  machine.advance(1);
  // 2.5 V of 10 V is a quarter of 32768; with the pin low it is half of 5 V, so 16384.
  EXPECT_EQ(code(0), 8192);
  EXPECT_EQ(asFloat(packetWord(0, 1)), 8192.0f / 4.0f);
  EXPECT_EQ(packetWord(0, 2), 0u);  // channel 2 has no table yet

  bank.setInput(6, false);  // +-5 V
  machine.advance(1);
  EXPECT_EQ(code(0), 16384);
}

TEST_F(Vl5Firmware, InputsBeyondTheRangeSetTheirStatusBits) {
  input(1, 11.0);
  // -6 V lies inside +-10 V but outside +-5 V, so channel 8 gets its bit, 16 + 7 = 23, after the
  // pin goes low. Packet 20 is the first of the second tick.
  input(8, -6.0);
  bank.setInput(6, true);
  machine.advance(1);
  EXPECT_EQ(packetWord(0, 0), 1u << 16);
  EXPECT_EQ(code(0), 32767);
  bank.setInput(6, false);
  machine.advance(1);
  EXPECT_EQ(packetWord(20, 0), (1u << 16) | (1u << 23));
  EXPECT_EQ(code(7), -32768);
}

// Each conversion takes its input at its own time: a ramp of 1000 V/s moves
// 50 mV from one conversion to the next at 20 kHz, inside a tick as across
// ticks, instead of standing still for a millisecond.
TEST_F(Vl5Firmware, EachConversionSamplesTheInputAtItsOwnTime) {
  handOutTable(0);
  machine.analog().setSource("vl5/in1", std::make_shared<sim::RampSource>(0.0, 1000.0));
  machine.advance(2);
  ASSERT_EQ(model->packetCount(), 40u);
  // +-5 V: 32768 codes per 5 V, the table's entry a quarter of the code.
  const double per_conversion = 0.05 * 32768.0 / 5.0 / 4.0;
  // Packet p is sampled p + 1 periods after the start, so the first expects 81.92 and not 0. The
  // last one, at 2 V, is still within the range.
  for (std::uint32_t p = 0; p < 40; ++p) {
    const double expected = (p + 1) * per_conversion;
    EXPECT_NEAR(asFloat(packetWord(p, 1)), expected, 0.5) << p;
  }
}

TEST_F(Vl5Firmware, NotReadyWritesNoPacket) {
  vl5_at<std::uint8_t>(control, sim::pru::inbox::kReady).store(0);
  machine.advance(3);
  EXPECT_EQ(head(), 0u);
  EXPECT_EQ(packetWord(0, 0), 0u);
}

TEST_F(Vl5Firmware, ServesTheProductsDac) {
  // Channel 1's block at 432: a code and the update byte.
  vl5_at<std::uint32_t>(shared, 432 + 4).store(40000);
  // Stored after the code it announces. The model clears the byte when it takes the code.
  vl5_at<std::uint8_t>(shared, 428).store(1);
  machine.advance(1);
  EXPECT_EQ(vl5_at<std::uint8_t>(shared, 428).load(), 0u);
  EXPECT_EQ(vl5_at<std::uint32_t>(shared, 432 + 8).load() & 0xFFFFu, 40000u);
}

}  // namespace
