#pragma once
// The base of every data table: a grid of rows of 32-bit cells whose shape
// the child "config" describes. The base holds no cells; a subclass supplies
// the storage through setCell and cell. What every table shares is here:
// changed-row notification with the ring of recent ranges that live-data
// table subscriptions read, the JSON of rows and cells, loading rows from CSV
// text, capturing a row from the configured column fields, and the children
// for clearing and storing.
//
// Notifications carry at most 20000 cells: a changed range is split into
// chunks of rowsPerNotification rows (a table without columns reports a range
// as one chunk, one wider than 20000 columns a row at a time).
//
// The ring. While live-data subscriptions read it, every chunk is recorded at
// rangesWritten modulo the ring's length. Writers (the thread that changes
// rows) and readers (web sessions, which also grow the ring for a new
// subscription and release it after the last) meet under the ring's own
// lock, held for one entry at a time; without readers a notification costs
// one atomic load more than the subscriber calls.
//
// Threads: no lock around the cells or the configuration; notifications and
// their subscribers run on the thread that changed the rows.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/Event.h"
#include "core/IO.h"
#include "core/Node.h"
#include "core/StringIO.h"
#include "core/ValueLock.h"
#include "core/table/TableConfig.h"
#include "core/table/table_data_type.h"

// The summary's button that opens the node's page in a new tab, for the
// table nodes whose summaries carry their own buttons.
HTML& renderPageButtonHTML(const Node& node, HTML& element);

class Table : public Node {
 public:
  // Event ids fired on the table.
  static constexpr Events kReloaded = static_cast<Events>(10);
  // The ring's least length while it is read.
  static constexpr std::size_t kRingLength = 8192;

  explicit Table(const VTree& tree);
  ~Table() override;

  // --- table operations ---------------------------------------------------------
  // Sizes the cell storage for row_capacity x column_count cells.
  virtual bool allocate();
  // Empties the table (row_count 0) and fires kReloaded; cells stay.
  virtual void reload();
  // Reports rows first to last (inclusive) in chunks; the empty range
  // (last = first - 1) is delivered once.
  virtual void notifyRowsChanged(std::uint32_t first, std::uint32_t last);
  virtual void setCell(std::uint32_t row, std::uint32_t column, std::uint32_t word) = 0;
  virtual std::uint32_t cell(std::uint32_t row, std::uint32_t column) const = 0;
  // Loads rows from CSV text after its header line; only the fields whose
  // map entry is 1 are used (all with an empty map). Raises std::out_of_range
  // for a field of a column without a type, and std::length_error, after
  // keeping and reporting the rows that fit, when lines remain beyond the
  // row capacity.
  virtual void readCSVMapped(StringView text, const std::vector<std::uint32_t>& column_map);
  virtual void readCSV(StringView text);
  // Writes each column's field, where it has one, into the row.
  virtual void captureRow(std::uint32_t row);
  virtual void writeConfigJSON(std::string& out) const;
  // "null" for an empty cell or an unknown type; std::out_of_range for a
  // column without a type.
  virtual void writeCellJSON(std::uint32_t row, std::uint32_t column, std::string& out) const;
  // [row,[cells]] for each row of the range, separated by ",".
  virtual void writeRowJSON(std::string& out, RowRange range) const;

  // --- views (core/table/TablePages.cpp) --------------------------------------------
  // An "x-data-source" with the table's field attributes, "hidden" when it is.
  virtual HTML& renderDataSourceHTML(HTML& element) const;
  // One "x-data-source" per plotted channel into the figure, with the y
  // column's description and, when the channel has one, the x column's
  // ("x-" attributes).
  virtual HTML& renderColumnsHTML(HTML& element) const;
  // The compact previews of the storing children.
  virtual HTML& renderInfoHTML(HTML& element) const;
  // An "x-table" holding the data source.
  virtual HTML& renderTableHTML(HTML& element) const;
  // A "figure" with the plot settings and the channels.
  virtual HTML& renderFigureHTML(HTML& element) const;
  HTML& renderHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderPanelHTML(HTML& element) const override;

  void notifyRowChanged(std::uint32_t row) { notifyRowsChanged(row, row); }
  // Rows 0 to row_count - 1; nothing for an empty table.
  void notifyAllRowsChanged();
  void setRow(std::uint32_t row, const std::vector<std::uint32_t>& words);
  // The row after `row`, 0 after the last row of the capacity.
  std::uint32_t nextRow(std::uint32_t row) const;
  // 20000 / column_count; 0 for a table without columns or with more than
  // 20000 of them.
  std::uint32_t rowsPerNotification() const;
  std::uint32_t columnCount() const { return config.column_count.value.get(); }
  std::uint32_t rowCount() const { return config.row_count.value.get(); }
  std::uint32_t rowCapacity() const { return config.row_capacity.value.get(); }

  // --- the ring's reader side -----------------------------------------------------
  // A new reader: grows the ring to at least kRingLength entries and returns
  // rangesWritten, where the reader starts.
  std::uint64_t addRangeReader();
  // The last reader to go empties the ring and releases its memory.
  void removeRangeReader();
  // The range at the reader's position, which then advances; a reader lapped
  // by more than the ring's length first moves to the oldest range held.
  // False when the reader has read everything.
  bool takeChangedRange(std::uint64_t& position, RowRange& range) const;
  std::uint16_t rangeReaders() const { return rangeReaders_.load(std::memory_order_acquire); }
  std::uint64_t rangesWritten() const;
  std::size_t rangeRingLength() const;

  // Fired for every chunk of changed rows, on the changing thread.
  Event<RowRange> rowsChanged;

 private:
  void recordRange(RowRange range);
  // The rows of one notification chunk, never 0.
  std::uint64_t notificationChunk() const;

  mutable ValueLock ringLock_;
  std::vector<RowRange> changedRanges_;
  std::atomic<std::uint16_t> rangeReaders_{0};
  std::uint64_t rangesWritten_ = 0;

 public:
  TableConfig config;
  ButtonIO clear_button;
  DigitalIO store_enabled;
  StringIO store_file_path;
  IO<unsigned int> circular_count;
};
