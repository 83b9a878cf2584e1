// What every data table shares: chunked notification of changed rows, the
// ring of recent ranges that live-data subscriptions read, the JSON of rows,
// loading rows from CSV text, capturing a row and clearing.

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <stdexcept>
#include <thread>

#include "core/AnalogIO.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"
#include "support/VectorTable.h"

namespace {

using test::named;

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

class TableTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root.init();
    table.rowsChanged.connect([this](RowRange range) { reported.push_back(range); });
  }

  std::string rows(RowRange range) const {
    std::string out;
    table.writeRowJSON(out, range);
    return out;
  }

  test::TestRoot root;
  test::VectorTable table{named(&root, "t")};
  std::vector<RowRange> reported;
};

TEST_F(TableTest, NotificationsCarryAtMostTwentyThousandCells) {
  table.notifyAllRowsChanged();  // no rows
  EXPECT_TRUE(reported.empty());

  table.setColumns(std::vector<int>(5000, Float32));
  table.config.row_count.value.set(12u);
  table.notifyAllRowsChanged();
  EXPECT_EQ(reported, (std::vector<RowRange>{{0, 3}, {4, 7}, {8, 11}}));

  // Without columns a range is one chunk; beyond 20000 columns a row is.
  reported.clear();
  table.setColumns({});
  EXPECT_EQ(table.rowsPerNotification(), 0u);
  table.notifyRowsChanged(0, 4000000000u);
  EXPECT_EQ(reported, (std::vector<RowRange>{{0, 4000000000u}}));
  reported.clear();
  table.setColumns(std::vector<int>(20001, Int32));
  table.notifyRowsChanged(7, 9);
  EXPECT_EQ(reported, (std::vector<RowRange>{{7, 7}, {8, 8}, {9, 9}}));

  // An empty range is delivered as it is.
  reported.clear();
  table.notifyRowsChanged(5, 4);
  table.notifyRowsChanged(0, kNone);
  EXPECT_EQ(reported, (std::vector<RowRange>{{5, 4}, {0, kNone}}));
}

TEST_F(TableTest, TheRingRecordsOnlyWhileRead) {
  table.setColumns({Int32, Int32});
  table.notifyRowsChanged(0, 3);
  EXPECT_EQ(table.rangesWritten(), 0u);
  EXPECT_EQ(table.rangeRingLength(), 0u);

  std::uint64_t first_reader = table.addRangeReader();
  std::uint64_t second_reader = table.addRangeReader();
  EXPECT_EQ(table.rangeReaders(), 2);
  EXPECT_EQ(table.rangeRingLength(), Table::kRingLength);
  table.notifyRowsChanged(2, 1);  // the empty range is recorded too
  table.notifyRowChanged(9);
  EXPECT_EQ(table.rangesWritten(), 2u);

  // Readers read the same ring independently.
  RowRange range;
  ASSERT_TRUE(table.takeChangedRange(first_reader, range));
  EXPECT_EQ(range, (RowRange{2, 1}));
  ASSERT_TRUE(table.takeChangedRange(first_reader, range));
  EXPECT_EQ(range, (RowRange{9, 9}));
  EXPECT_FALSE(table.takeChangedRange(first_reader, range));
  ASSERT_TRUE(table.takeChangedRange(second_reader, range));
  EXPECT_EQ(range, (RowRange{2, 1}));

  // Lapped by more than the ring's length: on from the oldest range held.
  for (std::uint32_t row = 0; row < Table::kRingLength + 10; ++row) table.notifyRowChanged(row);
  ASSERT_TRUE(table.takeChangedRange(second_reader, range));
  EXPECT_EQ(range, (RowRange{10, 10}));
  std::uint64_t count = 1;
  while (table.takeChangedRange(second_reader, range)) ++count;
  EXPECT_EQ(count, Table::kRingLength);
  EXPECT_EQ(range, (RowRange{Table::kRingLength + 9, Table::kRingLength + 9}));

  table.removeRangeReader();
  EXPECT_EQ(table.rangeRingLength(), Table::kRingLength);
  table.removeRangeReader();
  EXPECT_EQ(table.rangeReaders(), 0);
  EXPECT_EQ(table.rangeRingLength(), 0u);
  EXPECT_EQ(table.rangesWritten(), 0u);
  table.removeRangeReader();  // one too many changes nothing
  EXPECT_EQ(table.rangeReaders(), 0);
}

