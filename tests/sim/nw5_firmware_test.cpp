// The NW5 board's firmware stand-in against the block's offsets: the
// transimpedance model on the range the three range lines select, codes and
// table entries, the period word that follows the conversion timer, and
// packets only while the inbox is ready.

#include "sim/FiberRing.h"
#include "sim/Nw5Firmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

#include "sim/DmTimer.h"
#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/SimulatedBoard.h"

namespace {

using sim::Nw5Firmware;

// Runs the converter firmware inside a simulated board and checks what it leaves in shared RAM.
// The fixture allocates a packet ring and describes it in the inbox control block; a test then
// programs timer and range lines through mapped registers, sets the input current and, where
// packets must carry values, hands out a table. Conversions need startFirmware() and then
// board->advance(), which moves simulated time in milliseconds. The first case exercises the
// amplifier model alone, without a board.
constexpr std::uint64_t kNw5Pruss = 0x4A300000;
constexpr std::uint64_t kNw5Shared = kNw5Pruss + sim::pru::kSharedRamOffset;
constexpr std::uint64_t kNw5Block = kNw5Shared + sim::nw5::kBlock;
constexpr std::uint64_t kNw5Gpio1 = 0x4804C000;
// The longest run here makes 1500 packets, so head does not wrap and serves both as a packet count
// and as an index into ring.
constexpr std::uint32_t kNw5RingWords = 4000;

class Nw5FirmwareTest : public ::testing::Test {
 protected:
  // Ready goes up last, once address and size are in place. The address field has 32 bits, so the
  // ring must lie below 4 GiB.
  void SetUp() override {
    ring = static_cast<std::uint32_t*>(mio::alloc_contiguous(kNw5RingWords * 4, ring_physical));
    ASSERT_NE(ring, nullptr);
    control(sim::pru::inbox::kAddress).store(static_cast<std::uint32_t>(ring_physical));
    control(sim::pru::inbox::kSize).store(kNw5RingWords);
    setReady(true);
  }
  // firmware stays null in a test that only moves the range lines, hence the check.
  void TearDown() override {
    if (firmware) board->stopFirmware(firmware);
  }

  // Refers to the simulated shared RAM itself, not to a copy, so a store() changes what the
  // firmware reads. The byte offset must be a multiple of 4.
  std::atomic_ref<std::uint32_t> control(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(
        *reinterpret_cast<std::uint32_t*>(board->memory().host(kNw5Shared + sim::pru::kInboxControl + offset, 4)));
  }
  void setReady(bool ready) { *board->memory().host(kNw5Shared + sim::pru::kInboxControl + sim::pru::inbox::kReady) = ready; }
  std::uint16_t head() {
    return *reinterpret_cast<std::uint16_t*>(
        board->memory().host(kNw5Shared + sim::pru::kInboxControl + sim::pru::inbox::kHead, 2));
  }
  std::uint32_t word(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(board->memory().host(kNw5Block + offset, 4)))
        .load();
  }
  std::uint16_t code() {
    return std::atomic_ref<std::uint16_t>(
               *reinterpret_cast<std::uint16_t*>(board->memory().host(kNw5Block + sim::nw5::kCode, 2)))
        .load();
  }

  // The conversion timer as the product programs a square wave: toggling on
  // overflow, half a period between reloads (24 MHz functional clock).
  void setTimer(double hz) {
    mio::Address regs = 0;
    ASSERT_TRUE(mio::map(0x1000, 0x48044000, regs));
    // 100 kHz gives 24e6 / 100000 / 2 = 120 ticks. The cast drops a fraction, which makes the
    // frequency slightly higher than asked.
    const auto half_period = static_cast<std::uint32_t>(24e6 / hz / 2);
    reg::write32(regs + sim::DmTimer::TCLR, 0);
    // The counter runs up to its overflow, so the load value is the negated tick count: 0xFFFFFF88
    // for 120.
    reg::write32(regs + sim::DmTimer::TLDR, 0u - half_period);
    // Writing the trigger register loads the counter at once; otherwise the first half period
    // would start from the old count.
    reg::write32(regs + sim::DmTimer::TTGR, 1);
    reg::write32(regs + sim::DmTimer::TCLR, sim::DmTimer::ST | sim::DmTimer::AR | (1u << 10) | sim::DmTimer::PT);
  }

