// The PRU shared-table demonstration board on the simulated AM335x: its
// defaults under the configuration, the table shaped and filled at the
// initialised event, the demonstration block in the PRU shared RAM (the
// descriptor at byte 228, the speed word at 444), the speed setting, the
// board without shared RAM, its page, and the firmware stand-in writing rows
// through the descriptor on manual time.
#include "test/TestTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "sim/PruSubsystem.h"
#include "sim/TestTableFirmware.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"

namespace {

// Address whose mapping the test without shared RAM makes fail, so that the board starts with its
// shared RAM unmapped.
constexpr std::uint64_t kTestTableWindow = 0x4A300000;

// Fixture for one board under a test root. The device root, the simulated machine and the test
// root are declared ahead of the product, because the product is built and started on top of them.
// The row reports land in "reports" and "reported" through a callback that captures the fixture,
// so the product has to be gone before those members are.
struct TestTableBoard : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  std::unique_ptr<test::TestRoot> root = std::make_unique<test::TestRoot>();
  std::unique_ptr<TestTable> product;
  std::uint64_t reports = 0;
  std::vector<RowRange> reported;

  void SetUp() override {
    test::ClockedTest::SetUp();
    // The name equals the default of "pruss/pru0/install/value", so a board started without
    // configuration finds its firmware file. The file has to be there before make() starts the
    // board.
    test::install_stub_firmware(device, {"test_table_pru0"});
  }
  void TearDown() override {
    // The product goes first, while the root whose async it uses and the manual clock still exist;
    // the base class is torn down last.
    test::stop_and_destroy(product, &root->async);
    test::ClockedTest::TearDown();
  }
  // Built, with the row reports counted from the start; started unless not `start`.
  void make(VTree tree = VTree(), bool start = true) {
    tree.setParent(root.get());
    tree.set("name", "test_table");
    product = std::make_unique<TestTable>(tree);
    // Connected between construction and init(), because the table is filled during init(): a
    // later connection would miss the 50000 reports of the fill.
    product->shared_table.rowsChanged.connect([this](RowRange range) {
      ++reports;
      reported.push_back(range);
    });
    // With start false the caller runs init0() to init3() itself and can look at the board between
    // the passes.
    if (start) product->init();
  }
  // Reads one word at a byte offset from the start of the shared RAM, not from the block: the
  // speed word is 444, which is 228 + 216. The offset must be a multiple of 4 for the atomic
  // access, and the shared RAM must be mapped, or the address is built on null.
  std::uint32_t sharedWord(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(product->pruss.shared_ram.load() + offset))
        .load();
  }
  std::shared_ptr<sim::TestTableFirmware> standIn() {
    sim::PruSubsystem* pruss = simulated->memory().model<sim::PruSubsystem>("pruss");
    return pruss ? std::dynamic_pointer_cast<sim::TestTableFirmware>(pruss->firmware(0)) : nullptr;
  }
};

TEST_F(TestTableBoard, DefaultsGiveWayToTheConfiguration) {
  EXPECT_TRUE(NodeFactory::has("test_table"));
  EXPECT_TRUE(NodeFactory::has("TestTable"));
  make(VTree(), false);
  EXPECT_EQ(product->block(), nullptr) << "nothing touches the PRU before the start";
  // The first pass alone puts the defaults in place; the later passes are not needed to read them.
  product->init0();
  EXPECT_EQ(product->getLabel(), "TestTable");
  EXPECT_EQ(product->detail.get(), "TestTable Demonstration");
  EXPECT_EQ(product->test_speed.value.get(), 1000u);
  EXPECT_EQ(product->test_speed.units.get(), "ms");
  EXPECT_EQ(product->shared_table.getLabel(), "shared_table");
  EXPECT_TRUE(product->shared_table.hidden.get());
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "test_table_pru0");
  // The first board leaves the root before another node of the same name is built under it.
  product.reset();

  make(VTree().set("label", "Mine").set("pruss/pru0/install/value", "other_pru0"), false);
  product->init0();
  EXPECT_EQ(product->getLabel(), "Mine");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "other_pru0");
  // A default gives way only where the configuration names the value: "detail" is not in this tree
  // and keeps its default beside the two configured ones.
  EXPECT_EQ(product->detail.get(), "TestTable Demonstration");
}

