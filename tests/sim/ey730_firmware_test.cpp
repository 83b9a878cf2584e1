// The EY730's PRU0 stand-in (the dose mezzanine's share) against its block's
// offsets: each channel's current through the range its two lines select
// into an 18-bit offset-binary code, the table entries as packet words, the
// period word that follows the conversion timer, and packets only while
// the mezzanine's inbox is ready.

#include "sim/Ey730Firmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "sim/DmTimer.h"
#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "sim/ScannedBeam.h"
#include "sim/SessionStatusRecord.h"
#include "sim/SignalSources.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/SimulatedBoard.h"

namespace {

using sim::Ey730Firmware;

constexpr std::uint64_t kEyPruss = 0x4A300000;
constexpr std::uint64_t kEyBlock = kEyPruss + sim::pru::kSharedRamOffset + sim::ey730::kBlock;
constexpr std::uint64_t kEyControl = kEyBlock + sim::ey730::kInboxControl;
constexpr std::uint64_t kEyGpio[2] = {0x44E07000, 0x4804C000};
constexpr std::uint32_t kEyRingWords = 4000;
// The code of a voltage: 0 V at 131072, 93.75 uV a code.
constexpr std::uint32_t ey730_code(double volts) {
  return static_cast<std::uint32_t>(131072 + volts / 93.75e-6 + 0.5);
}

class Ey730FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ring = static_cast<std::uint32_t*>(mio::alloc_contiguous(kEyRingWords * 4, ring_physical));
    ASSERT_NE(ring, nullptr);
    control(sim::pru::inbox::kAddress).store(static_cast<std::uint32_t>(ring_physical));
    control(sim::pru::inbox::kSize).store(kEyRingWords);
    setReady(true);
  }
  void TearDown() override {
    if (firmware) board->stopFirmware(firmware);
  }

  std::atomic_ref<std::uint32_t> control(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(board->memory().host(kEyControl + offset, 4)));
  }
  void setReady(bool ready) { *board->memory().host(kEyControl + sim::pru::inbox::kReady) = ready; }
  std::uint16_t head() {
    return *reinterpret_cast<std::uint16_t*>(board->memory().host(kEyControl + sim::pru::inbox::kHead, 2));
  }
  std::uint32_t word(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(board->memory().host(kEyBlock + offset, 4)))
        .load();
  }

  // The conversion timer as the mezzanine programs it: toggling on overflow,
  // half a period between reloads (24 MHz functional clock).
  void setTimer(double hz) {
    mio::Address regs = 0;
    ASSERT_TRUE(mio::map(0x1000, 0x4804A000, regs));
    const auto half_period = static_cast<std::uint32_t>(24e6 / hz / 2);
    reg::write32(regs + sim::DmTimer::TCLR, 0);
    reg::write32(regs + sim::DmTimer::TLDR, 0u - half_period);
    reg::write32(regs + sim::DmTimer::TTGR, 1);
    reg::write32(regs + sim::DmTimer::TCLR, sim::DmTimer::ST | sim::DmTimer::AR | (1u << 10) | sim::DmTimer::PT);
  }

  // Drives a GPIO line as an output.
  void drive(unsigned bank, unsigned line, bool level) {
    mio::Address regs = 0;
    ASSERT_TRUE(mio::map(0x1000, kEyGpio[bank], regs));
    const std::uint32_t mask = 1u << line;
    reg::write32(regs + 0x134, reg::read32(regs + 0x134) & ~mask);
    reg::write32(regs + (level ? 0x194 : 0x190), mask);
  }
  // The primary range lines (gpio1 12 bit 0, gpio0 26 bit 1) or the secondary (gpio0 27, gpio1 17).
  void setRange(unsigned channel, unsigned index) {
    if (channel == 0) {
      drive(1, 12, index & 1);
      drive(0, 26, index & 2);
    } else {
      drive(0, 27, index & 1);
      drive(1, 17, index & 2);
    }
  }
  void setCurrents(double primary, double secondary) {
    board->analog().setSource(sim::ey730::kPrimaryInput, std::make_shared<sim::ConstantSource>(primary));
    board->analog().setSource(sim::ey730::kSecondaryInput, std::make_shared<sim::ConstantSource>(secondary));
  }

  // Fixed-point tables whose entry of code c is 3c - 5 (channel 1) and c + 7
  // (channel 2), handed out at 0x00 and 0x0C.
  void handOutTables() {
    for (unsigned k = 0; k < 2; ++k) {
      std::uint64_t physical = 0;
      auto* table = static_cast<std::uint32_t*>(mio::alloc_contiguous(262144 * 4, physical));
      ASSERT_NE(table, nullptr);
      for (std::uint32_t c = 0; c < 262144; ++c) table[c] = k == 0 ? 3 * c - 5 : c + 7;
      board->memory().write32(kEyBlock + (k == 0 ? sim::ey730::kTable1 : sim::ey730::kTable2),
                              static_cast<std::uint32_t>(physical));
    }
  }

  void startFirmware() {
    firmware = std::static_pointer_cast<Ey730Firmware>(sim::FirmwareRegistry::make("ey730_pru0"));
    ASSERT_NE(firmware, nullptr);
    board->startFirmware(firmware, {&board.machine(), kEyPruss, 0});
  }

  test::SimulatedBoard board;
  std::uint32_t* ring = nullptr;
  std::uint64_t ring_physical = 0;
  std::shared_ptr<Ey730Firmware> firmware;
};

