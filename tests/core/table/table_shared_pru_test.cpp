// The table shared with the PRU: its row block in simulated physical memory,
// the descriptor the firmware marks, and the memory-mapped store file.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "core/table/TableSharedPRU.h"
#include "formats/HTML.h"
#include "sim/TableFirmware.h"
#include "std/mio.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using test::named;

// PRU shared RAM of the AM335x, where a controller's descriptor lives.
constexpr std::uint64_t kDescriptorPhysical = 0x4A310000;

class TableSharedPRUTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root.init();
    table.rowsChanged.connect([this](RowRange range) { reported.push_back(range); });
    table.get(TableSharedPRU::kAllocated).connect([this] { ++allocations; });
  }

  void shape(unsigned int capacity, unsigned int columns) {
    table.config.row_capacity.value.set(capacity);
    table.config.column_count.value.set(columns);
  }

  TableSharedHeader* mapDescriptor() {
    mio::Address address = 0;
    EXPECT_TRUE(mio::map(sizeof(TableSharedHeader), kDescriptorPhysical, address));
    return reinterpret_cast<TableSharedHeader*>(address);
  }

  std::uint64_t fileLength(const std::string& device_path) {
    std::ifstream file(device.path(device_path), std::ios::binary | std::ios::ate);
    return file ? static_cast<std::uint64_t>(file.tellg()) : 0;
  }

  std::vector<std::uint32_t> fileWords(const std::string& device_path) {
    const std::string bytes = device.read(device_path);
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
  }

  // Runs the routine until the file is committed, within a bounded wait.
  bool runUntilCommitted() {
    return test::wait_until([&] {
      table.writeToFile();
      return table.store_committed.value.get();
    });
  }

  test::DeviceRoot device;
  test::SimulatedBoard board;
  test::TestRoot root;
  TableSharedPRU table{named(&root, "t")};
  std::vector<RowRange> reported;
  int allocations = 0;
};

TEST_F(TableSharedPRUTest, AllocatesTheRowBlockOnce) {
  shape(100, 4);
  int reloads = 0;
  table.get(Table::kReloaded).connect([&] { ++reloads; });
  ASSERT_TRUE(table.allocate());
  EXPECT_EQ(table.allocated_memory.value.get(), 1600u);
  EXPECT_TRUE(table.created.value.get());
  EXPECT_EQ(allocations, 1);
  EXPECT_EQ(reloads, 1);
  const std::uint64_t physical = table.physicalAddress();
  EXPECT_GE(physical, 0x80000000u);

  table.setCell(99, 3, 42);
  EXPECT_EQ(table.cell(99, 3), 42u);
  EXPECT_EQ(board->memory().read32(physical + 4 * (99 * 4 + 3)), 42u);

  // The same or a smaller size keeps the block and reloads.
  shape(50, 4);
  ASSERT_TRUE(table.allocate());
  EXPECT_EQ(table.physicalAddress(), physical);
  EXPECT_EQ(table.allocated_memory.value.get(), 1600u);
  EXPECT_EQ(allocations, 2);
  EXPECT_EQ(reloads, 2);

  // Outside the block as allocated: ignored with one line, read as 0.
  shape(100, 5);
  test::CapturedOutput out;
  table.setCell(99, 4, 7);
  EXPECT_EQ(table.cell(99, 4), 0u);
  EXPECT_EQ(out.messages().size(), 1u);
  EXPECT_EQ(out.messages()[0].rfind("Error: ", 0), 0u);
}