// Runs the passes one by one to show that the table is shaped and filled in init3(), not earlier.
TEST_F(TestTableBoard, TheInitialisedBoardShapesAndFillsItsTable) {
  make(VTree(), false);
  product->init0();
  product->init1();
  product->init2();
  EXPECT_EQ(product->shared_table.columnCount(), 0u) << "no columns before the board is initialised";
  EXPECT_EQ(reports, 0u);
  product->init3();
  ASSERT_TRUE(product->isInitialized());

  const TableConfig& config = product->shared_table.config;
  EXPECT_EQ(config.column_count.value.get(), 10u);
  EXPECT_EQ(config.row_count.value.get(), 5000u);
  EXPECT_EQ(config.row_capacity.value.get(), 5000u);
  EXPECT_EQ(config.column_names.value.get(),
            (std::vector<std::string>{"col1", "col2", "col3", "col4", "col5", "col6", "col7", "col8", "col9", "col10"}));
  // The types alternate with the fill below: a column of type 3 holds a float's bits, a column of
  // type 1 the integer 1. Only the float columns are editable.
  EXPECT_EQ(config.column_types.value.get(), (std::vector<int>{3, 1, 3, 1, 3, 1, 3, 1, 3, 1}));
  EXPECT_EQ(config.column_editables.value.get(),
            (std::vector<bool>{true, false, true, false, true, false, true, false, true, false}));
  EXPECT_TRUE(config.highlight_enabled.value.get());
  EXPECT_EQ(config.highlight_row_begin.value.get(), 0u);
  EXPECT_EQ(config.highlight_row_end.value.get(), 0u);

  // Odd-numbered columns (1-based) hold float 2.0, even-numbered ones 1, in
  // every row; each cell was reported as its row.
  std::uint32_t wrong = 0;
  // Mismatches are summed and checked once, so a broken fill gives one failure instead of up to
  // 50000. The cells are compared as raw words: 0x40000000 is the bit pattern of the float 2.0.
  for (std::uint32_t row = 0; row < 5000; ++row)
    for (std::uint32_t column = 0; column < 10; ++column)
      wrong += product->shared_table.cell(row, column) != (column % 2 == 0 ? 0x40000000u : 1u);
  EXPECT_EQ(wrong, 0u);
  // One report for each cell: 5000 rows of 10 columns.
  EXPECT_EQ(reports, 50000u);
  ASSERT_EQ(reported.size(), 50000u);
  EXPECT_EQ(reported.front(), (RowRange{0, 0}));
  // Reports 0 to 9 name row 0 and report 10 names row 1, which shows that the fill goes row by
  // row. The size check above keeps these indexes in range.
  EXPECT_EQ(reported[9], (RowRange{0, 0}));
  EXPECT_EQ(reported[10], (RowRange{1, 1}));
  EXPECT_EQ(reported.back(), (RowRange{4999, 4999}));
}

TEST_F(TestTableBoard, TheBlockHoldsTheDescriptorAndTheSpeedWord) {
  // Whatever "test_speed" holds, the firmware starts at 1000 ms.
  make(VTree().set("test_speed/value", "300"));
  ASSERT_NE(product->block(), nullptr);
  EXPECT_EQ(product->block(), product->pruss.shared_ram.load() + 228);
  EXPECT_EQ(product->shared_table.sharedHeader(), reinterpret_cast<TableSharedHeader*>(product->block()));
  // The configured 300 stays in the IO while the shared word holds 1000: the start does not copy
  // the setting to the firmware, only a later change does.
  EXPECT_EQ(product->test_speed.value.get(), 300u);
  EXPECT_EQ(sharedWord(444), 1000u);
  // The descriptor describes the table as filled.
  EXPECT_EQ(sharedWord(228 + 0) & 0xFF, 1u);
  // Offsets inside the descriptor are added to its start at byte 228, so this word is byte 232 of
  // the shared RAM.
  EXPECT_EQ(sharedWord(228 + 4), 5000u);
  EXPECT_EQ(sharedWord(228 + 8), 5000u);
  EXPECT_EQ(sharedWord(228 + 12), 10u);
  // The word holds 32 bits, so the table's physical address is narrowed before the comparison.
  EXPECT_EQ(sharedWord(228 + 200), static_cast<std::uint32_t>(product->shared_table.physicalAddress()));

  {
    test::CapturedOutput out;
    product->test_speed.value.set(250u);
    EXPECT_EQ(out.messages(), std::vector<std::string>{"test_speed: 250"});
  }
  EXPECT_EQ(sharedWord(444), 250u);
  // The same value again is no change: nothing logged, nothing written.
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(product->block() + 216)).store(7);
  {
    test::CapturedOutput out;
    product->test_speed.value.set(250u);
    EXPECT_TRUE(out.messages().empty());
  }
  // The 7 was stored through block() + 216, which is the same word as byte 444. Had setting 250
  // again written anything, the word would be back at 250; without the marker a repeated write
  // could not be seen.
  EXPECT_EQ(sharedWord(444), 7u);
}