TEST(Ey730Converter, OffsetBinaryOverTheSpanClippedAtBothEnds) {
  const sim::AdcConverter converter = sim::ey730::converter();
  struct Case {
    double volts;
    std::uint32_t code;
  } cases[] = {{0.0, 131072},      {-5.0, 77739},        {5.0, 184405},        {-12.288, 0},
               {-20.0, 0},         {12.28790625, 262143}, {20.0, 262143},       {-12.28790625, 1}};
  for (const Case& c : cases) EXPECT_EQ(converter.convert(c.volts).code, c.code) << c.volts;
  EXPECT_EQ(ey730_code(-5.0), 77739u);
}

TEST_F(Ey730FirmwareTest, EachChannelsLinesSelectItsFeedback) {
  for (unsigned channel : {0u, 1u}) {
    const sim::TransimpedanceAmplifier tia = sim::ey730::amplifier(channel);
    for (unsigned index : {3u, 1u, 2u, 0u}) {
      setRange(channel, index);
      EXPECT_EQ(tia.rangeIndex(board->memory()), index) << channel;
      EXPECT_DOUBLE_EQ(tia.feedbackOhms(index), sim::ey730::kFeedbackOhms[index]);
    }
  }
  // One channel's lines leave the other's range alone.
  setRange(0, 3);
  setRange(1, 0);
  EXPECT_EQ(sim::ey730::amplifier(0).rangeIndex(board->memory()), 3u);
  EXPECT_EQ(sim::ey730::amplifier(1).rangeIndex(board->memory()), 0u);
}

TEST_F(Ey730FirmwareTest, FiveMicroampsOnOneMegohmGiveTheCodeOfMinusFiveVolts) {
  setTimer(100000);
  setRange(0, 1);  // 1 MOhm
  setRange(1, 2);  // 100 kOhm
  setCurrents(5e-6, -30e-6);
  handOutTables();
  startFirmware();
  board->advance(2);
  const std::uint32_t primary = ey730_code(-5.0), secondary = ey730_code(3.0);
  EXPECT_EQ(word(sim::ey730::kCode1), primary);
  EXPECT_EQ(word(sim::ey730::kCode2), secondary);
  ASSERT_EQ(head(), 400) << "two words a conversion";
  for (std::uint16_t i = 0; i < head(); i += 2) {
    ASSERT_EQ(ring[i], 3 * primary - 5) << i;
    ASSERT_EQ(ring[i + 1], secondary + 7) << i;
  }

  setCurrents(20e-6, -30e-6);  // beyond 1 MOhm's 12.288 uA: the most negative code
  board->advance(1);
  EXPECT_EQ(word(sim::ey730::kCode1), 0u);
  EXPECT_EQ(ring[head() - 2], 0u - 5u);
  setRange(0, 3);  // 10 kOhm: -0.2 V
  board->advance(1);
  EXPECT_EQ(word(sim::ey730::kCode1), ey730_code(-0.2));
}

TEST_F(Ey730FirmwareTest, ConvertsAtTheTimerFrequencyAndReportsThePeriod) {
  setCurrents(1e-6, 1e-6);
  startFirmware();
  board->advance(5);
  EXPECT_EQ(head(), 0) << "a stopped timer converts nothing";
  EXPECT_EQ(firmware->conversionCount(), 0u);
  EXPECT_EQ(word(sim::ey730::kPeriod), 0u);

  setTimer(100000);
  board->advance(10);
  EXPECT_EQ(firmware->conversionCount(), 1000u);
  EXPECT_EQ(word(sim::ey730::kPeriod), 2000u);
  EXPECT_EQ(ring[0], 0u) << "no table handed out";

  setTimer(50000);
  board->advance(10);
  EXPECT_EQ(firmware->conversionCount(), 1500u);
  EXPECT_EQ(word(sim::ey730::kPeriod), 4000u);
}