// A browser's table subscription reads rows on the web thread while a
// collect or an upload with more columns grows the table on another: every
// growth replaces the row block, and the old one must not vanish under a
// reader. A one-page buffer taken after each growth, as firmware inboxes
// and other tables do, keeps the old block's pages from coming straight
// back into use, so a reader left on them would fault.
TEST_F(TableSharedPRUTest, ReadersSurviveTheBlockGrowingUnderThem) {
  constexpr std::uint32_t kRows = 200;
  constexpr std::uint32_t kMostColumns = 60;
  table.config.column_types.value.set(std::vector<int>(kMostColumns, Int32));
  shape(kRows, 2);
  ASSERT_TRUE(table.allocate());
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    std::string out;
    while (!done.load()) {
      out.clear();
      table.writeRowJSON(out, RowRange{0, kRows - 1});
      ++reads;
    }
  });
  ASSERT_TRUE(test::wait_until([&] { return reads.load() > 0; }));
  for (std::uint32_t columns = 3; columns <= kMostColumns; ++columns) {
    shape(kRows, columns);
    ASSERT_TRUE(table.allocate()) << columns;
    std::uint64_t physical = 0;
    ASSERT_NE(mio::alloc_contiguous(4096, physical), nullptr);
    for (std::uint32_t row = 0; row < kRows; ++row) table.setCell(row, columns - 1, row * 1000 + columns);
  }
  const int before = reads.load();
  ASSERT_TRUE(test::wait_until([&] { return reads.load() > before; }));
  done = true;
  reader.join();
  EXPECT_EQ(table.allocated_memory.value.get(), kRows * kMostColumns * 4);
  // The last growth starts from a zero-filled block; its new column was written after it.
  std::string expected = "[199,[";
  for (std::uint32_t c = 0; c + 1 < kMostColumns; ++c) expected += "0,";
  expected += "199060]]";
  std::string last;
  table.writeRowJSON(last, RowRange{kRows - 1, kRows - 1});
  EXPECT_EQ(last, expected);
}

TEST_F(TableSharedPRUTest, FailedAllocationLeavesNoStorage) {
  shape(100, 4);
  board->memory().allocFaults().failNext(1);
  test::CapturedOutput out;
  EXPECT_FALSE(table.allocate());
  EXPECT_TRUE(out.contains("Error: Table allocate failed"));
  EXPECT_EQ(table.allocated_memory.value.get(), 0u);
  EXPECT_FALSE(table.created.value.get());
  EXPECT_EQ(allocations, 0);
  table.setCell(0, 0, 9);
  EXPECT_EQ(table.cell(0, 0), 0u);

  // A pool too small for the block fails the same way.
  board->memory().setPoolCapacity(1024);
  EXPECT_FALSE(table.allocate());
  EXPECT_EQ(allocations, 0);
}

TEST_F(TableSharedPRUTest, DescriptorFollowsTheTable) {
  shape(100, 4);
  ASSERT_TRUE(table.allocate());
  sim::TableFirmware firmware(board->memory(), kDescriptorPhysical);
  firmware.markRow(5, 11);  // marks from before the binding are cleared
  ASSERT_TRUE(table.attachSharedHeader(mapDescriptor()));
  EXPECT_EQ(firmware.byte(0), 1u);
  EXPECT_EQ(firmware.word(8), 100u);
  for (std::uint32_t offset : {12u, 16u, 204u, 212u}) EXPECT_EQ(firmware.word(offset), 4u) << offset;
  EXPECT_EQ(firmware.word(200), static_cast<std::uint32_t>(table.physicalAddress()));
  EXPECT_FALSE(firmware.slotMarked(5));
  table.config.row_count.value.set(17u);
  EXPECT_EQ(firmware.word(4), 17u);
  table.config.column_count.value.set(3u);
  EXPECT_EQ(firmware.word(204), 3u);

  // The firmware reaches the cells through the physical address.
  firmware.setCell(2, 1, 0xABCD);
  EXPECT_EQ(table.cell(2, 1), 0xABCDu);
  table.setCell(4, 2, 77);
  EXPECT_EQ(firmware.cell(4, 2), 77u);
}

