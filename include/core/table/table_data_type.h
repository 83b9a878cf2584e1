#pragma once
// The cells of data tables: one 32-bit word per cell, read as the type of its
// column, and the text, JSON and MessagePack forms in which rows and cells
// travel to the browser and back. The word 0x7FFFFFFF is the empty cell for
// every type, so the Int32 value 2147483647 and the Float32 NaN of those bits
// cannot be stored as values.

#include <cstdint>
#include <string>
#include <vector>

#include "std/StringView.h"

enum TableDataType : std::uint32_t { Boolean = 0, Int32 = 1, UInt32 = 2, Float32 = 3 };

inline constexpr std::uint32_t EmptyCell = 0x7FFFFFFF;

// An inclusive pair of rows; last = first - 1 is the empty range.
struct RowRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool operator==(const RowRange&) const = default;
  // last = first - 1 (also (0, 2^32 - 1)); nothing runs further backwards.
  bool empty() const { return last < first || static_cast<std::uint32_t>(last + 1) == first; }
};

struct TableCell {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  std::uint32_t type = 0;
  std::uint32_t value = 0;

  // [row,column,value]
  void writeJSON(std::string& out) const;
  // Row and column as unsigned encodings, then the value; no array header.
  void writeMsgPack(std::string& out) const;
  // Reads [row,column,value], the value by the type of its column; false
  // when the text is not of that form.
  bool readJSON(StringView text, const std::vector<int>& column_types);
};

// The word of a value text: Boolean, Int32, UInt32 (0x and leading-0 bases)
// and Float32 by the x2x readers. An unknown type is logged and gives 0.
std::uint32_t parseTableValue(std::uint32_t type, StringView text);
// The JSON form of one value; the empty word as the string "NaN".
void writeTableValueJSON(std::uint32_t type, std::uint32_t word, std::string& out);
// The MessagePack form of one value in the smallest encoding of its type.
void writeTableValueMsgPack(std::uint32_t type, std::uint32_t word, std::string& out);
// [row of the first cell,[values]]
void writeCellsRowJSON(const std::vector<TableCell>& cells, std::string& out);
// The row of the first cell, then each value; no array header.
void writeCellsRowMsgPack(const std::vector<TableCell>& cells, std::string& out);
// Reads [row,[value,...]] as one row writes it and appends a cell per value
// with its row, column index and word; "null" and "NaN" read as the empty
// cell. False when the text is not of that form.
bool readCellsRowJSON(StringView text, const std::vector<int>& column_types, std::vector<TableCell>& cells);
