// The two-channel DDC112 board's firmware stand-in against its shared-RAM
// offsets: conversions at twice the simulated conversion timer's output,
// codes from the analog world's currents on the range the range lines
// select, over-range flags, table entries as the packet's floats, and
// packets only while the inbox is ready.

#include "sim/EV6Firmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <memory>

#include "sim/DmTimer.h"
#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/SimulatedBoard.h"

namespace {

using sim::EV6Firmware;

constexpr std::uint64_t kEV6Pruss = 0x4A300000;
constexpr std::uint64_t kEV6Shared = kEV6Pruss + sim::pru::kSharedRamOffset;
constexpr std::uint64_t kEV6Block = kEV6Shared + EV6Firmware::kBlock;
// Room for 100 packets of three words.
constexpr std::uint32_t kEV6RingWords = 300;
// One entry for each 20-bit code, so a code indexes its table directly and no bounds check is
// needed.
constexpr std::uint32_t kEV6TableEntries = 1u << 20;

// SetUp prepares the ring, marks the inbox ready and hands out both tables; the timer, range and
// currents are left to each test. Without setTimer there are no conversions. Timer, range lines
// and currents may also be changed while the firmware runs, and show in the packets after the next
// advance.
class EV6FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ring = static_cast<std::uint32_t*>(mio::alloc_contiguous(kEV6RingWords * 4, ring_physical));
    ASSERT_NE(ring, nullptr);
    board->memory().write32(kEV6Shared + sim::pru::kInboxControl + sim::pru::inbox::kAddress,
                            static_cast<std::uint32_t>(ring_physical));
    // The size is given in words, while the allocation above is in bytes.
    board->memory().write32(kEV6Shared + sim::pru::kInboxControl + sim::pru::inbox::kSize, kEV6RingWords);
    setReady(true);
    // Each channel's table: entry c is c / 1000 + channel, so that a float
    // word names both the code and the table it came from.
    for (unsigned i = 0; i < 2; ++i) {
      tables[i] = static_cast<std::uint32_t*>(mio::alloc_contiguous(kEV6TableEntries * 4, table_physical[i]));
      ASSERT_NE(tables[i], nullptr);
      for (std::uint32_t c = 0; c < kEV6TableEntries; ++c) tables[i][c] = std::bit_cast<std::uint32_t>(entry(i, c));
      // The channels' blocks lie 12 bytes apart, so channel i's table address and code are both
      // found at 12 * i plus their offset. The firmware gets the physical address; the tests use
      // the mapped pointer.
      board->memory().write32(kEV6Block + 12 * i + EV6Firmware::kTableAddress,
                              static_cast<std::uint32_t>(table_physical[i]));
    }
  }

  // Code 104858 reads 104.858 from table 0 and 105.858 from table 1. Neighbouring codes differ by
  // 0.001, which a float still resolves at the largest entry, about 1049.6.
  static float entry(unsigned i, std::uint32_t code) { return static_cast<float>(code / 1000.0 + i); }

  std::uint32_t word(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(board->memory().host(kEV6Block + offset, 4)))
        .load();
  }
  void setReady(bool ready) {
    *board->memory().host(kEV6Shared + sim::pru::kInboxControl + sim::pru::inbox::kReady) = ready;
  }
  // Counts words, not packets: three more for each conversion delivered.
  std::uint16_t head() {
    return *reinterpret_cast<std::uint16_t*>(
        board->memory().host(kEV6Shared + sim::pru::kInboxControl + sim::pru::inbox::kHead, 2));
  }

  // "timer_5" as the product programs it: a square wave toggling on
  // overflow (24 MHz functional clock).
  void setTimer(double hz) {
    mio::Address regs = 0;
    ASSERT_TRUE(mio::map(0x1000, 0x48046000, regs));
    reg::write32(regs + sim::DmTimer::TCLR, 0);
    reg::write32(regs + sim::DmTimer::TLDR, 0u - static_cast<std::uint32_t>(24e6 / hz / 2));
    reg::write32(regs + sim::DmTimer::TTGR, 1);
    reg::write32(regs + sim::DmTimer::TCLR, sim::DmTimer::ST | sim::DmTimer::AR | (1u << 10) | sim::DmTimer::PT);
  }

  // The range lines as outputs: bit 0 on "gpio_0" 31, bit 1 on "gpio_1" 28,
  // bit 2 on "gpio_0" 30.
  void setRange(unsigned code) {
    const std::pair<std::uint64_t, unsigned> lines[3] = {{0x44E07000, 31}, {0x4804C000, 28}, {0x44E07000, 30}};
    for (unsigned bit = 0; bit < 3; ++bit) {
      mio::Address regs = 0;
      ASSERT_TRUE(mio::map(0x1000, lines[bit].first, regs));
      const std::uint32_t mask = 1u << lines[bit].second;
      reg::write32(regs + 0x134, reg::read32(regs + 0x134) & ~mask);
      reg::write32(regs + ((code >> bit) & 1 ? 0x194 : 0x190), mask);
    }
  }

  void setCurrent(unsigned i, double amperes) {
    board->analog().setSource(EV6Firmware::inputName(i), std::make_shared<sim::ConstantSource>(amperes));
  }

  void startFirmware() {
    firmware = std::make_shared<EV6Firmware>();
    board->startFirmware(firmware, {&board.machine(), kEV6Pruss, 0});
  }

  test::SimulatedBoard board;
  std::uint32_t* ring = nullptr;
  std::uint64_t ring_physical = 0;
  std::uint32_t* tables[2] = {nullptr, nullptr};
  std::uint64_t table_physical[2] = {0, 0};
  std::shared_ptr<EV6Firmware> firmware;
};