TEST_F(TableSharedPRUTest, FirmwareMarksBecomeNotifications) {
  shape(100, 4);
  ASSERT_TRUE(table.allocate());
  sim::TableFirmware firmware(board->memory(), kDescriptorPhysical);
  ASSERT_TRUE(table.attachSharedHeader(mapDescriptor()));
  reported.clear();

  firmware.markRow(0, 3);
  firmware.markRow(1, 7);
  table.writeToFile();
  EXPECT_EQ(reported, (std::vector<RowRange>{{3, 3}, {7, 7}}));
  EXPECT_FALSE(firmware.slotMarked(0));
  EXPECT_FALSE(firmware.slotMarked(1));

  reported.clear();
  firmware.setPending(10, 19);
  table.writeToFile();
  table.writeToFile();
  EXPECT_EQ(reported, (std::vector<RowRange>{{10, 19}}));
  EXPECT_EQ(firmware.word(188), 20u);
  EXPECT_FALSE(firmware.pending());

  // The firmware extends the range while it is being reported: it stays
  // pending and the rest comes on the next run.
  reported.clear();
  firmware.setPending(10, 19);
  Disconnector extend = table.rowsChanged.connect([&](RowRange range) {
    if (range == RowRange{10, 19}) firmware.extendPending(25);
  });
  table.writeToFile();
  extend();
  EXPECT_TRUE(firmware.pending());
  table.writeToFile();
  EXPECT_EQ(reported, (std::vector<RowRange>{{10, 19}, {20, 25}}));
  EXPECT_FALSE(firmware.pending());
  EXPECT_EQ(firmware.word(188), 26u);

  // A range that wraps at the capacity comes as its two parts.
  reported.clear();
  firmware.setPending(95, 4);
  table.writeToFile();
  EXPECT_EQ(reported, (std::vector<RowRange>{{95, 99}, {0, 4}}));
  EXPECT_EQ(firmware.word(188), 5u);
}

TEST_F(TableSharedPRUTest, StoresChangedRowsAndCommitsAfterQuiet) {
  table.store_commit_timeout.value.set(20.0);
  table.store_enabled.value.set(true);
  shape(100, 4);
  ASSERT_TRUE(table.allocate());
  EXPECT_EQ(fileLength("/root/table.csv"), TableSharedPRU::kOpenLength);
  EXPECT_EQ(table.file_mapped_capacity.value.get(), TableSharedPRU::kOpenLength);

  for (std::uint32_t row = 0; row < 10; ++row)
    for (std::uint32_t c = 0; c < 4; ++c) table.setCell(row, c, row * 10 + c);
  table.config.row_count.value.set(10u);
  table.notifyRowsChanged(0, 9);
  table.writeToFile();
  EXPECT_EQ(table.stored_row_count.value.get(), 10u);
  EXPECT_EQ(table.file_size.value.get(), 4u * (3 + 10 * 4));
  EXPECT_FALSE(table.store_committed.value.get());

  ASSERT_TRUE(runUntilCommitted());
  EXPECT_EQ(fileLength("/root/table.csv"), 12u + 4 * 10 * 4);
  const std::vector<std::uint32_t> words = fileWords("/root/table.csv");
  ASSERT_EQ(words.size(), 43u);
  EXPECT_EQ(words[0], 3u);
  EXPECT_EQ(words[1], 4u);
  EXPECT_EQ(words[2], 10u);
  EXPECT_EQ(words[3], 0u);
  EXPECT_EQ(words[3 + 9 * 4 + 2], 92u);

  // More rows after the commit grow the file again before the copy.
  table.notifyRowsChanged(10, 10);
  table.writeToFile();
  EXPECT_EQ(table.stored_row_count.value.get(), 11u);
  EXPECT_EQ(table.file_mapped_capacity.value.get(), 12u + 4 * 10 * 4 + TableSharedPRU::kGrowStep);

  // A reset empties the store information and rewrites the header. No
  // commit may come between it and the next write, however slow the host.
  table.store_commit_timeout.value.set(600000.0);
  table.reload();
  EXPECT_EQ(table.stored_row_count.value.get(), 0u);
  EXPECT_FALSE(table.store_committed.value.get());
  EXPECT_EQ(table.file_mapped_capacity.value.get(), 12u + 4 * 10 * 4 + TableSharedPRU::kGrowStep);
  table.writeToFile();  // the pending grow back to 10 MiB
  EXPECT_EQ(table.file_mapped_capacity.value.get(), TableSharedPRU::kOpenLength);
  EXPECT_EQ(fileWords("/root/table.csv")[2], 0u);
}