  // Drives gpio1 lines 1, 0 and 29 as outputs with the index's bits.
  void setRange(unsigned index) {
    const unsigned lines[3] = {1, 0, 29};
    mio::Address regs = 0;
    ASSERT_TRUE(mio::map(0x1000, kNw5Gpio1, regs));
    for (unsigned bit = 0; bit < 3; ++bit) {
      const std::uint32_t mask = 1u << lines[bit];
      // A 0 bit at 0x134 makes the line an output; the read keeps the directions of the bank's
      // other lines.
      reg::write32(regs + 0x134, reg::read32(regs + 0x134) & ~mask);
      reg::write32(regs + ((index >> bit) & 1 ? 0x194 : 0x190), mask);
    }
  }

  void setCurrent(double amperes) {
    board->analog().setSource(sim::nw5::kInput, std::make_shared<sim::ConstantSource>(amperes));
  }

  // A fixed-point table whose entry of code c is 3 x c - 5, handed out at 60.
  void handOutTable() {
    std::uint64_t physical = 0;
    auto* table = static_cast<std::uint32_t*>(mio::alloc_contiguous(65536 * 4, physical));
    ASSERT_NE(table, nullptr);
    // No entry is 0, since 3 x c = 5 has no whole solution, so a 0 in the ring cannot come from
    // this table. Codes 0 and 1 wrap around, to 0xFFFFFFFB and 0xFFFFFFFE.
    for (std::uint32_t c = 0; c < 65536; ++c) table[c] = 3 * c - 5;
    board->memory().write32(kNw5Block + sim::nw5::kTable, static_cast<std::uint32_t>(physical));
  }

  // The cast does not check the type, so the name must be one registered for Nw5Firmware. Calls on
  // firmware have to come after this.
  void startFirmware() {
    firmware = std::static_pointer_cast<Nw5Firmware>(sim::FirmwareRegistry::make("nw5_pru0"));
    ASSERT_NE(firmware, nullptr);
    board->startFirmware(firmware, {&board.machine(), kNw5Pruss, 0});
  }

  test::SimulatedBoard board;
  std::uint32_t* ring = nullptr;
  std::uint64_t ring_physical = 0;
  std::shared_ptr<Nw5Firmware> firmware;
};

TEST(TransimpedanceAmplifier, InvertsScalesAndClipsPerRange) {
  const sim::TransimpedanceAmplifier tia = sim::nw5::amplifier();
  struct Case {
    double amperes;
    unsigned range;
    double volts;
  } cases[] = {{3e-6, 4, -1.5}, {-3e-6, 4, 1.5},  {20e-6, 4, -5.0}, {-20e-6, 4, 5.0}, {50e-9, 0, -2.5},
               {50e-9, 1, -2.5}, {1e-3, 6, -5.0}, {5e-3, 7, -2.5},  {5e-3, 9, -2.5}, {0.0, 3, 0.0}};
  // 3 uA on 500 kOhm gives -1.5 V; 20 uA would give -10 V and stops at -5 V. Range 9 does not
  // exist and behaves as range 7.
  for (const Case& c : cases) EXPECT_NEAR(tia.output(c.amperes, c.range), c.volts, 1e-12) << c.amperes << " " << c.range;
  EXPECT_TRUE(std::isnan(tia.output(std::nan(""), 4)));
}

TEST_F(Nw5FirmwareTest, RangeLinesSelectTheFeedback) {
  const sim::TransimpedanceAmplifier tia = sim::nw5::amplifier();
  EXPECT_EQ(tia.rangeIndex(board->memory()), 0u);
  // The order makes lines rise and fall: 4 to 7 raises two, 7 to 1 drops two, 1 to 2 swaps two.
  for (unsigned index : {4u, 7u, 1u, 2u, 0u}) {
    setRange(index);
    EXPECT_EQ(tia.rangeIndex(board->memory()), index);
  }
}