TEST_F(EV6FirmwareTest, TwoConversionsPerTimerPeriodAsThreeWordPackets) {
  setTimer(500);
  setRange(4);
  setCurrent(0, 20e-9);
  setCurrent(1, 50e-9);
  startFirmware();
  board->advance(10);
  EXPECT_EQ(head(), 30);
  // One conversion of 1 ms in units of 5 ns, half the timer's own period.
  EXPECT_EQ(word(EV6Firmware::kPeriod), 200000u);
  // 20 nA x 1 ms = 20 pC of 200 pC full scale; 50 nA gives 50 pC.
  const std::uint32_t codes[2] = {104858, 262144};
  for (unsigned i = 0; i < 2; ++i) EXPECT_NEAR(word(12 * i + EV6Firmware::kCode), codes[i], 1.0) << i;
  for (unsigned p = 0; p < 10; ++p) {
    EXPECT_EQ(ring[3 * p], 0u) << p;
    for (unsigned i = 0; i < 2; ++i) {
      const float value = std::bit_cast<float>(ring[3 * p + 1 + i]);
      // The tolerance allows a code that is off by one (0.001) but not by two, and would not pass
      // a value from the other channel's table, which is 1 away.
      EXPECT_NEAR(value, entry(i, codes[i]), 0.0015) << p << " " << i;
    }
  }
}

TEST_F(EV6FirmwareTest, GainErrorScalesOneChannel) {
  setTimer(500);
  setRange(4);
  setCurrent(0, 20e-9);
  setCurrent(1, 20e-9);
  board->analog().setSource(EV6Firmware::gainErrorName(1), std::make_shared<sim::ConstantSource>(1.02));
  startFirmware();
  board->advance(10);
  EXPECT_NEAR(word(EV6Firmware::kCode), 104858, 1.0);
  EXPECT_NEAR(word(12 + EV6Firmware::kCode), 104858 * 1.02, 1.0);
}

TEST_F(EV6FirmwareTest, FullScaleOnTheRangeTheLinesSelectAndOverRangeBeyond) {
  setTimer(500);
  // With 1 ms conversions, the nanoamperes equal the picocoulombs. The codes give full scales of
  // 350 pC on range 7, 200 pC on 4, 50 pC on 1 and 4000 pC on 0. Exactly full scale is not
  // flagged, and a negative current clips to 0 without a flag.
  struct Case {
    unsigned range;
    double nanoamperes;
    std::uint32_t code;
    bool over;
  } cases[] = {{7, 350, 0xFFFFF, false}, {7, 360, 0xFFFFF, true},   {4, 100, 524288, false},
               {1, 25, 524288, false},   {0, 2000, 524288, false},  {1, 51, 0xFFFFF, true},
               {4, -5, 0, false}};
  startFirmware();
  for (const Case& c : cases) {
    setRange(c.range);
    setCurrent(1, c.nanoamperes * 1e-9);
    board->advance(2);
    const std::uint16_t at = head();
    ASSERT_GE(at, 3) << c.range << " " << c.nanoamperes;
    const std::uint32_t* last = ring + at - 3;
    EXPECT_NEAR(word(12 + EV6Firmware::kCode), c.code, 1.0) << c.range << " " << c.nanoamperes;
    // The flag word has one bit per channel; only channel index 1 is driven over range, so its bit
    // gives 2.
    EXPECT_EQ(last[0], c.over ? 2u : 0u) << c.range << " " << c.nanoamperes;
    // The expected entry is taken from the code actually reported, so the comparison can be exact
    // although the code itself may be off by one.
    EXPECT_EQ(last[2], std::bit_cast<std::uint32_t>(entry(1, word(12 + EV6Firmware::kCode))));
    // Reset the ring so that packets never wrap between cases.
    board->memory().write32(kEV6Shared + sim::pru::kInboxControl + sim::pru::inbox::kHead, 0);
    board->memory().write32(kEV6Shared + sim::pru::kInboxControl + sim::pru::inbox::kTail, 0);
  }
}