TEST_F(TableSharedPRUTest, LapsGoToTheirOwnFileRowsAndGrowTheFile) {
  table.store_commit_timeout.value.set(600000.0);  // no commit in between
  table.store_enabled.value.set(true);
  shape(100, 4);
  ASSERT_TRUE(table.allocate());
  table.setCell(1, 0, 5);
  table.circular_count.value.set(7000u);  // file rows from 700000: past 10 MiB
  table.notifyRowChanged(1);
  table.writeToFile();
  EXPECT_EQ(table.store_error.value.get(), "");
  EXPECT_EQ(table.file_mapped_capacity.value.get(), TableSharedPRU::kOpenLength + TableSharedPRU::kGrowStep);
  EXPECT_EQ(fileLength("/root/table.csv"), TableSharedPRU::kOpenLength + TableSharedPRU::kGrowStep);
  const std::vector<std::uint32_t> words = fileWords("/root/table.csv");
  EXPECT_EQ(words[3 + 4 * (700000 + 1)], 5u);

  // Past what the 32-bit file size can show: refused, never wrapped.
  test::CapturedOutput out;
  table.circular_count.value.set(3000000u);
  table.notifyRowChanged(1);
  table.writeToFile();
  EXPECT_EQ(table.store_error.value.get(), "writeToFile");
  EXPECT_TRUE(out.contains("Error: "));
  EXPECT_EQ(fileLength("/root/table.csv"), TableSharedPRU::kOpenLength + TableSharedPRU::kGrowStep);
  table.reload();
  EXPECT_EQ(table.store_error.value.get(), "");
}

TEST_F(TableSharedPRUTest, StoredRowsReadBackFromTheFile) {
  table.store_commit_timeout.value.set(20.0);
  table.store_enabled.value.set(true);
  shape(100, 4);
  ASSERT_TRUE(table.allocate());
  for (std::uint32_t row = 0; row < 10; ++row)
    for (std::uint32_t c = 0; c < 4; ++c) table.setCell(row, c, row * 10 + c);
  table.config.row_count.value.set(10u);
  table.notifyRowsChanged(0, 9);
  table.writeToFile();
  ASSERT_TRUE(runUntilCommitted());
  const unsigned int committed = table.file_mapped_capacity.value.get();

  // Row by row, with each row's number, as the file holds it.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> rows;
  table.readRowsEach({0, 9}, 0, [&rows](const std::uint32_t* words, std::uint32_t number) {
    rows.emplace_back(number, std::vector<std::uint32_t>(words, words + 4));
  });
  ASSERT_EQ(rows.size(), 10u);
  for (std::uint32_t row = 0; row < 10; ++row) {
    EXPECT_EQ(rows[row].first, row);
    EXPECT_EQ(rows[row].second, (std::vector<std::uint32_t>{row * 10, row * 10 + 1, row * 10 + 2, row * 10 + 3}));
  }

  // Into the block: the cells come back, one notification, and the rows read
  // back are not queued for storing again (a stored row would grow the
  // committed file before its copy).
  for (std::uint32_t row = 2; row <= 4; ++row)
    for (std::uint32_t c = 0; c < 4; ++c) table.setCell(row, c, 0);
  reported.clear();
  table.readRows({2, 4}, 0);
  for (std::uint32_t row = 2; row <= 4; ++row)
    for (std::uint32_t c = 0; c < 4; ++c) EXPECT_EQ(table.cell(row, c), row * 10 + c) << row << "," << c;
  EXPECT_EQ(reported, (std::vector<RowRange>{{2, 4}}));
  table.writeToFile();
  EXPECT_EQ(table.file_mapped_capacity.value.get(), committed);

  // Rows past what the committed file holds (its mapping is longer): nothing
  // is read, so nothing touches the pages beyond the file's end.
  test::CapturedOutput out;
  int calls = 0;
  table.readRowsEach({5, 20}, 0, [&calls](const std::uint32_t*, std::uint32_t) { ++calls; });
  EXPECT_EQ(calls, 0);
  table.setCell(5, 0, 7);
  table.readRows({5, 20}, 0);
  EXPECT_EQ(table.cell(5, 0), 7u);
  EXPECT_TRUE(out.contains("lie outside the store file or storage"));
}

