// The NZ8's PRU0 stand-in against the offsets: the dose controller's block
// at shared-RAM byte 808 answers its commands (state at 808 + 0xE0, moving
// tick counters), byte 1196 switches the beam intensity on the ft3 line; and
// the quadrant chamber: its shares follow the beam's centre in the
// detector's layout, and the stage's output follows the range lines.

#include "sim/Nz8Firmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

#include "pru/SharedWord.h"
#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "sim/QuadrantChamber.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/SimulatedBoard.h"

namespace {

constexpr std::uint64_t kNz8Pruss = 0x4A300000;
constexpr std::uint64_t kNz8Shared = kNz8Pruss + sim::pru::kSharedRamOffset;
constexpr std::uint64_t kNz8Block = kNz8Shared + sim::nz8::kControllerBlock;
constexpr std::uint64_t kNz8Gpio0 = 0x44E07000, kNz8Gpio1 = 0x4804C000;

class Nz8FirmwareTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (firmware) board->stopFirmware(firmware);
  }
  void startFirmware() {
    firmware = std::static_pointer_cast<sim::Nz8Firmware>(sim::FirmwareRegistry::make("nz8_pru0"));
    ASSERT_NE(firmware, nullptr);
    board->startFirmware(firmware, {&board.machine(), kNz8Pruss, 0});
    ASSERT_NE(firmware->dose(), nullptr);
  }
  std::atomic_ref<std::uint32_t> word(std::uint32_t offset) {
    return ::pru::shared_word<std::uint32_t>(board->memory().host(kNz8Block + offset, 4), 0);
  }
  std::uint16_t state() {
    return ::pru::shared_word<std::uint16_t>(board->memory().host(kNz8Block + sim::ControllerFirmware::kState, 2), 0)
        .load();
  }
  void command(std::uint16_t c) {
    ::pru::shared_word<std::uint16_t>(board->memory().host(kNz8Block + sim::ControllerFirmware::kCommand, 2), 0)
        .store(c);
  }
  void setIntensityFlag(std::uint8_t flag) { *board->memory().host(kNz8Shared + sim::nz8::kBeamIntensityFlag) = flag; }
  bool ft3Level() { return board->memory().model<sim::GpioBank>("gpio0")->level(sim::nz8::kFt3Line); }

  test::SimulatedBoard board;
  std::shared_ptr<sim::Nz8Firmware> firmware;
};

TEST_F(Nz8FirmwareTest, TheBlockAt808AnswersStartStopAndReset) {
  startFirmware();
  // The program's point count: more points than the test doses.
  word(sim::ControllerFirmware::kPointCount).store(1000);
  board->advance(1);
  EXPECT_EQ(state(), sim::ControllerFirmware::kIdle);

  command(sim::ControllerFirmware::kStart);
  board->advance(2);
  EXPECT_EQ(state(), sim::ControllerFirmware::kActive);
  const std::uint32_t ticks = word(sim::ControllerFirmware::kActiveTicks).load();
  EXPECT_GT(ticks, 0u);
  board->advance(2);
  // 100 kHz: 100 samples a millisecond.
  EXPECT_EQ(word(sim::ControllerFirmware::kActiveTicks).load(), ticks + 200);
  EXPECT_GT(word(sim::ControllerFirmware::kTimeZeroTicks).load(), 0u);

  command(sim::ControllerFirmware::kStop);
  board->advance(1);
  EXPECT_EQ(state(), sim::ControllerFirmware::kStopped);
  const std::uint32_t stopped_ticks = word(sim::ControllerFirmware::kActiveTicks).load();
  board->advance(1);
  EXPECT_EQ(word(sim::ControllerFirmware::kActiveTicks).load(), stopped_ticks) << "no ticks once stopped";

  command(sim::ControllerFirmware::kReset);
  board->advance(1);
  EXPECT_EQ(state(), sim::ControllerFirmware::kIdle);
  EXPECT_EQ(word(sim::ControllerFirmware::kActiveTicks).load(), 0u);
  EXPECT_EQ(word(sim::ControllerFirmware::kPointsDone).load(), 0u);
}