TEST_F(Ey730FirmwareTest, NotReadyWritesNothing) {
  setTimer(100000);
  setCurrents(5e-6, 1e-6);
  handOutTables();
  setReady(false);
  startFirmware();
  board->advance(5);
  EXPECT_EQ(head(), 0);
  for (std::uint32_t i = 0; i < 200; ++i) EXPECT_EQ(ring[i], 0u) << i;
  EXPECT_EQ(firmware->conversionCount(), 500u) << "it converts all the same";
  setReady(true);
  board->advance(1);
  EXPECT_EQ(head(), 200);
}

// The dose session over two spots with a scanned beam: the beam stands at
// each spot's position while the session doses it and is off after; the
// session status reaches the record that the PRU1 stand-in reads, the spot
// that ends handing over to the next spot's number with its own charge.
TEST_F(Ey730FirmwareTest, TheSessionAimsTheBeamAndPublishesItsStatus) {
  constexpr std::uint64_t kDose = kEyPruss + sim::pru::kSharedRamOffset + sim::ey730::kDoseBlock;
  constexpr std::uint32_t kSpotColumns = 34, kSpots = 2;
  setTimer(100000);
  handOutTables();
  std::uint64_t rows_physical = 0;
  auto* rows = static_cast<std::uint32_t*>(mio::alloc_contiguous(kSpots * kSpotColumns * 4, rows_physical));
  ASSERT_NE(rows, nullptr);
  const auto set_float = [&](std::uint32_t row, std::uint32_t column, float value) {
    std::memcpy(&rows[row * kSpotColumns + column], &value, 4);
  };
  // The first spot at (35, 15), the second at (60, 90); each 150 samples of
  // the beam's entry (1 uA on 10 MOhm: code 24405, entry 73210).
  const float limits[kSpots][4] = {{30, 40, 10, 20}, {55, 65, 85, 95}};
  for (std::uint32_t r = 0; r < kSpots; ++r) {
    set_float(r, sim::ey730::kSpotXMin, limits[r][0]);
    set_float(r, sim::ey730::kSpotXMax, limits[r][1]);
    set_float(r, sim::ey730::kSpotYMin, limits[r][2]);
    set_float(r, sim::ey730::kSpotYMax, limits[r][3]);
    rows[r * kSpotColumns + 27] = 73210u * 150u;
    rows[r * kSpotColumns + 31] = static_cast<std::uint32_t>(-1);
    rows[r * kSpotColumns + 32] = static_cast<std::uint32_t>(-1);
    rows[r * kSpotColumns + 29] = 0x7FFFFFFF;
  }
  board->memory().write32(kDose + 0x04 + 0, 1);  // mapped
  board->memory().write32(kDose + 0x04 + 4, kSpots);
  board->memory().write32(kDose + 0x04 + 8, kSpots);
  board->memory().write32(kDose + 0x04 + 12, kSpotColumns);
  board->memory().write32(kDose + 0x04 + 200, static_cast<std::uint32_t>(rows_physical));
  board->memory().write32(kDose + 0xDC, kSpots);

  firmware = std::make_shared<Ey730Firmware>();
  firmware->setScannedBeam({1e-6, 0.5, 100e-9, 80e-9});
  board->startFirmware(firmware, {&board.machine(), kEyPruss, 0});
  ASSERT_NE(firmware->beam(), nullptr);
  const auto level = [&](const char* name) { return board->analog().source(name)->sample(board->nowNs()); };
  EXPECT_EQ(level(sim::ey730::kPrimaryInput), 0.0) << "off before the session";
  sim::SessionStatusRecord record(board->memory().host(kEyPruss + sim::SessionStatusRecord::kOffset,
                                                       sim::SessionStatusRecord::kBytes));
  sim::SessionStatusRecord::Words status{};
  ASSERT_TRUE(record.take(status));
  EXPECT_EQ(status[0], 0u);

  board->memory().write32(kDose + 0x00, 1);  // start
  board->advance(1);
  EXPECT_TRUE(firmware->beam()->isOn());
  EXPECT_EQ(level(sim::ey730::kPrimaryInput), 1e-6);
  EXPECT_EQ(level(sim::ey730::kSecondaryInput), 0.5e-6);
  EXPECT_EQ(level(sim::ScannedBeam::kXCentre), 34.0) << "strip indices from 0";
  EXPECT_EQ(level(sim::ScannedBeam::kYCentre), 14.0);
  EXPECT_EQ(level(sim::ScannedBeam::kXAmplitude), 100e-9);
  ASSERT_TRUE(record.take(status));
  EXPECT_EQ(status[0], 1u);
  EXPECT_EQ(status[3], 100u) << "one sample a conversion";

  // The first spot ends within the next millisecond: one read later, the
  // hand-off, whatever the samples after it carry.
  board->advance(1);
  ASSERT_EQ(firmware->dose()->handoffCount(), 1u);
  ASSERT_TRUE(record.take(status));
  EXPECT_EQ(status[0], 2u);
  EXPECT_GE(static_cast<std::int64_t>(status[1] | (std::uint64_t(status[2]) << 32)), 73210 * 150);
  // Its first sample came before the beam (code 131072, entry 393211).
  EXPECT_EQ(status[3], 146u);
  ASSERT_TRUE(record.take(status));
  EXPECT_EQ(status[0], 2u);
  EXPECT_LT(status[3], 100u) << "then the running spot";
  EXPECT_EQ(level(sim::ScannedBeam::kXCentre), 59.0);
  EXPECT_EQ(level(sim::ScannedBeam::kYCentre), 89.0);

  board->advance(3);
  EXPECT_FALSE(firmware->beam()->isOn()) << "off once the session is complete";
  EXPECT_EQ(level(sim::ey730::kPrimaryInput), 0.0);
  EXPECT_EQ(level(sim::ScannedBeam::kXAmplitude), 0.0);
  ASSERT_TRUE(record.take(status));
  EXPECT_EQ(status[0], 3u);
  board->stopFirmware(firmware);
  EXPECT_FALSE(record.take(status)) << "no session firmware publishes";
  firmware.reset();
}