TEST_F(TableSharedPRUTest, ReadingBackTakesTheLapsFileRowsAndAnOpenFile) {
  test::CapturedOutput out;
  shape(100, 4);
  ASSERT_TRUE(table.allocate());
  table.setCell(1, 0, 9);
  int calls = 0;
  const auto count = [&calls](const std::uint32_t*, std::uint32_t) { ++calls; };
  table.readRows({1, 1}, 0);
  table.readRowsEach({1, 1}, 0, count);
  EXPECT_EQ(table.cell(1, 0), 9u);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(out.contains("Error: Read from un-opened file"));

  table.store_commit_timeout.value.set(600000.0);
  table.store_enabled.value.set(true);
  ASSERT_TRUE(table.allocate());
  ASSERT_NE(table.openFilePath(), "");
  table.circular_count.value.set(2u);  // file rows from 200
  table.setCell(1, 0, 5);
  table.notifyRowChanged(1);
  table.writeToFile();
  ASSERT_EQ(table.store_error.value.get(), "");
  std::vector<std::uint32_t> first;
  table.readRowsEach({1, 1}, 0, [&first](const std::uint32_t* words, std::uint32_t) { first.push_back(words[0]); });
  table.readRowsEach({1, 1}, 200, [&first](const std::uint32_t* words, std::uint32_t) { first.push_back(words[0]); });
  EXPECT_EQ(first, (std::vector<std::uint32_t>{0, 5})) << "lap 0 never written, lap 2 holds the row";
  table.setCell(1, 0, 0);
  table.readRows({1, 1}, 200);
  EXPECT_EQ(table.cell(1, 0), 5u);
}

TEST_F(TableSharedPRUTest, WithoutStoringNothingTouchesTheDisk) {
  shape(100, 4);
  ASSERT_TRUE(table.allocate());
  sim::TableFirmware firmware(board->memory(), kDescriptorPhysical);
  ASSERT_TRUE(table.attachSharedHeader(mapDescriptor()));
  reported.clear();
  firmware.markRow(2, 8);
  table.writeToFile();
  EXPECT_EQ(reported, (std::vector<RowRange>{{8, 8}}));
  EXPECT_FALSE(std::ifstream(device.path("/root/table.csv")).good());
  EXPECT_EQ(table.stored_row_count.value.get(), 0u);
}

TEST_F(TableSharedPRUTest, AnotherPathClosesTheOldFileAndOpensTheNew) {
  table.store_enabled.value.set(true);
  shape(100, 4);
  ASSERT_TRUE(table.allocate());
  EXPECT_EQ(table.openFilePath(), device.path("/root/table.csv"));
  table.store_file_path.value.set("/root/other.bin");
  EXPECT_EQ(table.openFilePath(), device.path("/root/other.bin"));
  EXPECT_EQ(fileLength("/root/other.bin"), TableSharedPRU::kOpenLength);

  // A second table on the same file is refused; a path out of the root too.
  TableSharedPRU second(named(&root, "second"));
  second.init();
  second.store_enabled.value.set(true);
  second.store_file_path.value.set("/root/other.bin");
  second.config.column_count.value.set(2u);
  test::CapturedOutput out;
  ASSERT_TRUE(second.allocate());
  EXPECT_EQ(second.openFilePath(), "");
  EXPECT_EQ(second.store_error.value.get(), "writeToFile");
  EXPECT_TRUE(out.contains("Error: "));
  const std::string outside = device.listOutside();
  for (const std::string& escape : device.escapes("escape.bin")) {
    SCOPED_TRACE(escape);
    second.store_error.value.set("");
    second.store_file_path.value.set(escape);
    EXPECT_EQ(second.openFilePath(), "");
    EXPECT_EQ(second.store_error.value.get(), "writeToFile");
  }
  EXPECT_EQ(device.listOutside(), outside);
}