TEST_F(EV6FirmwareTest, NotReadyOrStoppedWritesNoPacket) {
  setRange(4);
  setCurrent(0, 100e-9);
  startFirmware();
  board->advance(5);
  EXPECT_EQ(head(), 0);
  setTimer(500);
  setReady(false);
  board->advance(10);
  EXPECT_EQ(head(), 0);
  setReady(true);
  // Only the two conversions of these 2 ms arrive, 6 words; those made while the inbox was not
  // ready are not delivered later.
  board->advance(2);
  EXPECT_EQ(head(), 6);
}

TEST_F(EV6FirmwareTest, NoTableGivesZeroEntries) {
  // Address 0 means no table: the packet's entry is 0, but the code word is still reported, 100 pC
  // of 200 as 524288.
  for (unsigned i = 0; i < 2; ++i) board->memory().write32(kEV6Block + 12 * i + EV6Firmware::kTableAddress, 0);
  setTimer(500);
  setRange(4);
  setCurrent(0, 100e-9);
  startFirmware();
  board->advance(1);
  ASSERT_EQ(head(), 3);
  EXPECT_EQ(ring[1], 0u);
  EXPECT_NEAR(word(EV6Firmware::kCode), 524288, 1.0);
}

TEST_F(EV6FirmwareTest, DoseBlockSumsChannelOneUntilTheTargetAndKeepsTheRecords) {
  constexpr std::uint64_t kController = kEV6Shared + EV6Firmware::kControllerBlock;
  const auto word32 = [&](std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(board->memory().host(kController + offset, 4)))
        .load();
  };
  const auto sum = [&] { return std::bit_cast<float>(word32(EV6Firmware::kAccumulated)); };
  // Every code of channel 1 reads 10 sample units.
  for (std::uint32_t c = 0; c < kEV6TableEntries; ++c) tables[0][c] = std::bit_cast<std::uint32_t>(10.0f);
  setTimer(500);  // 1000 conversions per second
  setRange(4);
  setCurrent(0, 20e-9);
  setCurrent(1, 50e-9);
  board->memory().write32(kController + EV6Firmware::kPointTarget, std::bit_cast<std::uint32_t>(1000.0f));
  board->memory().write32(kController + EV6Firmware::kInGate, 0x5);  // the gate's mask
  board.machine().setPruInputWord(0x7);
  startFirmware();
  board->advance(20);
  EXPECT_EQ(sum(), 0.0f) << "nothing is summed while idle";
  board->memory().write32(kController + sim::ControllerFirmware::kCommand, sim::ControllerFirmware::kStart);
  board->advance(50);
  EXPECT_EQ(word32(sim::ControllerFirmware::kState) & 0xFFFF, sim::ControllerFirmware::kActive);
  EXPECT_GT(sum(), 0.0f);
  EXPECT_LT(sum(), 1000.0f);
  EXPECT_EQ(word32(EV6Firmware::kOutDoseEnable + 4), 1u);
  EXPECT_EQ(word32(EV6Firmware::kInGate + 4), 0x5u);
  board.machine().setPruInputWord(0x1);
  // About 110 conversions have passed since the start, yet the sum must stand at exactly 1000: it
  // stops at the target rather than running on with the timer.
  board->advance(60);
  // 100 conversions of 10 reach the target of 1000 and complete the session.
  EXPECT_EQ(word32(sim::ControllerFirmware::kState) & 0xFFFF, sim::ControllerFirmware::kComplete);
  EXPECT_EQ(sum(), 1000.0f);
  EXPECT_EQ(word32(EV6Firmware::kOutDoseEnable + 4), 0u);
  EXPECT_EQ(word32(EV6Firmware::kInGate + 4), 0x1u);
  EXPECT_EQ(word32(EV6Firmware::kInGate + 8), 0x1u);
  // A reset zeroes the sum.
  board->memory().write32(kController + sim::ControllerFirmware::kCommand, sim::ControllerFirmware::kReset);
  board->advance(5);
  EXPECT_EQ(word32(sim::ControllerFirmware::kState) & 0xFFFF, sim::ControllerFirmware::kIdle);
  EXPECT_EQ(sum(), 0.0f);
}