TEST_F(TableTest, RowsAsJSON) {
  table.setColumns({Int32, Int32});
  table.setRow(3, {7, static_cast<std::uint32_t>(-2)});
  table.setRow(4, {5, EmptyCell});
  EXPECT_EQ(rows({3, 4}), "[3,[7,-2]],[4,[5,null]]");
  EXPECT_EQ(rows({5, 4}), "");

  // Every type's form, and null for a type the table does not know.
  table.setColumns({Boolean, UInt32, Float32, 9});
  table.setRow(0, {1, 4000000000u, 0x3FC00000u, 5});
  EXPECT_EQ(rows({0, 0}), "[0,[true,4000000000,1.5,null]]");
  std::string out;
  table.config.column_types.value.set(std::vector<int>{Boolean});
  EXPECT_THROW(table.writeCellJSON(0, 1, out), std::out_of_range);

  table.setColumns({});
  EXPECT_EQ(rows({5, 5}), "[5,[]]");

  // The client reads a written row back into its cells.
  table.setColumns({Int32, Int32});
  std::vector<TableCell> cells;
  ASSERT_TRUE(readCellsRowJSON(rows({4, 4}), {Int32, Int32}, cells));
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].row, 4u);
  EXPECT_EQ(cells[0].column, 0u);
  EXPECT_EQ(cells[0].value, 5u);
  EXPECT_EQ(cells[1].column, 1u);
  EXPECT_EQ(cells[1].value, EmptyCell);
  cells.clear();
  ASSERT_TRUE(readCellsRowJSON("[5,[]]", {}, cells));
  EXPECT_TRUE(cells.empty());
}

struct CSVCase {
  const char* name;
  std::vector<int> types;
  std::vector<std::uint32_t> map;
  const char* text;
  unsigned int row_count;
  const char* json;  // rows 0 .. row_count - 1
  std::vector<RowRange> reports;
};

TEST_F(TableTest, CSVLoadsRowsAfterTheHeader) {
  const std::vector<CSVCase> cases = {
      {"header only", {Int32}, {}, "a\n", 0, "", {{0, kNone}}},
      {"no line end", {Int32, Int32}, {}, "a,b\n1,2", 1, "[0,[1,2]]", {{0, 0}}},
      {"CR LF", {Int32, Int32}, {}, "a,b\r\n1,2\r\n3,4\r\n", 2, "[0,[1,2]],[1,[3,4]]", {{0, 1}}},
      {"blanks around a line", {UInt32, UInt32}, {}, "a,b\n  0x10,2 \t\n", 1, "[0,[16,2]]", {{0, 0}}},
      {"empty fields", {Int32, Int32, Int32}, {}, "a,b,c\n,5\n", 1, "[0,[null,5,null]]", {{0, 0}}},
      {"empty line", {Int32}, {}, "a\n1\n\n2\n", 3, "[0,[1]],[1,[null]],[2,[2]]", {{0, 2}}},
      {"booleans", {Boolean, Float32}, {}, "a,b\ntrue,2.5\nfalse,-1\n", 2, "[0,[true,2.5]],[1,[false,-1]]",
       {{0, 1}}},
      {"mapped", {Int32, Int32}, {1, 0, 1}, "a,x,b\n1,99,2,77\n", 1, "[0,[1,2]]", {{0, 0}}},
  };
  for (const CSVCase& c : cases) {
    SCOPED_TRACE(c.name);
    table.setColumns(c.types);
    table.config.row_count.value.set(99u);
    reported.clear();
    table.readCSVMapped(c.text, c.map);
    EXPECT_EQ(table.config.row_count.value.get(), c.row_count);
    EXPECT_EQ(rows({0, c.row_count - 1}), c.json);
    EXPECT_EQ(reported, c.reports);
  }

  // A blank inside a field stays part of it (a text that no longer reads as
  // a number); an empty field is stored as the empty cell.
  table.setColumns({Int32, Int32});
  table.readCSV("a,b\n7, 8\n,\n");
  EXPECT_EQ(table.cell(0, 1), 8u);
  EXPECT_EQ(table.cell(1, 0), EmptyCell);
  EXPECT_EQ(table.cell(1, 1), EmptyCell);

  // With an empty map a field beyond the column types is an error.
  table.setColumns({Int32});
  EXPECT_THROW(table.readCSV("a\n1,2\n"), std::out_of_range);
}

