// The NZ5 front end's firmware stand-in against the block's offsets: the
// fixed conversion rate and its period word, codes of the transimpedance
// model on the range the select lines give, table entries in the front
// end's own inbox (control block at byte 36 of the block), and nothing
// written while that inbox is not ready.

#include "sim/Nz5Firmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "pru/SharedWord.h"
#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "sim/SignalSources.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/SimulatedBoard.h"

namespace {

using sim::Nz5Firmware;

// Checks the front end's firmware on a simulated board by comparing shared RAM and the packet ring
// with values worked out by hand. The fixture sets up the ring, its control block and a 3 uA
// input; a test picks a range, optionally hands out a table, starts the firmware and advances
// simulated time. No timer is programmed, because the conversion rate is the firmware's own. Input
// and range may change while it runs, and the next advance shows their effect.
constexpr std::uint64_t kNz5Pruss = 0x4A300000;
constexpr std::uint64_t kNz5BlockAddress = kNz5Pruss + sim::pru::kSharedRamOffset + sim::nz5::kBlock;
// The control block lies inside the front end's block, so its address builds on kNz5BlockAddress
// and moves with it.
constexpr std::uint64_t kNz5Control = kNz5BlockAddress + sim::nz5::kInboxControl;
constexpr std::uint64_t kNz5Gpio0 = 0x44E07000, kNz5Gpio1 = 0x4804C000;
constexpr std::uint32_t kNz5TestRingWords = 4000;

class Nz5FirmwareTest : public ::testing::Test {
 protected:
  // The ring is fully described before ready is set. The 3 uA input is a default that a test can
  // replace through setCurrent().
  void SetUp() override {
    ring = static_cast<std::uint32_t*>(mio::alloc_contiguous(kNz5TestRingWords * 4, ring_physical));
    ASSERT_NE(ring, nullptr);
    control(sim::pru::inbox::kAddress).store(static_cast<std::uint32_t>(ring_physical));
    control(sim::pru::inbox::kSize).store(kNz5TestRingWords);
    setReady(true);
    setCurrent(3e-6);
  }
  void TearDown() override {
    if (firmware) board->stopFirmware(firmware);
  }

  std::atomic_ref<std::uint32_t> control(std::uint32_t offset) {
    return ::pru::shared_word<std::uint32_t>(board->memory().host(kNz5Control + offset, 4), 0);
  }
  void setReady(bool ready) { *board->memory().host(kNz5Control + sim::pru::inbox::kReady) = ready; }
  std::uint16_t head() {
    return *reinterpret_cast<std::uint16_t*>(board->memory().host(kNz5Control + sim::pru::inbox::kHead, 2));
  }
  std::uint32_t word(std::uint32_t offset) {
    return ::pru::shared_word<std::uint32_t>(board->memory().host(kNz5BlockAddress + offset, 4), 0).load();
  }
  void setCurrent(double amperes) {
    board->analog().setSource(sim::nz5::kInput, std::make_shared<sim::ConstantSource>(amperes));
  }
  // Drives gpio0 lines 27 and 11 and gpio1 line 17 as outputs with the index's bits.
  void setRange(unsigned index) {
    const std::pair<std::uint64_t, unsigned> lines[3] = {{kNz5Gpio0, 27}, {kNz5Gpio0, 11}, {kNz5Gpio1, 17}};
    for (unsigned bit = 0; bit < 3; ++bit) {
      mio::Address regs = 0;
      ASSERT_TRUE(mio::map(0x1000, lines[bit].first, regs));
      const std::uint32_t mask = 1u << lines[bit].second;
      reg::write32(regs + 0x134, reg::read32(regs + 0x134) & ~mask);
      reg::write32(regs + ((index >> bit) & 1 ? 0x194 : 0x190), mask);
    }
  }
  // A fixed-point table whose entry of code c is 3 x c - 5, handed out at 0.
  void handOutTable() {
    std::uint64_t physical = 0;
    auto* table = static_cast<std::uint32_t*>(mio::alloc_contiguous(65536 * 4, physical));
    ASSERT_NE(table, nullptr);
    // The entries differ from code to code and none is 0, so a ring word tells which code was
    // looked up.
    for (std::uint32_t c = 0; c < 65536; ++c) table[c] = 3 * c - 5;
    board->memory().write32(kNz5BlockAddress + sim::nz5::kTable, static_cast<std::uint32_t>(physical));
  }
  void startFirmware() {
    firmware = std::static_pointer_cast<Nz5Firmware>(sim::FirmwareRegistry::make("nz5_pru0"));
    ASSERT_NE(firmware, nullptr);
    board->startFirmware(firmware, {&board.machine(), kNz5Pruss, 0});
  }