TEST_F(TestTableBoard, WithoutSharedRamTheSpeedIsOnlyLoggedAndTheTableStillFilled) {
  simulated->memory().setStrict(true);
  // Has to come before make(), since the shared RAM is mapped while the board starts.
  simulated->memory().failMappingsOf(kTestTableWindow, ENOMEM);
  make();
  ASSERT_TRUE(product->isInitialized());
  EXPECT_FALSE(product->pruss.isSharedRAMMapped());
  EXPECT_EQ(product->block(), nullptr);
  EXPECT_EQ(product->shared_table.sharedHeader(), nullptr);
  EXPECT_EQ(product->shared_table.rowCount(), 5000u);
  EXPECT_EQ(product->shared_table.cell(4999, 8), 0x40000000u);
  EXPECT_EQ(product->shared_table.cell(4999, 9), 1u);
  EXPECT_EQ(reports, 50000u);
  // Capturing starts after the board is up, so the messages of the start are not in the comparison
  // and the speed line must be the only one.
  test::CapturedOutput out;
  product->test_speed.value.set(40u);
  EXPECT_EQ(out.messages(), std::vector<std::string>{"test_speed: 40"});
}

TEST_F(TestTableBoard, ThePageShowsTheSpeedThenTheTable) {
  make();
  HTML element("div");
  EXPECT_EQ(&product->renderContentHTML(element), &element);
  // Guards child(0) below; the speed and the table need at least two children.
  ASSERT_GE(element.childCount(), 2u);
  const std::vector<std::string> first = test::paths_of(element.child(0));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front(), product->test_speed.getPath());
  const std::vector<const HTML*> tables = test::all(element, "x-table");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(test::paths_of(*tables[0]), std::vector<std::string>{product->shared_table.getPath()});
  // The table's "hidden" default reaches the page as an attribute of the element inside x-table.
  EXPECT_EQ(test::attr(tables[0]->child(0), "hidden"), "true");
}

TEST_F(TestTableBoard, TheStandInWritesARowAtTheChosenSpeedAndTheTableReportsIt) {
  make();
  const std::shared_ptr<sim::TestTableFirmware> firmware = standIn();
  ASSERT_NE(firmware, nullptr) << "the first core runs the stand-in of \"test_table_pru0\"";
  product->test_speed.value.set(250u);
  simulated->advance(1);  // the stand-in sees the bound descriptor
  const std::uint64_t before = firmware->rowsWritten();
  // Drops the reports of the fill, so that the final count covers the four periods alone.
  reported.clear();
  // Each period is split into 249 ms and 1 ms to pin the moment of the write: at 249 ms the count
  // is unchanged, at 250 ms it is one higher.
  for (int period = 1; period <= 4; ++period) {
    simulated->advance(249);
    EXPECT_EQ(firmware->rowsWritten(), before + period - 1) << period;
    simulated->advance(1);
    EXPECT_EQ(firmware->rowsWritten(), before + period) << period;
    const std::uint32_t row = firmware->lastRow();
    // Holds as long as the four periods write different rows, since a row written twice would show
    // 3.
    EXPECT_EQ(product->shared_table.cell(row, 1), 2u) << "column 2 counted up from the fill's 1";
    EXPECT_EQ(product->shared_table.cell(row, 0), 0x40000000u);
    // The table's 10 ms routine turns the mark into the row's report.
    product->shared_table.writeToFile();
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), (RowRange{row, row}));
  }
  // One report for each period: writeToFile() reports a marked row once.
  EXPECT_EQ(reported.size(), 4u);
}

TEST_F(TestTableBoard, AnotherConfiguredFirmwareRunsInsteadOfTheStandIn) {
  test::install_stub_firmware(device, {"idle"});
  // The firmware name has to be in the tree before the start, which loads it onto the first core.
  make(VTree().set("pruss/pru0/install/value", "idle"));
  sim::PruSubsystem* pruss = simulated->memory().model<sim::PruSubsystem>("pruss");
  ASSERT_NE(pruss, nullptr);
  EXPECT_EQ(pruss->firmwareName(0), "idle");
  // Null here because the model of the first core is not a TestTableFirmware, the "pruss" model
  // itself having been checked above.
  EXPECT_EQ(standIn(), nullptr);
}

}  // namespace