TEST_F(TableTest, CSVReportsInChunksAndStopsAtTheCapacity) {
  table.setColumns(std::vector<int>(5000, Int32));  // chunks of 4 rows
  table.config.row_count.value.set(12u);
  table.config.row_count.value.set(0u);  // capacity 100 from the default
  std::string text = "h\n";
  for (int i = 0; i < 11; ++i) text += std::to_string(i) + "\n";
  table.readCSV(text);
  // Five rows, then the rest; each report split into chunks.
  EXPECT_EQ(reported, (std::vector<RowRange>{{0, 3}, {4, 4}, {5, 8}, {9, 9}, {10, 10}}));
  EXPECT_EQ(table.config.row_count.value.get(), 11u);

  // Lines beyond the capacity are refused: the rows that fit stay.
  table.setColumns({Int32});
  reported.clear();
  text = "h\n";
  for (int i = 0; i < 103; ++i) text += std::to_string(i) + "\n";
  try {
    table.readCSV(text);
    ADD_FAILURE() << "no error";
  } catch (const std::length_error& error) {
    EXPECT_NE(std::string(error.what()).find("holds 100 rows: 3 lines refused"), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(table.config.row_count.value.get(), 100u);
  EXPECT_EQ(table.cell(99, 0), 99u);
  EXPECT_EQ(table.cell(100, 0), 0u);  // never written
  EXPECT_EQ(reported, (std::vector<RowRange>{{0, 99}}));
}

TEST_F(TableTest, CaptureWritesTheColumnFields) {
  AnalogIO current(named(&root, "current"));
  IO<int> count(named(&root, "count"));
  current.init();
  count.init();
  table.setColumns({Float32, Int32, Int32});
  table.config.columnFields = {&current.value, nullptr, &count.value};
  current.value.set(1.5);
  count.value.set(-4);
  table.setCell(2, 1, 77);
  table.captureRow(2);
  EXPECT_EQ(rows({2, 2}), "[2,[1.5,77,-4]]");
}

TEST_F(TableTest, ClearButtonEmptiesTheTable) {
  table.setColumns({Int32});
  table.config.row_count.value.set(8u);
  int reloads = 0;
  table.get(Table::kReloaded).connect([&] { ++reloads; });
  tick();
  table.clear_button.value.set(true);
  EXPECT_EQ(table.config.row_count.value.get(), 0u);
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(table.config.row_capacity.value.get(), 100u);
}

class TableStartTest : public test::ClockedTest {};

TEST_F(TableStartTest, InitialisedTableAnnouncesItsConfiguration) {
  test::TestRoot root;
  test::VectorTable table(named(&root, "t"));
  root.init();
  int config_changes = 0;
  table.config.get(EVENT_VALUE_CHANGED).connect([&] { ++config_changes; });
  const auto count_before = table.config.change_count.value.get();
  table.emit(EVENT_NODE_INITIALIZED);
  EXPECT_EQ(config_changes, 1);
  EXPECT_EQ(table.config.change_count.value.get(), count_before + 1);
}

TEST_F(TableTest, ChildrenAndDefaults) {
  EXPECT_EQ(table.clear_button.getLabel(), "Clear Table");
  EXPECT_EQ(table.clear_button.icon.get(), "cross");
  EXPECT_EQ(table.clear_button.permissions.get(), "protected");
  EXPECT_FALSE(table.store_enabled.value.get());
  EXPECT_EQ(table.store_enabled.store.get(), "config");
  EXPECT_EQ(table.store_file_path.value.get(), "/root/table.csv");
  EXPECT_EQ(table.circular_count.value.get(), 0u);
  EXPECT_TRUE(table.circular_count.readonly.get());
  table.config.row_count.value.set(0u);
  EXPECT_EQ(table.nextRow(98), 99u);
  EXPECT_EQ(table.nextRow(99), 0u);
}

// A thread that changes rows while another subscribes, reads and leaves.
TEST_F(TableTest, RingWriterAndReadersRunConcurrently) {
  table.setColumns({Int32, Int32});
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint32_t row = 0; row < 50000; ++row) table.notifyRowChanged(row % 1000);
    done = true;
  });
  std::uint64_t taken = 0;
  for (int round = 0; round < 200 && !done; ++round) {
    std::uint64_t position = table.addRangeReader();
    RowRange range;
    for (int i = 0; i < 100 && table.takeChangedRange(position, range); ++i) {
      EXPECT_EQ(range.first, range.last);  // never torn
      ++taken;
    }
    table.removeRangeReader();
  }
  writer.join();
  EXPECT_EQ(table.rangeReaders(), 0);
  EXPECT_EQ(table.rangeRingLength(), 0u);
  (void)taken;
}

}  // namespace