TEST_F(Nz8FirmwareTest, TheIntensityFlagTogglesFt3AndClearedLeavesIt) {
  startFirmware();
  board->advance(5);
  EXPECT_EQ(firmware->intensityEdges(), 0u) << "flag clear: the line is left";

  setIntensityFlag(1);
  bool seen[2] = {false, false};
  for (int i = 0; i < 10; ++i) {
    board->advance(1);
    seen[ft3Level() ? 1 : 0] = true;
  }
  EXPECT_TRUE(seen[0] && seen[1]) << "the line toggles";
  EXPECT_EQ(firmware->intensityEdges(), 6u) << "an edge every 1.5 ms";

  setIntensityFlag(0);
  const std::uint64_t edges = firmware->intensityEdges();
  const bool level = ft3Level();
  board->advance(10);
  EXPECT_EQ(firmware->intensityEdges(), edges);
  EXPECT_EQ(ft3Level(), level);
}

TEST(Nz8QuadrantChamber, TheSharesFollowTheCentreInTheDetectorsLayout) {
  // Centre at (r, 0) at t = 0 and (0, r) a quarter turn later.
  const sim::QuadrantChamber chamber({.current = 4e-6, .sigma_mm = 2.0, .radius_mm = 1.0, .period_s = 4.0});
  double total = 0;
  for (unsigned q = 0; q < 4; ++q) total += chamber.quadrantCurrent(q, 0);
  EXPECT_NEAR(total, 4e-6, 1e-15);
  // Right of centre: quadrants 2 and 3 (right) carry more than 1 and 4.
  EXPECT_GT(chamber.quadrantCurrent(1, 0), chamber.quadrantCurrent(0, 0));
  EXPECT_GT(chamber.quadrantCurrent(2, 0), chamber.quadrantCurrent(3, 0));
  EXPECT_NEAR(chamber.quadrantCurrent(0, 0), chamber.quadrantCurrent(3, 0), 1e-15);
  // A quarter turn on: above centre, quadrants 1 and 2 (top) carry more.
  const std::uint64_t quarter = 1'000'000'000;
  EXPECT_GT(chamber.quadrantCurrent(0, quarter), chamber.quadrantCurrent(3, quarter));
  EXPECT_GT(chamber.quadrantCurrent(1, quarter), chamber.quadrantCurrent(2, quarter));
  EXPECT_NEAR(chamber.centre(quarter)[1], 1.0, 1e-9);
}

TEST(Nz8QuadrantChamber, TheStageFollowsTheRangeLines) {
  test::SimulatedBoard board;
  auto chamber = std::make_shared<const sim::QuadrantChamber>(
      sim::QuadrantChamber::Beam{.current = 4e-6, .sigma_mm = 2.0, .radius_mm = 0.0, .period_s = 0.0});
  sim::QuadrantChamber::install(chamber, board->analog(), board->memory(), {"q/1", "q/2", "q/3", "q/4"});
  // A centred beam gives 1 uA a quadrant; with the lines low (range 0,
  // 100 MOhm) that saturates at the reference, with the inverting sign.
  EXPECT_NEAR(board->analog().inputAt("q/1", 0), -10.0, 1e-9);
  // Range 4 (1 MOhm): lines 1, 0, 1 low-high as bits 0 to 2 of 4 = 0, 0, 1.
  const std::pair<std::uint64_t, unsigned> lines[3] = {{kNz8Gpio0, 10}, {kNz8Gpio1, 12}, {kNz8Gpio1, 13}};
  auto set_range = [&](unsigned index) {
    for (unsigned bit = 0; bit < 3; ++bit) {
      mio::Address regs = 0;
      ASSERT_TRUE(mio::map(0x1000, lines[bit].first, regs));
      const std::uint32_t mask = 1u << lines[bit].second;
      reg::write32(regs + 0x134, reg::read32(regs + 0x134) & ~mask);
      reg::write32(regs + ((index >> bit) & 1 ? 0x194 : 0x190), mask);
    }
  };
  set_range(4);
  for (const char* input : {"q/1", "q/2", "q/3", "q/4"}) EXPECT_NEAR(board->analog().inputAt(input, 0), -1.0, 1e-9);
  set_range(5);
  EXPECT_NEAR(board->analog().inputAt("q/3", 0), -0.1, 1e-9);
}

}  // namespace