TEST_F(EV6FirmwareTest, DoseBlockPlaysTheTableRowsAsPointsUntilTheLast) {
  constexpr std::uint64_t kController = kEV6Shared + EV6Firmware::kControllerBlock;
  // Returns a reference to the word itself, so the same helper serves loads and stores.
  const auto at = [&](std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(board->memory().host(kController + offset, 4)));
  };
  const auto target = [&] { return std::bit_cast<float>(at(EV6Firmware::kPointTarget).load()); };
  const auto sum = [&] { return std::bit_cast<float>(at(EV6Firmware::kAccumulated).load()); };
  const auto state = [&] { return at(sim::ControllerFirmware::kState).load() & 0xFFFF; };
  const auto done = [&] { return at(sim::ControllerFirmware::kPointsDone).load(); };
  // Three rows of three columns, the targets in the third: the session's
  // charge at which each point ends.
  constexpr std::uint32_t kRows = 3;
  constexpr std::uint32_t kColumns = 3;
  // The targets are running totals, not charges per point: the second point adds 200 and the third
  // 500.
  const float targets[kRows] = {300.0f, 500.0f, 1000.0f};
  std::uint64_t rows_physical = 0;
  auto* rows = static_cast<std::uint32_t*>(mio::alloc_contiguous(kRows * kColumns * 4, rows_physical));
  ASSERT_NE(rows, nullptr);
  for (std::uint32_t row = 0; row < kRows; ++row) {
    rows[row * kColumns] = row;
    rows[row * kColumns + 1] = 0;
    rows[row * kColumns + EV6Firmware::kColumnPointTarget] = std::bit_cast<std::uint32_t>(targets[row]);
  }
  // The descriptor and the point count as the program binds them, and the
  // 0 it writes at 0x140 when a session with rows starts.
  std::atomic_ref<std::uint8_t>(*board->memory().host(kController + 0x04, 1)).store(1);
  at(0x04 + 4).store(kRows);
  at(0x04 + 8).store(kRows);
  at(0x04 + 12).store(kColumns);
  at(0x04 + 200).store(static_cast<std::uint32_t>(rows_physical));
  at(sim::ControllerFirmware::kPointCount).store(kRows);
  // Starting from 0 shows that the targets seen later were copied from the rows by the firmware.
  at(EV6Firmware::kPointTarget).store(0);
  // Every code of channel 1 reads 10 sample units: one conversion a
  // millisecond adds 10.
  for (std::uint32_t c = 0; c < kEV6TableEntries; ++c) tables[0][c] = std::bit_cast<std::uint32_t>(10.0f);
  setTimer(500);
  setRange(4);
  setCurrent(0, 20e-9);
  startFirmware();
  board->advance(5);
  EXPECT_EQ(target(), 0.0f) << "no row is played while idle";
  at(sim::ControllerFirmware::kCommand).store(sim::ControllerFirmware::kStart);

  // At 10 per millisecond the sum is near 200 after this step, 400 after the next and 600 after
  // the third, well away from the targets 300, 500 and 1000, so a conversion more or less at the
  // start cannot change the point seen.
  board->advance(20);
  EXPECT_EQ(state(), sim::ControllerFirmware::kActive);
  EXPECT_EQ(done(), 0u);
  EXPECT_EQ(target(), 300.0f);
  board->advance(20);
  EXPECT_EQ(done(), 1u);
  EXPECT_EQ(target(), 500.0f);
  board->advance(20);
  EXPECT_EQ(done(), 2u);
  EXPECT_EQ(target(), 1000.0f);
  EXPECT_EQ(state(), sim::ControllerFirmware::kActive);
  board->advance(50);
  // The last row's point ends at 100 conversions and completes the session.
  EXPECT_EQ(state(), sim::ControllerFirmware::kComplete);
  EXPECT_EQ(done(), kRows);
  EXPECT_EQ(sum(), 1000.0f);
  EXPECT_EQ(target(), 1000.0f);
  // The rows themselves are left as they were.
  for (std::uint32_t row = 0; row < kRows; ++row)
    EXPECT_EQ(rows[row * kColumns + EV6Firmware::kColumnPointTarget], std::bit_cast<std::uint32_t>(targets[row]));
}

}  // namespace