// A sim thread that comes late loses no conversion: the ones beyond a
// tick's bound come in the ticks after.
TEST_F(Ey730FirmwareTest, ALateTickCatchesUpWithoutLosingConversions) {
  setTimer(100000);
  startFirmware();
  board->advance(1);
  ASSERT_EQ(firmware->conversionCount(), 100u);
  firmware->tick(15'000'000);  // 1500 due, 512 a tick
  EXPECT_EQ(firmware->conversionCount(), 100u + Ey730Firmware::kMaxPacketsPerTick);
  for (int i = 0; i < 4; ++i) firmware->tick(0);
  EXPECT_EQ(firmware->conversionCount(), 1600u);
}

// A ring the program has not read puts the conversions off instead of
// losing them, and the ones put off come once it has read; unread beyond a
// second of them, conversions are lost as overruns.
TEST_F(Ey730FirmwareTest, AFullRingPutsTheConversionsOff) {
  const auto half_word = [this](std::uint32_t offset) {
    return std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(board->memory().host(kEyControl + offset, 2)));
  };
  const std::uint32_t room = kEyRingWords / 2 - 1;  // two-word packets, one slot kept free
  setTimer(100000);
  startFirmware();
  board->advance(30);
  EXPECT_EQ(firmware->conversionCount(), room);
  EXPECT_EQ(half_word(sim::pru::inbox::kOverrun).load(), 0u);
  // The backlog comes at most a tick's bound at a time once the ring is read.
  half_word(sim::pru::inbox::kTail).store(head());
  firmware->tick(0);
  EXPECT_EQ(firmware->conversionCount(), room + Ey730Firmware::kMaxPacketsPerTick);
  // Read after every millisecond: the 3000 due come, then 100 a millisecond.
  for (int i = 0; i < 10; ++i) {
    half_word(sim::pru::inbox::kTail).store(head());
    board->advance(1);
  }
  EXPECT_EQ(firmware->conversionCount(), 4000u);
  EXPECT_EQ(half_word(sim::pru::inbox::kOverrun).load(), 0u);
  // Unread for seconds: the ring fills, and what lies beyond the second is lost.
  for (int i = 0; i < 6; ++i) firmware->tick(2'000'000'000);
  EXPECT_EQ((head() + 2u) % kEyRingWords, half_word(sim::pru::inbox::kTail).load()) << "the ring full";
  EXPECT_GT(half_word(sim::pru::inbox::kOverrun).load(), 0u);
}

TEST(Ey730FirmwareRegistry, PruZeroRunsTheMezzanineModel) {
  EXPECT_NE(std::dynamic_pointer_cast<Ey730Firmware>(sim::FirmwareRegistry::make("ey730_pru0")), nullptr);
}

}  // namespace
