// The controller firmware stand-in against the register block's offsets, in
// manual time: the state it keeps for each command, the points it plays from
// the table the descriptor names, the rows it reports through the pending
// range, and its fault switches. The test plays the program's side with the
// block's literal offsets.

#include "sim/ControllerFirmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "sim/Firmware.h"
#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "std/mio.h"
#include "support/SimulatedBoard.h"

namespace {

constexpr std::uint64_t kControllerPruss = 0x4A300000;
constexpr std::uint64_t kControllerBlock = kControllerPruss + sim::pru::kSharedRamOffset + 0x110;
// 500 us per controller tick: two samples per millisecond of sim time.
constexpr std::uint64_t kControllerSampleNs = 500'000;
constexpr std::uint32_t kPointColumns = 2;
constexpr std::uint32_t kPointRows = 3;

// The stand-in ticked by the machine, as a product's firmware model runs it.
class ControllerFirmwareModel : public sim::FirmwareModel {
 public:
  explicit ControllerFirmwareModel(sim::ControllerFirmware& firmware) : firmware_(firmware) {}
  void tick(std::uint64_t dt_ns) override { firmware_.tick(dt_ns); }

 private:
  sim::ControllerFirmware& firmware_;
};

class ControllerFirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rows = static_cast<std::uint32_t*>(mio::alloc_contiguous(kPointRows * kPointColumns * 4, rows_physical));
    ASSERT_NE(rows, nullptr);
    // The descriptor as the program binds it: mapped, three rows of two
    // columns at the block's physical address.
    at<std::uint8_t>(0x04 + 0).store(1);
    at<std::uint32_t>(0x04 + 4).store(kPointRows);
    at<std::uint32_t>(0x04 + 8).store(kPointRows);
    at<std::uint32_t>(0x04 + 12).store(kPointColumns);
    at<std::uint32_t>(0x04 + 200).store(static_cast<std::uint32_t>(rows_physical));
    firmware = std::make_unique<sim::ControllerFirmware>(board->memory(), kControllerBlock, kControllerSampleNs);
    model = std::make_shared<ControllerFirmwareModel>(*firmware);
    board->startFirmware(model, {&board.machine(), kControllerPruss, 0});
  }
  void TearDown() override { board->stopFirmware(model); }

  template <typename T>
  std::atomic_ref<T> at(std::uint32_t offset) {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(board->memory().host(kControllerBlock + offset, sizeof(T))));
  }
  void command(std::uint16_t code) { at<std::uint16_t>(0x00).store(code); }
  void pointCount(std::uint32_t count) { at<std::uint32_t>(0xDC).store(count); }
  std::uint16_t state() { return at<std::uint16_t>(0xE0).load(); }
  std::uint32_t activeTicks() { return at<std::uint32_t>(0xF0).load(); }
  std::uint32_t pointsDone() { return at<std::uint32_t>(0xF4).load(); }
  std::uint32_t timeZeroTicks() { return at<std::uint32_t>(0xF8).load(); }
  bool pending() { return at<std::uint8_t>(0x04 + 184).load() != 0; }
  std::uint32_t pendingFirst() { return at<std::uint32_t>(0x04 + 188).load(); }
  std::uint32_t pendingLast() { return at<std::uint32_t>(0x04 + 192).load(); }
  // What the program does with a pending range it has reported.
  void takePending() {
    at<std::uint32_t>(0x04 + 188).store(pendingLast() + 1);
    at<std::uint8_t>(0x04 + 184).store(0);
  }
  std::uint32_t cell(std::uint32_t row, std::uint32_t column) {
    return std::atomic_ref<std::uint32_t>(rows[row * kPointColumns + column]).load();
  }
  // Starts a session of three points of four samples (2 ms each).
  void startThreePoints() {
    firmware->setSamplesPerPoint(4);
    pointCount(3);
    command(1);
  }

  test::SimulatedBoard board;
  std::uint32_t* rows = nullptr;
  std::uint64_t rows_physical = 0;
  std::unique_ptr<sim::ControllerFirmware> firmware;
  std::shared_ptr<ControllerFirmwareModel> model;
};

TEST_F(ControllerFirmwareTest, PlaysEachPointIntoItsRowAndCompletes) {
  firmware->setPointResults([](std::uint32_t point, std::uint32_t samples, sim::TableFirmware& table) {
    table.setCell(point, 1, 100 * (point + 1) + samples);
  });
  board->advance(3);
  EXPECT_EQ(state(), 0u);  // nothing commanded yet (the command word reads pause)
  EXPECT_EQ(activeTicks(), 0u);

  startThreePoints();
  board->advance(1);
  EXPECT_EQ(state(), 1u);
  EXPECT_EQ(activeTicks(), 2u);
  EXPECT_EQ(timeZeroTicks(), 1u);  // the first active tick of the session
  EXPECT_EQ(pointsDone(), 0u);
  EXPECT_FALSE(pending());

  for (std::uint32_t point = 0; point < 3; ++point) {
    SCOPED_TRACE(point);
    board->advance(point == 0 ? 1 : 2);
    EXPECT_EQ(pointsDone(), point + 1);
    EXPECT_EQ(activeTicks(), 4 * (point + 1));
    EXPECT_EQ(cell(point, 1), 100 * (point + 1) + 4);
    ASSERT_TRUE(pending());
    EXPECT_EQ(pendingFirst(), point);
    EXPECT_EQ(pendingLast(), point);
    EXPECT_EQ(state(), point < 2 ? 1u : 4u);
    takePending();
  }
  EXPECT_EQ(cell(0, 0), 0u);  // only the results column was written
  board->advance(5);
  EXPECT_EQ(state(), 4u);
  EXPECT_EQ(activeTicks(), 12u);
  EXPECT_EQ(timeZeroTicks(), 1u);
  EXPECT_FALSE(pending());
}

