// The four-channel DDC112 board's firmware stand-in against the block's
// offsets: conversions paced by the simulated conversion timer, codes from
// the analog world's currents on the range the range lines select, packets
// only while the inbox is ready, and the gain-error fault switch.

#include "sim/SZ8Firmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "sim/DmTimer.h"
#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/SimulatedBoard.h"

namespace {

using sim::SZ8Firmware;

constexpr std::uint64_t kSz8Pruss = 0x4A300000;
constexpr std::uint64_t kBlock = kSz8Pruss + sim::pru::kSharedRamOffset + SZ8Firmware::kBlock;
constexpr std::uint32_t kRingWords = 400;

class SZ8FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    buffer = static_cast<std::uint32_t*>(mio::alloc_contiguous(kRingWords * 4, buffer_physical));
    ASSERT_NE(buffer, nullptr);
    write(SZ8Firmware::kInbox + sim::pru::inbox::kAddress, static_cast<std::uint32_t>(buffer_physical));
    write(SZ8Firmware::kInbox + sim::pru::inbox::kSize, kRingWords);
    setReady(true);
  }

  std::uint32_t word(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(board->memory().host(kBlock + offset, 4)))
        .load();
  }
  void write(std::uint32_t offset, std::uint32_t value) { board->memory().write32(kBlock + offset, value); }
  void setReady(bool ready) { *board->memory().host(kBlock + SZ8Firmware::kInbox + sim::pru::inbox::kReady) = ready; }
  std::uint16_t head() {
    return *reinterpret_cast<std::uint16_t*>(board->memory().host(kBlock + SZ8Firmware::kInbox + sim::pru::inbox::kHead, 2));
  }

  // The conversion timer as the product programs a square wave: toggling on
  // overflow, half a period between reloads (24 MHz functional clock).
  void setTimer(double hz) {
    mio::Address regs = 0;
    ASSERT_TRUE(mio::map(0x1000, 0x4804A000, regs));
    const auto half_period = static_cast<std::uint32_t>(24e6 / hz / 2);
    reg::write32(regs + sim::DmTimer::TCLR, 0);
    reg::write32(regs + sim::DmTimer::TLDR, 0u - half_period);
    reg::write32(regs + sim::DmTimer::TTGR, 1);
    reg::write32(regs + sim::DmTimer::TCLR, sim::DmTimer::ST | sim::DmTimer::AR | (1u << 10) | sim::DmTimer::PT);
  }

  // Drives the three range lines as outputs with the index's bits.
  void setRange(unsigned index) {
    struct Line {
      std::uint64_t bank;
      unsigned line;
    } lines[3] = {{0x4804C000, 12}, {0x44E07000, 26}, {0x44E07000, 27}};
    for (unsigned bit = 0; bit < 3; ++bit) {
      mio::Address regs = 0;
      ASSERT_TRUE(mio::map(0x1000, lines[bit].bank, regs));
      const std::uint32_t mask = 1u << lines[bit].line;
      reg::write32(regs + 0x134, reg::read32(regs + 0x134) & ~mask);
      reg::write32(regs + ((index >> bit) & 1 ? 0x194 : 0x190), mask);
    }
  }

  void setCurrent(unsigned k, double amperes) {
    board->analog().setSource(SZ8Firmware::inputName(k), std::make_shared<sim::ConstantSource>(amperes));
  }

  void startFirmware() {
    firmware = std::make_shared<SZ8Firmware>();
    board->startFirmware(firmware, {&board.machine(), kSz8Pruss, 0});
  }

  test::SimulatedBoard board;
  std::uint32_t* buffer = nullptr;
  std::uint64_t buffer_physical = 0;
  std::shared_ptr<SZ8Firmware> firmware;
};