TEST_F(Nw5FirmwareTest, ThreeMicroampsInRangeFourGiveTheCodeOfMinusOneAndAHalfVolts) {
  setTimer(100000);
  setRange(4);
  setCurrent(3e-6);
  handOutTable();
  startFirmware();
  board->advance(2);
  // -1.5 V of 5 V on 32767 codes: -9830, as two's complement in 16 bits.
  const std::uint32_t expected = 65536 - 9830;
  EXPECT_EQ(code(), expected);
  ASSERT_GT(head(), 0);
  for (std::uint16_t i = 0; i < head(); ++i) ASSERT_EQ(ring[i], 3 * expected - 5) << i;

  setCurrent(20e-6);  // beyond the range: the amplifier saturates at the reference
  board->advance(1);
  EXPECT_EQ(code(), 65536 - 32767);
  setRange(7);  // 500 ohm: 10 mV
  board->advance(1);
  // 10 mV of 5 V is 65.5 codes, just above the half, so the result must be rounded to the nearest
  // code, not truncated to 65.
  EXPECT_EQ(code(), 65536 - 66);
  // head is the next slot to fill, so the newest packet sits one before it.
  EXPECT_EQ(ring[head() - 1], 3 * (65536u - 66) - 5);
}

TEST_F(Nw5FirmwareTest, OneRangesResistanceErrorScalesThatRangeOnly) {
  setTimer(100000);
  setRange(4);
  setCurrent(3e-6);
  startFirmware();
  // The error is relative: 0.01 turns 500 kOhm into 505 kOhm.
  firmware->setResistanceError(4, 0.01);
  firmware->setResistanceError(8, 0.5);  // no such range: ignored
  EXPECT_DOUBLE_EQ(firmware->resistanceOhms(4), 505000.0);
  EXPECT_DOUBLE_EQ(firmware->resistanceOhms(3), 5e6);
  board->advance(1);
  // -1.515 V of 5 V on 32767 codes.
  EXPECT_EQ(code(), 65536u - 9928u);
  setRange(5);  // 50 kOhm, no error: -0.15 V
  board->advance(1);
  EXPECT_EQ(code(), 65536u - 983u);
  setCurrent(20e-6);  // the error does not lift the saturation
  setRange(4);
  board->advance(1);
  EXPECT_EQ(code(), 65536u - 32767u);
}

TEST_F(Nw5FirmwareTest, ConvertsAtTheTimerFrequencyAndReportsThePeriod) {
  setRange(4);
  setCurrent(1e-6);
  startFirmware();
  board->advance(5);
  EXPECT_EQ(head(), 0) << "a stopped timer converts nothing";
  EXPECT_EQ(firmware->conversionCount(), 0u);

  setTimer(100000);
  board->advance(10);
  EXPECT_EQ(firmware->conversionCount(), 1000u);
  EXPECT_EQ(head(), 1000);
  // The period counts steps of 5 ns: 10 us are 2000, and the 20 us of 50 kHz are 4000.
  EXPECT_EQ(word(sim::nw5::kPeriod), 2000u);
  EXPECT_EQ(ring[0], 0u) << "no table handed out";

  setTimer(50000);
  board->advance(10);
  EXPECT_EQ(firmware->conversionCount(), 1500u);
  EXPECT_EQ(word(sim::nw5::kPeriod), 4000u);
}

TEST_F(Nw5FirmwareTest, NotReadyWritesNothing) {
  setTimer(100000);
  setRange(4);
  setCurrent(3e-6);
  handOutTable();
  setReady(false);
  startFirmware();
  board->advance(5);
  EXPECT_EQ(head(), 0);
  for (std::uint32_t i = 0; i < 100; ++i) EXPECT_EQ(ring[i], 0u) << i;
  setReady(true);
  board->advance(1);
  // Only the last millisecond's packets arrive. Had the 5 ms before been held back, head would be
  // 600.
  EXPECT_EQ(head(), 100);
}

// PRU0 converts; PRU1 serves the fibre loop's one ring port.
TEST(Nw5FirmwareRegistry, PruZeroConvertsAndPruOneRunsTheFibreLoop) {
  EXPECT_NE(sim::FirmwareRegistry::make("nw5_pru0"), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<sim::FiberRingFirmware>(sim::FirmwareRegistry::make("nw5_pru1")), nullptr);
}

}  // namespace