  // Declared first, so the board is built before the other members and destroyed after them.
  test::SimulatedBoard board;
  std::uint32_t* ring = nullptr;
  std::uint64_t ring_physical = 0;
  std::shared_ptr<Nz5Firmware> firmware;
};

TEST(Nz5Amplifier, EachRangesFullScaleCurrentGivesTheReference) {
  const sim::TransimpedanceAmplifier tia = sim::nz5::amplifier();
  const double full_scale[8] = {100e-9, 100e-9, 1e-6, 1e-6, 10e-6, 100e-6, 1e-3, 10e-3};
  // Full scale times feedback is 10 V, for example 10 uA on 1 MOhm in range 4. A quarter of it
  // with the sign reversed gives +2.5 V, and three times full scale must stay at -10 V.
  for (unsigned range = 0; range < 8; ++range) {
    EXPECT_NEAR(tia.output(full_scale[range], range), -10.0, 1e-9) << range;
    EXPECT_NEAR(tia.output(-full_scale[range] / 4, range), 2.5, 1e-9) << range;
    EXPECT_NEAR(tia.output(3 * full_scale[range], range), -10.0, 1e-9) << range;
  }
}

TEST_F(Nz5FirmwareTest, TenMillisecondsGiveTwoThousandPacketsAndThePeriodWord) {
  setRange(4);
  handOutTable();
  startFirmware();
  board->advance(10);
  // 2000 conversions in 10 ms are 200 kHz, or 5 us each; in steps of 5 ns that makes the period
  // word 1000.
  EXPECT_EQ(firmware->conversionCount(), 2000u);
  EXPECT_EQ(head(), 2000);
  EXPECT_EQ(word(sim::nz5::kPeriod), 1000u);
  // 3 uA on 1 MOhm: -3 V of 10 V on 32767 codes, two's complement in 16 bits.
  const std::uint32_t code = 65536 - 9830;
  // All 32 bits are compared, so the upper half must be 0: the word is 0x0000D99A, not the
  // sign-extended 0xFFFFD99A.
  EXPECT_EQ(word(sim::nz5::kCode), code);
  for (std::uint16_t i = 0; i < head(); ++i) ASSERT_EQ(ring[i], 3 * code - 5) << i;
}

TEST_F(Nz5FirmwareTest, TheCodeFollowsTheInputAndTheRange) {
  setRange(4);
  startFirmware();
  board->advance(1);
  EXPECT_EQ(ring[0], 0u) << "no table handed out";
  struct Step {
    double amperes;
    unsigned range;
    std::uint32_t code;
  } steps[] = {{-3e-6, 4, 9830}, {20e-6, 4, 65536 - 32767}, {20e-6, 7, 65536 - 66}, {40e-9, 0, 65536 - 13107},
               {0.0, 2, 0}};
  // Expected codes are volts / 10 x 32767, rounded: 40 nA on 100 MOhm is -4 V, or -13106.8, hence
  // -13107. 20 uA saturates on 1 MOhm but gives only -20 mV on the 1 kOhm of range 7. The advance
  // lets the firmware convert with the new settings before the code is read.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.amperes);
    setCurrent(s.amperes);
    setRange(s.range);
    board->advance(1);
    EXPECT_EQ(word(sim::nz5::kCode), s.code);
  }
}

TEST_F(Nz5FirmwareTest, NotReadyWritesNothing) {
  setRange(4);
  handOutTable();
  setReady(false);
  startFirmware();
  board->advance(5);
  EXPECT_EQ(head(), 0);
  // This relies on the table handed out above: a packet written by mistake would carry a nonzero
  // entry.
  for (std::uint32_t i = 0; i < 100; ++i) ASSERT_EQ(ring[i], 0u) << i;
  EXPECT_EQ(firmware->conversionCount(), 1000u) << "the converter runs on";
  setReady(true);
  board->advance(1);
  // One millisecond's worth of packets; the 1000 conversions made while not ready are dropped, not
  // delivered late.
  EXPECT_EQ(head(), 200);
}

TEST(Nz5FirmwareRegistry, PruZeroRunsTheFrontEndBesideTheZek6Model) {
  // The dynamic cast gives null both for an unknown name and for firmware of another type, so one
  // check covers both.
  EXPECT_NE(std::dynamic_pointer_cast<Nz5Firmware>(sim::FirmwareRegistry::make("nz5_pru0")), nullptr);
  EXPECT_NE(sim::FirmwareRegistry::make("zek6_pru1"), nullptr);
}

}  // namespace
