/*
 * Runs a simulated converter firmware and checks its rate, codes, packets, spike count and DAC
 * service through shared RAM. A packet is a status word followed by one word for each active
 * channel, so its length changes with the active count. The fixture writes the inbox, active
 * count, threshold and sources before it starts the model; what a test writes later shows from the
 * next advance on. The configuration test at the end builds its own machine, because with the
 * fixture's threshold set the file's rate would not be used.
 */
#include "sim/Zek5Firmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/SignalSources.h"

namespace {

constexpr std::uint64_t kZek5Subsystem = 0x4A300000;
constexpr std::uint64_t kBuffer = 0x40300000;
constexpr std::uint32_t kBufferWords = 0x2000;

// The offset has to suit the alignment of T, and T the width of the field: the ready byte, the
// 16-bit head and the 32-bit codes are each read with their own type.
template <typename T>
std::atomic_ref<T> zek5_at(std::uint8_t* base, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset));
}

struct Zek5Firmware : ::testing::Test {
  sim::Machine machine{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  std::uint8_t* shared = machine.memory().host(kZek5Subsystem + sim::pru::kSharedRamOffset, 0x3000);
  std::uint8_t* block = shared + sim::zek5::kBlock;
  std::uint8_t* control = shared + sim::pru::kInboxControl;
  std::shared_ptr<sim::Zek5Firmware> model =
      std::static_pointer_cast<sim::Zek5Firmware>(sim::FirmwareRegistry::make("zek5_pru1"));

  void SetUp() override {
    ASSERT_NE(model, nullptr);
    zek5_at<std::uint32_t>(control, sim::pru::inbox::kAddress).store(kBuffer);
    zek5_at<std::uint32_t>(control, sim::pru::inbox::kSize).store(kBufferWords);
    zek5_at<std::uint8_t>(control, sim::pru::inbox::kReady).store(1);
    zek5_at<std::uint8_t>(block, sim::zek5::kActiveCount).store(8);
    zek5_at<std::uint32_t>(block, sim::zek5::kThreshold).store(3000);
    // Inputs 1 to 8 get -3 V to +4 V, a different voltage each, so a mix-up of channels shows in
    // the codes.
    for (int i = 0; i < 8; ++i)
      machine.analog().setSource("zek5/in" + std::to_string(i + 1), std::make_shared<sim::ConstantSource>(i - 3.0));
    machine.startFirmware(model, {&machine, kZek5Subsystem, 1});
  }
  void TearDown() override { machine.stopFirmware(model); }

  std::uint16_t head() { return zek5_at<std::uint16_t>(control, sim::pru::inbox::kHead).load(); }
  // packet_words is the active count plus one. The offset holds only if the packets before this
  // one had the same length, and it does not wrap at the end of the ring.
  std::uint32_t packetWord(std::uint32_t packet_words, std::uint32_t packet, std::uint32_t word) {
    std::uint32_t value;
    std::memcpy(&value, machine.memory().host(kBuffer + 4 * (packet * packet_words + word), 4), 4);
    return value;
  }
  // channel counts from 0. The code is the second word of its entry; the first takes the physical
  // address of the table.
  std::int32_t code(unsigned channel) {
    return zek5_at<std::int32_t>(block, sim::zek5::kEntries + sim::zek5::kEntrySize * channel + 4).load();
  }
  // A fixed-point table of 2^16 entries whose entry of code c is 7 x c + 1.
  std::uint32_t makeTable() {
    // This helper returns a value, so it uses the EXPECT macros: the ASSERT ones compile only in a
    // void function.
    int error = 0;
    auto* table = static_cast<std::uint32_t*>(machine.memory().allocContiguous(65536 * 4, error));
    EXPECT_NE(table, nullptr);
    for (std::uint32_t c = 0; c < 65536; ++c) table[c] = 7 * c + 1;
    std::uint64_t physical = 0;
    EXPECT_TRUE(machine.memory().physicalAddress(table, physical, error));
    return static_cast<std::uint32_t>(physical);
  }
};

TEST_F(Zek5Firmware, ThresholdGivesTheRateAndThePeriodWord) {
  machine.advance(1);
  EXPECT_EQ(model->packetCount(), 100u);  // one conversion every 10 us
  // 2000 cycles of 5 ns are 10 us. A threshold of 3000 stands for the same time, 300 to the
  // microsecond, so 6000 gives 20 us and 4000 cycles.
  EXPECT_EQ(zek5_at<std::uint32_t>(block, sim::zek5::kPeriod).load(), 2000u);
  EXPECT_EQ(head(), 100u * 9u);
  zek5_at<std::uint32_t>(block, sim::zek5::kThreshold).store(6000);  // 20 us
  // Two milliseconds at 20 us add 100 conversions to the first 100.
  machine.advance(2);
  EXPECT_EQ(model->packetCount(), 200u);
  EXPECT_EQ(zek5_at<std::uint32_t>(block, sim::zek5::kPeriod).load(), 4000u);
}

TEST_F(Zek5Firmware, CodesOverRangeAndPacketsOfTheActiveCount) {
  zek5_at<std::uint8_t>(block, sim::zek5::kActiveCount).store(3);
  machine.analog().setSource("zek5/in2", std::make_shared<sim::ConstantSource>(13.0));
  machine.advance(1);
  EXPECT_EQ(head(), 100u * 4u);
  EXPECT_EQ(code(0), -8192);  // -3 V of +-12 V
  EXPECT_EQ(code(1), 32767);  // clipped
  // -1 V of 12 V is -2730.67, rounded to the nearest code.
  EXPECT_EQ(code(2), -2731);
  EXPECT_EQ(code(3), 0);  // not converted
  // The over-range bit is 16 plus the channel counted from 0, so input 2 sets bit 17.
  EXPECT_EQ(packetWord(4, 0, 0), 1u << 17);
  EXPECT_EQ(packetWord(4, 0, 1), 0u);  // no table handed out: 0
  const std::uint32_t table = makeTable();
  zek5_at<std::uint32_t>(block, sim::zek5::kEntries).store(table);
  machine.advance(1);
  // The low 16 bits of the code are the index: -8192 becomes 57344, whose entry is 7 x 57344 + 1 =
  // 401409. Packet 150 falls in the second millisecond, after the table was handed out.
  EXPECT_EQ(packetWord(4, 150, 1), 7u * (std::uint32_t(-8192) & 0xFFFF) + 1);
  EXPECT_EQ(packetWord(4, 150, 2), 0u);
}

TEST_F(Zek5Firmware, SpikesAndReady) {
  // 2000 spikes per second make 20 in the 10 ms that follow.
  model->setSpikeRate(2000);
  machine.advance(10);
  EXPECT_EQ(zek5_at<std::uint32_t>(block, sim::zek5::kSpikes).load(), 20u);
  zek5_at<std::uint8_t>(control, sim::pru::inbox::kReady).store(0);
  const std::uint16_t before = head();
  machine.advance(5);
  EXPECT_EQ(head(), before);
}

TEST_F(Zek5Firmware, TheDacServiceRunsWithTheConversions) {
  std::uint8_t* dac = shared + sim::zek5::kDacBlocks;
  zek5_at<std::uint32_t>(dac + 16, 0).store(1);    // channel 2: slew on,
  zek5_at<std::uint32_t>(dac + 16, 12).store(100);  // 100 codes per conversion
  zek5_at<std::uint32_t>(dac + 16, 4).store(30000);
  zek5_at<std::uint32_t>(dac, 4).store(16384);  // channel 1 at once
  zek5_at<std::uint8_t>(shared, sim::zek5::kDacUpdate).store(1);
  machine.advance(1);  // 100 conversions
  EXPECT_EQ(zek5_at<std::uint8_t>(shared, sim::zek5::kDacUpdate).load(), 0) << "consumed";
  EXPECT_EQ(zek5_at<std::uint32_t>(dac, 8).load() & 0xFFFF, 16384u);
  EXPECT_EQ(zek5_at<std::uint32_t>(dac + 16, 8).load() & 0xFFFF, 10000u);
  EXPECT_NEAR(machine.analog().input("zek5/out1"), 16384 * 10.0 / 32767, 1e-9);
  // The update byte is not set again: the slew goes on by itself towards the code taken before and
  // stops there.
  machine.advance(2);  // 300 conversions: 30000 codes reached
  EXPECT_EQ(zek5_at<std::uint32_t>(dac + 16, 8).load() & 0xFFFF, 30000u);
  // An input wired to an output reads the output's voltage.
  machine.analog().wire("zek5/in1", "zek5/out1");
  machine.advance(1);
  // 16384 x 10 / 32767 is 5.00015 V, and that of 12 V is 13653.7. The wire has taken the place of
  // the constant -3 V.
  EXPECT_NEAR(code(0), 13654, 1) << "5.0 V of +-12 V";
}

TEST(Zek5FirmwareConfig, RateAndRangeOfTheMachineFile) {
  sim::Machine machine(
      sim::MachineConfig::parse(R"({"zek5": {"conversion_frequency": 50000, "input_range": 6}})", nullptr));
  std::uint8_t* shared = machine.memory().host(kZek5Subsystem + sim::pru::kSharedRamOffset, 0x3000);
  std::uint8_t* block = shared + sim::zek5::kBlock;
  zek5_at<std::uint8_t>(block, sim::zek5::kActiveCount).store(1);
  machine.analog().setSource("zek5/in1", std::make_shared<sim::ConstantSource>(3.0));
  auto model = std::static_pointer_cast<sim::Zek5Firmware>(sim::FirmwareRegistry::make("zek5_pru1"));
  machine.startFirmware(model, {&machine, kZek5Subsystem, 1});
  machine.advance(1);
  // This test sets up no inbox, so the count has to rise without one.
  EXPECT_EQ(model->packetCount(), 50u);  // no threshold yet: the file's rate
  // 3 V is half of the file's 6 V range, hence half of 32768.
  EXPECT_EQ(zek5_at<std::int32_t>(block, sim::zek5::kEntries + 4).load(), 16384);
  // There is no fixture here to stop the model, so it is done before machine goes out of scope.
  machine.stopFirmware(model);
}

}  // namespace