TEST_F(TableSharedPRUTest, ViewsDescribeTheTableForTheBrowser) {
  TableConfig& config = table.config;
  config.column_names.value.set(std::vector<std::string>{"spot", "x"});
  config.column_types.value.set(std::vector<int>{Int32, Float32});
  config.column_colors.value.set(std::vector<std::string>{"white", "red"});
  config.column_channel_y.value.set(std::vector<int>{1, 5});
  config.column_channel_x.value.set(std::vector<int>{0});

  HTML page;
  const HTML& figure = table.renderFigureHTML(page);
  EXPECT_EQ(figure.tag(), "figure");
  EXPECT_EQ(test::attr(figure, "class"), "grow-1 full-width");
  EXPECT_EQ(test::attr(figure, "right-axis-format"), ".4g");
  EXPECT_EQ(test::attr(figure, "bottom-axis-scale-mode"), "linear");
  EXPECT_EQ(test::attr(figure, "right-axis-padding"), "80");
  EXPECT_EQ(test::attr(figure, "window-path-table"), "/t");
  ASSERT_EQ(figure.childCount(), 2u);
  const HTML& series = figure.child(0);
  EXPECT_EQ(test::attr(series, "index"), "1");
  EXPECT_EQ(test::attr(series, "label"), "x");
  EXPECT_EQ(test::attr(series, "color"), "red");
  EXPECT_EQ(test::attr(series, "type"), "3");
  EXPECT_EQ(test::attr(series, "x-index"), "0");
  EXPECT_EQ(test::attr(series, "x-label"), "spot");
  EXPECT_EQ(test::attr(series, "x-type"), "1");
  const HTML& beyond = figure.child(1);  // no such column, no x entry
  EXPECT_EQ(test::attr(beyond, "index"), "5");
  EXPECT_EQ(test::attr(beyond, "label"), "<absent>");
  for (const auto& attribute : beyond.attributes()) EXPECT_NE(attribute.first.rfind("x-", 0), 0u) << attribute.first;

  config.column_channel_y.value.set(std::vector<int>{});
  HTML empty;
  EXPECT_EQ(table.renderFigureHTML(empty).childCount(), 0u);

  HTML grid;
  const HTML& element = table.renderTableHTML(grid);
  EXPECT_EQ(element.tag(), "x-table");
  ASSERT_EQ(element.childCount(), 1u);
  EXPECT_EQ(element.child(0).tag(), "x-data-source");
  EXPECT_EQ(test::attr(element.child(0), "path"), "/t");
  EXPECT_EQ(test::attr(element.child(0), "hidden"), "<absent>");
  table.hidden.set(true);
  HTML hidden;
  EXPECT_EQ(test::attr(table.renderDataSourceHTML(hidden), "hidden"), "true");

  HTML panel;
  const HTML& outer = table.renderPanelHTML(panel);
  EXPECT_EQ(test::attr(outer, "path"), "/t");
  EXPECT_EQ(test::all(outer, "figure").size(), 1u);
  EXPECT_EQ(test::all(outer, "x-table").size(), 1u);
  HTML content;
  EXPECT_EQ(&table.renderContentHTML(content), &content);

  HTML info;
  table.renderInfoHTML(info);
  ASSERT_EQ(info.childCount(), 8u);
  for (std::size_t i = 0; i < info.childCount(); ++i)
    EXPECT_NE(test::attr(info.child(i), "class").find("bp5-inline compact"), std::string::npos) << i;
}

}  // namespace
