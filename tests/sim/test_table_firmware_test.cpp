// The "test_table_pru0" stand-in against the offsets of the table
// demonstration's block in the PRU shared RAM (the descriptor at byte 228,
// the speed word at 444), on manual time: the program's side is played by
// hand, with a row block from the machine's contiguous pool.
#include "sim/TestTableFirmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "sim/TableFirmware.h"
#include "std/mio.h"
#include "support/SimulatedBoard.h"

namespace {

constexpr std::uint64_t kTestTablePruss = 0x4A300000;
constexpr std::uint64_t kTestTableShared = kTestTablePruss + sim::pru::kSharedRamOffset;
constexpr std::uint32_t kTestTableColumns = 10;
constexpr std::uint32_t kTestTableRows = 50;

struct SimTestTable : testing::Test {
  test::SimulatedBoard board;
  std::uint64_t block_physical = 0;
  std::uint32_t* block = nullptr;
  // The program's view of the descriptor, through the same helper.
  std::unique_ptr<sim::TableFirmware> descriptor;
  std::shared_ptr<sim::TestTableFirmware> firmware;

  void SetUp() override {
    block = static_cast<std::uint32_t*>(
        mio::alloc_contiguous(4 * kTestTableColumns * kTestTableRows, block_physical));
    ASSERT_NE(block, nullptr);
    for (std::uint32_t i = 0; i < kTestTableColumns * kTestTableRows; ++i) block[i] = 1;
    descriptor = std::make_unique<sim::TableFirmware>(board->memory(), kTestTableShared + sim::test_table::kDescriptor);
    firmware = std::dynamic_pointer_cast<sim::TestTableFirmware>(sim::FirmwareRegistry::make("test_table_pru0"));
    ASSERT_NE(firmware, nullptr);
    board->startFirmware(firmware, sim::FirmwareSite{&board.machine(), kTestTablePruss, 0});
  }
  // What attachSharedHeader and the table's shape put in the descriptor.
  void bind(std::uint32_t rows = kTestTableRows) {
    descriptor->setWord(sim::TableFirmware::kRowCount, rows);
    descriptor->setWord(sim::TableFirmware::kRowCapacity, kTestTableRows);
    descriptor->setWord(sim::TableFirmware::kColumnCount, kTestTableColumns);
    descriptor->setWord(sim::TableFirmware::kBlockPhysical, static_cast<std::uint32_t>(block_physical));
    descriptor->setWord(sim::TableFirmware::kMapped, 1);
  }
  void setSpeed(std::uint32_t ms) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(
                                       board->memory().host(kTestTableShared + sim::test_table::kSpeed, 4)))
        .store(ms);
  }
  std::uint32_t counted(std::uint32_t row) const { return block[row * kTestTableColumns + 1]; }
  // The rows of the marked slots, in slot order; the marks are cleared as
  // the program's routine does.
  std::vector<std::int32_t> takeMarks() {
    std::vector<std::int32_t> rows;
    for (std::uint32_t slot = 0; slot < sim::TableFirmware::kSlots; ++slot) {
      if (!descriptor->slotMarked(slot)) continue;
      rows.push_back(static_cast<std::int32_t>(
          descriptor->word(sim::TableFirmware::kSlotRow + sim::TableFirmware::kSlotStride * slot)));
      std::atomic_ref<std::uint8_t>(*board->memory().host(
                                        kTestTableShared + sim::test_table::kDescriptor + sim::TableFirmware::kSlotFlag +
                                            sim::TableFirmware::kSlotStride * slot,
                                        1))
          .store(0);
    }
    return rows;
  }
  std::uint32_t changedCells() const {
    std::uint32_t changed = 0;
    for (std::uint32_t i = 0; i < kTestTableColumns * kTestTableRows; ++i) changed += block[i] != 1;
    return changed;
  }
};