TEST_F(SZ8FirmwareTest, TenPacketsInTenMillisecondsAtOneKilohertz) {
  setTimer(1000);
  setRange(4);
  for (unsigned k = 0; k < 4; ++k) setCurrent(k, 10e-9 * (k + 1));
  startFirmware();
  board->advance(10);
  EXPECT_EQ(head(), 40);
  EXPECT_EQ(word(SZ8Firmware::kPeriod), 200000u);
  // 10 nA x 1 ms = 10 pC of 200 pC full scale.
  for (unsigned k = 0; k < 4; ++k) {
    const double expected = 1048575.0 * 10.0 * (k + 1) / 200.0;
    EXPECT_NEAR(word(SZ8Firmware::kCodes + 12 * k), expected, 1.0) << k;
    for (unsigned p = 0; p < 10; ++p) EXPECT_NEAR(buffer[4 * p + k], expected, 1.0) << p << " " << k;
  }
}

TEST_F(SZ8FirmwareTest, CodesFollowTheRangeLinesAndClipAtFullScale) {
  setTimer(1000);
  struct Case {
    unsigned range;
    double nanoamperes;
    double code;
  } cases[] = {{4, 100, 524288}, {4, 250, 0xFFFFF}, {4, -5, 0}, {0, 2000, 524288}, {7, 350, 0xFFFFF}, {1, 25, 524288}};
  startFirmware();
  for (const Case& c : cases) {
    setRange(c.range);
    setCurrent(0, c.nanoamperes * 1e-9);
    board->advance(3);
    EXPECT_NEAR(word(SZ8Firmware::kCodes), c.code, 1.0) << c.range << " " << c.nanoamperes;
  }
}

TEST_F(SZ8FirmwareTest, NotReadyWritesNoPacket) {
  setTimer(1000);
  setRange(4);
  setCurrent(0, 100e-9);
  setReady(false);
  startFirmware();
  board->advance(10);
  EXPECT_EQ(head(), 0);
  for (std::uint32_t i = 0; i < 40; ++i) EXPECT_EQ(buffer[i], 0u) << i;
  setReady(true);
  board->advance(2);
  EXPECT_EQ(head(), 8);
}

TEST_F(SZ8FirmwareTest, StoppedTimerConvertsNothing) {
  setRange(4);
  setCurrent(0, 100e-9);
  startFirmware();
  board->advance(10);
  EXPECT_EQ(head(), 0);
  setTimer(2000);
  board->advance(5);
  EXPECT_EQ(head(), 40);
  EXPECT_EQ(word(SZ8Firmware::kPeriod), 100000u);
}

TEST_F(SZ8FirmwareTest, GainErrorScalesOneChannel) {
  setTimer(1000);
  setRange(4);
  setCurrent(0, 50e-9);
  setCurrent(1, 50e-9);
  board->analog().setSource(SZ8Firmware::gainErrorName(1), std::make_shared<sim::ConstantSource>(1.1));
  startFirmware();
  board->advance(3);
  EXPECT_NEAR(word(SZ8Firmware::kCodes), 262143.75, 1.0);
  EXPECT_NEAR(word(SZ8Firmware::kCodes + 12), 262143.75 * 1.1, 1.0);
}

// The machine file's wiring leads another source (the source meter's
// output) to a channel: the channel reads it, on its own and with a source
// of its own name beside it.
TEST_F(SZ8FirmwareTest, AWiredChannelReadsTheWiredSource) {
  setTimer(1000);
  setRange(4);
  board->analog().setSource("meter", std::make_shared<sim::ConstantSource>(50e-9));
  board->analog().wire(SZ8Firmware::inputName(0), "meter");
  board->analog().wire(SZ8Firmware::inputName(1), "meter");
  setCurrent(1, 10e-9);
  startFirmware();
  board->advance(3);
  EXPECT_NEAR(word(SZ8Firmware::kCodes), 262143.75, 1.0);
  EXPECT_NEAR(word(SZ8Firmware::kCodes + 12), 262143.75, 1.0);
}

}  // namespace
