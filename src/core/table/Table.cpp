#include "core/table/Table.h"

#include <limits>
#include <mutex>
#include <stdexcept>

#include "core/member.h"
#include "std/logging.h"

namespace {

// The most cells one notification carries.
constexpr std::uint32_t kCellsPerNotification = 20000;

bool csv_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

StringView csv_trimmed(StringView line) {
  while (!line.empty() && csv_blank(line.front())) line = line.substr(1);
  while (!line.empty() && csv_blank(line.back())) line = line.substr(0, line.size() - 1);
  return line;
}

// The next line of the text at `position` (without its "\n"), as getline
// reads it: a text that ends in "\n" has no empty line after it.
bool csv_next_line(StringView text, std::size_t& position, StringView& line) {
  if (position >= text.size()) return false;
  std::size_t end = text.find('\n', position);
  if (end == StringView::npos) end = text.size();
  line = text.substr(position, end - position);
  position = end + 1;
  return true;
}

void csv_split_fields(StringView line, std::vector<StringView>& fields) {
  fields.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    if (comma == StringView::npos) {
      fields.push_back(line.substr(start));
      return;
    }
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
}

bool is_empty_range(std::uint32_t first, std::uint32_t last) { return RowRange{first, last}.empty(); }

}  // namespace

Table::Table(const VTree& tree)
    : Node(VTree().set("icon", "th").merge(tree)),
      config(VTree(this).set("name", "config").set("hidden", "true")),
      clear_button(member::tree(this, "clear_button", "Clear Table", "Clear all data in table.")
                       .set("permissions", "protected")
                       .set("icon", "cross")),
      store_enabled(member::tree(this, "store_enabled", "Store Enabled", "Enable/Disable store table to disk")
                        .set("value", "false")
                        .set("permissions", "protected")
                        .set("store", "config")),
      store_file_path(member::tree(this, "store_file_path", "Store File Path",
                                   "file path where table data will be stored")
                          .set("value", "/root/table.csv")
                          .set("permissions", "protected")
                          .set("store", "config")),
      circular_count(member::tree(this, "circular_count", "Circular Count",
                                  "If table in circular mode, this index will increment 1 when row-count "
                                  "wrapped around row-capacity.")
                         .set("value", "0")
                         .set("readonly", "true")
                         .set("store", "config")) {
  clear_button.get(EVENT_IO_PRESSED).connect([this] { reload(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { config.emit(EVENT_VALUE_CHANGED); });
}

Table::~Table() = default;

bool Table::allocate() { return true; }

void Table::reload() {
  config.row_count.value.set(0u);
  emit(kReloaded);
}

std::uint32_t Table::rowsPerNotification() const {
  const std::uint32_t columns = columnCount();
  return columns == 0 ? 0 : kCellsPerNotification / columns;
}

std::uint64_t Table::notificationChunk() const {
  if (columnCount() == 0) return std::numeric_limits<std::uint64_t>::max();
  const std::uint32_t rows = rowsPerNotification();
  return rows == 0 ? 1 : rows;
}

// A loop rather than a call per chunk: a range of billions of rows must not
// take a stack frame per chunk.
void Table::notifyRowsChanged(std::uint32_t first, std::uint32_t last) {
  if (is_empty_range(first, last)) {
    rowsChanged.emit(RowRange{first, last});
    recordRange(RowRange{first, last});
    return;
  }
  const std::uint64_t chunk = notificationChunk();
  while (true) {
    const std::uint64_t rows = std::uint64_t{last} - first + 1;
    const std::uint32_t chunk_last = rows > chunk ? static_cast<std::uint32_t>(first + chunk - 1) : last;
    rowsChanged.emit(RowRange{first, chunk_last});
    recordRange(RowRange{first, chunk_last});
    if (chunk_last == last) return;
    first = chunk_last + 1;
  }
}

void Table::notifyAllRowsChanged() {
  const std::uint32_t rows = rowCount();
  if (rows > 0) notifyRowsChanged(0, rows - 1);
}

void Table::setRow(std::uint32_t row, const std::vector<std::uint32_t>& words) {
  const std::uint32_t columns = columnCount();
  for (std::uint32_t c = 0; c < columns && c < words.size(); ++c) setCell(row, c, words[c]);
}

std::uint32_t Table::nextRow(std::uint32_t row) const {
  return std::uint64_t{row} + 1 < rowCapacity() ? row + 1 : 0;
}

// --------------------------------------------------------------------- ring

void Table::recordRange(RowRange range) {
  if (rangeReaders_.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<ValueLock> guard(ringLock_);
  if (changedRanges_.empty()) return;
  changedRanges_[rangesWritten_ % changedRanges_.size()] = range;
  ++rangesWritten_;
}

std::uint64_t Table::addRangeReader() {
  std::lock_guard<ValueLock> guard(ringLock_);
  const std::size_t old_length = changedRanges_.size();
  if (old_length < kRingLength) {
    // Entries sit at their number modulo the length: those held move to the
    // slots their numbers give in the longer ring, where readers look.
    std::vector<RowRange> grown(kRingLength);
    const std::uint64_t oldest = rangesWritten_ > old_length ? rangesWritten_ - old_length : 0;
    if (old_length > 0)
      for (std::uint64_t n = oldest; n < rangesWritten_; ++n)
        grown[n % kRingLength] = changedRanges_[n % old_length];
    changedRanges_ = std::move(grown);
  }
  if (rangeReaders_.load(std::memory_order_relaxed) < std::numeric_limits<std::uint16_t>::max())
    rangeReaders_.fetch_add(1, std::memory_order_release);
  return rangesWritten_;
}

void Table::removeRangeReader() {
  std::lock_guard<ValueLock> guard(ringLock_);
  const std::uint16_t readers = rangeReaders_.load(std::memory_order_relaxed);
  if (readers == 0) return;
  rangeReaders_.store(readers - 1, std::memory_order_release);
  if (readers > 1) return;
  std::vector<RowRange>().swap(changedRanges_);
  rangesWritten_ = 0;
}

bool Table::takeChangedRange(std::uint64_t& position, RowRange& range) const {
  std::lock_guard<ValueLock> guard(ringLock_);
  const std::size_t length = changedRanges_.size();
  if (length == 0) return false;
  if (rangesWritten_ - position > length) position = rangesWritten_ - length;
  if (position >= rangesWritten_) return false;
  range = changedRanges_[position % length];
  ++position;
  return true;
}

std::uint64_t Table::rangesWritten() const {
  std::lock_guard<ValueLock> guard(ringLock_);
  return rangesWritten_;
}

std::size_t Table::rangeRingLength() const {
  std::lock_guard<ValueLock> guard(ringLock_);
  return changedRanges_.size();
}

// ---------------------------------------------------------------------- CSV

void Table::readCSV(StringView text) { readCSVMapped(text, {}); }

void Table::readCSVMapped(StringView text, const std::vector<std::uint32_t>& column_map) {
  const std::vector<int> types = config.column_types.value.get();
  const std::uint32_t columns = columnCount();
  const std::uint64_t chunk = notificationChunk();
  std::size_t position = 0;
  StringView line;
  csv_next_line(text, position, line);  // the header
  std::uint32_t loaded = 0;
  std::uint32_t reported = 0;
  std::uint64_t since_report = 0;
  std::vector<StringView> fields;
  auto report = [&] {
    config.row_count.value.set(loaded);
    notifyRowsChanged(reported, loaded - 1);
    reported = loaded;
    since_report = 0;
  };
  while (csv_next_line(text, position, line)) {
    csv_split_fields(csv_trimmed(line), fields);
    if (fields.empty()) {
      LOG("Row empty ", loaded);
      break;
    }
    if (loaded >= rowCapacity()) {
      // Nothing is written past the storage: the rows that fit stay loaded.
      std::uint32_t refused = 1;
      while (csv_next_line(text, position, line)) ++refused;
      const std::uint32_t capacity = rowCapacity();
      report();
      throw std::length_error("Table " + getPath() + " holds " + std::to_string(capacity) + " rows: " +
                              std::to_string(refused) + " lines refused");
    }
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!column_map.empty() && (i >= column_map.size() || column_map[i] != 1)) continue;
      const std::uint32_t type = static_cast<std::uint32_t>(types.at(n));
      setCell(loaded, n, fields[i].empty() ? EmptyCell : parseTableValue(type, fields[i]));
      ++n;
    }
    for (; n < columns; ++n) setCell(loaded, n, EmptyCell);
    ++loaded;
    if (++since_report >= chunk + 1) report();
  }
  report();
}

void Table::captureRow(std::uint32_t row) {
  const std::vector<FieldBase*>& fields = config.columnFields;
  for (std::size_t c = 0; c < fields.size(); ++c)
    if (fields[c]) setCell(row, static_cast<std::uint32_t>(c), fields[c]->toCell());
}

// --------------------------------------------------------------------- JSON

void Table::writeConfigJSON(std::string& out) const { config.writeJSON(out); }

void Table::writeCellJSON(std::uint32_t row, std::uint32_t column, std::string& out) const {
  const std::uint32_t word = cell(row, column);
  const std::uint32_t type = config.column_types.value.read(
      [column](const std::vector<int>& types) { return static_cast<std::uint32_t>(types.at(column)); });
  if (word == EmptyCell || type > Float32) {
    out.append("null");
    return;
  }
  writeTableValueJSON(type, word, out);
}

void Table::writeRowJSON(std::string& out, RowRange range) const {
  if (is_empty_range(range.first, range.last)) return;
  const std::uint32_t columns = columnCount();
  for (std::uint64_t row = range.first; row <= range.last; ++row) {
    if (row != range.first) out.push_back(',');
    out.push_back('[');
    x2x::append_decimal(static_cast<std::uint32_t>(row), out);
    out.append(",[");
    for (std::uint32_t c = 0; c < columns; ++c) {
      if (c > 0) out.push_back(',');
      writeCellJSON(static_cast<std::uint32_t>(row), c, out);
    }
    out.append("]]");
  }
}