TEST_F(SimTestTable, NothingIsWrittenOrMarkedUntilTheDescriptorIsBound) {
  setSpeed(10);
  board->advance(500);
  EXPECT_EQ(firmware->rowsWritten(), 0u);
  EXPECT_EQ(changedCells(), 0u);
  EXPECT_TRUE(takeMarks().empty());
  EXPECT_FALSE(descriptor->pending());

  // Bound but without a speed, or with the "mapped" byte cleared again (a
  // table being reloaded): still nothing.
  setSpeed(0);
  bind();
  board->advance(500);
  EXPECT_EQ(firmware->rowsWritten(), 0u);
  setSpeed(10);
  descriptor->setWord(sim::TableFirmware::kMapped, 0);
  board->advance(500);
  EXPECT_EQ(firmware->rowsWritten(), 0u);
  EXPECT_EQ(changedCells(), 0u);
}

TEST_F(SimTestTable, OneRowPerPeriodCountedUpInItsSecondColumnAndMarkedInTheNextSlot) {
  setSpeed(1000);
  bind();
  board->advance(1);  // the binding is seen
  board->advance(999);
  EXPECT_EQ(firmware->rowsWritten(), 0u);
  board->advance(1);
  ASSERT_EQ(firmware->rowsWritten(), 1u);
  EXPECT_EQ(counted(0), 2u);
  EXPECT_EQ(changedCells(), 1u) << "only column 1 of the row";
  EXPECT_EQ(takeMarks(), std::vector<std::int32_t>{0});

  // A faster speed takes effect at once, every 250 ms from then on.
  setSpeed(250);
  board->advance(249);
  EXPECT_EQ(firmware->rowsWritten(), 1u);
  board->advance(1);
  EXPECT_EQ(firmware->rowsWritten(), 2u);
  EXPECT_EQ(firmware->lastRow(), 1u);
  EXPECT_EQ(counted(1), 2u);
  board->advance(750);
  EXPECT_EQ(firmware->rowsWritten(), 5u);
  EXPECT_EQ(takeMarks(), (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_FALSE(descriptor->pending());
}

TEST_F(SimTestTable, RowsWrapAtTheRowCountAndCountUpAgain) {
  setSpeed(5);
  bind(3);
  board->advance(1 + 5 * 7);
  EXPECT_EQ(firmware->rowsWritten(), 7u);
  EXPECT_EQ(counted(0), 4u);
  EXPECT_EQ(counted(1), 3u);
  EXPECT_EQ(counted(2), 3u);
  EXPECT_EQ(counted(3), 1u) << "beyond the row count";
}

TEST_F(SimTestTable, WithEverySlotUnreadThePendingRangeTakesTheRows) {
  setSpeed(1);
  bind();
  board->advance(1 + 25);
  ASSERT_EQ(firmware->rowsWritten(), 25u);
  for (std::uint32_t slot = 0; slot < sim::TableFirmware::kSlots; ++slot) EXPECT_TRUE(descriptor->slotMarked(slot));
  ASSERT_TRUE(descriptor->pending());
  EXPECT_EQ(descriptor->word(sim::TableFirmware::kPendingFirst), 20u);
  EXPECT_EQ(descriptor->word(sim::TableFirmware::kPendingLast), 24u);
  std::vector<std::int32_t> expected;
  for (std::int32_t row = 0; row < 20; ++row) expected.push_back(row);
  EXPECT_EQ(takeMarks(), expected);
  // Freed slots are taken again.
  board->advance(1);
  EXPECT_EQ(takeMarks(), std::vector<std::int32_t>{25});
}

TEST_F(SimTestTable, TheModelAsksToBeWokenForItsNextRowOnly) {
  EXPECT_EQ(firmware->idleUntilNs(0), UINT64_MAX) << "nothing due while unbound";
  setSpeed(100);
  bind();
  board->advance(1);
  board->advance(40);
  const std::uint64_t now = board->nowNs();
  EXPECT_EQ(firmware->idleUntilNs(now), now + 60000000u);
}

}  // namespace