TEST_F(ControllerFirmwareTest, RowsNotYetTakenExtendThePendingRange) {
  startThreePoints();
  board->advance(6);
  EXPECT_EQ(state(), 4u);
  ASSERT_TRUE(pending());
  EXPECT_EQ(pendingFirst(), 0u);
  EXPECT_EQ(pendingLast(), 2u);
}

TEST_F(ControllerFirmwareTest, PointsBeyondTheTableAreCountedButNotReported) {
  firmware->setPointFinished([](std::uint32_t point, std::uint32_t samples) { return samples >= point + 1; });
  pointCount(5);
  command(1);
  board->advance(7);  // 14 samples: points of 1, 2, 3, 4 and 5 samples are 15
  EXPECT_EQ(pointsDone(), 4u);
  EXPECT_EQ(pendingLast(), 2u);  // rows 3 and 4 are not in the table
  board->advance(1);
  EXPECT_EQ(pointsDone(), 5u);
  EXPECT_EQ(state(), 4u);
}

TEST_F(ControllerFirmwareTest, PauseResumeStopAndReset) {
  startThreePoints();
  board->advance(1);
  ASSERT_EQ(state(), 1u);
  ASSERT_EQ(activeTicks(), 2u);

  command(0);
  board->advance(2);
  EXPECT_EQ(state(), 0u);
  EXPECT_EQ(activeTicks(), 2u);
  command(1);
  board->advance(1);
  EXPECT_EQ(state(), 1u);
  EXPECT_EQ(activeTicks(), 4u);
  EXPECT_EQ(pointsDone(), 1u);
  EXPECT_EQ(timeZeroTicks(), 1u);  // once per session, not per resume

  command(3);  // no reset while active
  board->advance(1);
  EXPECT_EQ(state(), 1u);
  EXPECT_EQ(activeTicks(), 6u);

  command(2);
  board->advance(1);
  EXPECT_EQ(state(), 3u);
  EXPECT_EQ(activeTicks(), 6u);
  command(1);  // a stopped session does not start again before a reset
  board->advance(1);
  EXPECT_EQ(state(), 3u);

  command(3);
  board->advance(1);
  EXPECT_EQ(state(), 0u);
  EXPECT_EQ(activeTicks(), 0u);
  EXPECT_EQ(pointsDone(), 0u);
  EXPECT_EQ(timeZeroTicks(), 0u);

  // Stop reaches a paused session, but not one that never started.
  command(2);
  board->advance(1);
  EXPECT_EQ(state(), 0u);
  command(1);
  board->advance(1);
  command(0);
  board->advance(1);
  ASSERT_EQ(state(), 0u);
  command(2);
  board->advance(1);
  EXPECT_EQ(state(), 3u);

  // A completed session waits for its reset too.
  command(3);
  board->advance(1);
  command(1);
  board->advance(6);
  EXPECT_EQ(state(), 4u);
  command(2);
  board->advance(1);
  EXPECT_EQ(state(), 4u);
  command(3);
  board->advance(1);
  EXPECT_EQ(state(), 0u);
  EXPECT_EQ(pointsDone(), 0u);
}

TEST_F(ControllerFirmwareTest, ErrorAndStallSwitches) {
  startThreePoints();
  board->advance(1);
  firmware->setError(true);
  board->advance(1);
  EXPECT_EQ(state(), 2u);
  const std::uint32_t ticks = activeTicks();
  command(3);  // no way out while the fault lasts
  board->advance(1);
  EXPECT_EQ(state(), 2u);
  firmware->setError(false);
  command(1);  // nor after it, but by a reset
  board->advance(1);
  EXPECT_EQ(state(), 2u);
  EXPECT_EQ(activeTicks(), ticks);
  command(3);
  board->advance(1);
  EXPECT_EQ(state(), 0u);
  EXPECT_EQ(activeTicks(), 0u);

  command(1);
  board->advance(1);
  ASSERT_EQ(activeTicks(), 2u);
  firmware->setStall(true);
  command(2);
  board->advance(5);
  EXPECT_EQ(state(), 1u);  // the command goes unread
  EXPECT_EQ(activeTicks(), 2u);
  EXPECT_EQ(pointsDone(), 0u);
  firmware->setStall(false);
  command(1);
  board->advance(1);
  EXPECT_EQ(activeTicks(), 4u);
  EXPECT_EQ(pointsDone(), 1u);
}

TEST_F(ControllerFirmwareTest, TearingLeavesTheHighHalfForTheNextSample) {
  const std::uint64_t first = 0x1111111122222222ull;
  const std::uint64_t second = 0x3333333344444444ull;
  firmware->store64(0xFC, first);
  EXPECT_EQ(at<std::uint32_t>(0xFC).load(), 0x22222222u);
  EXPECT_EQ(at<std::uint32_t>(0x100).load(), 0x11111111u);

  firmware->setTearing(true);
  firmware->store64(0xFC, second);
  EXPECT_EQ(at<std::uint32_t>(0xFC).load(), 0x44444444u);
  EXPECT_EQ(at<std::uint32_t>(0x100).load(), 0x11111111u);  // the old high half
  board->advance(1);
  EXPECT_EQ(firmware->load64(0xFC), second);

  // A second write finishes the first one before it starts.
  firmware->store64(0x104, first);
  firmware->store64(0x10C, second);
  EXPECT_EQ(firmware->load64(0x104), first);
  EXPECT_EQ(at<std::uint32_t>(0x110).load(), 0u);
  board->advance(1);
  EXPECT_EQ(firmware->load64(0x10C), second);
}

}  // namespace
