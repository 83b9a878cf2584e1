#include "core/table/table_data_type.h"

#include <bit>

#include "std/json_scan.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace {

StringView table_trimmed(StringView text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; };
  while (!text.empty() && blank(text.front())) text = text.substr(1);
  while (!text.empty() && blank(text.back())) text = text.substr(0, text.size() - 1);
  return text;
}

// What a writer sends for an empty cell reads back as an empty cell, not as
// the number a reader would make of "null" or "NaN".
std::uint32_t parse_table_json_value(std::uint32_t type, StringView text) {
  StringView value = table_trimmed(text);
  if (value == "null" || value == "\"NaN\"") return EmptyCell;
  return parseTableValue(type, value);
}

std::uint32_t column_type_of(const std::vector<int>& column_types, std::size_t column) {
  // An unknown type parses as 0 with the log line of an unknown type.
  return column < column_types.size() ? static_cast<std::uint32_t>(column_types[column]) : 0xFFFFFFFFu;
}

}  // namespace

std::uint32_t parseTableValue(std::uint32_t type, StringView text) {
  switch (type) {
    case Boolean: {
      bool value = false;
      x2x::from_string(text, value);
      return value ? 1u : 0u;
    }
    case Int32: {
      int value = 0;
      x2x::from_string(text, value);
      return static_cast<std::uint32_t>(value);
    }
    case UInt32: {
      unsigned int value = 0;
      x2x::from_string(text, value);
      return value;
    }
    case Float32: {
      float value = 0.0f;
      x2x::from_string(text, value);
      return std::bit_cast<std::uint32_t>(value);
    }
    default:
      LOG("Error: ", "unknown table data type");
      return 0;
  }
}

void writeTableValueJSON(std::uint32_t type, std::uint32_t word, std::string& out) {
  if (word == EmptyCell) {
    out.append("\"NaN\"");
    return;
  }
  switch (type) {
    case Boolean:
      out.append((word & 0xFF) != 0 ? "true" : "false");
      return;
    case Int32:
      x2x::append_decimal(static_cast<std::int32_t>(word), out);
      return;
    case UInt32:
      x2x::append_decimal(word, out);
      return;
    case Float32:
      x2x::to_json(std::bit_cast<float>(word), out);
      return;
    default:
      out.append("null");
  }
}

void writeTableValueMsgPack(std::uint32_t type, std::uint32_t word, std::string& out) {
  switch (type) {
    case Boolean:
      x2x::to_mpack((word & 0xFF) != 0, out);
      return;
    case Int32:
      x2x::to_mpack(static_cast<int>(word), out);
      return;
    case UInt32:
      x2x::to_mpack(static_cast<unsigned int>(word), out);
      return;
    case Float32:
      x2x::to_mpack(std::bit_cast<float>(word), out);
      return;
    default:
      out.push_back(static_cast<char>(0xC0));  // nil
  }
}

void TableCell::writeJSON(std::string& out) const {
  out.push_back('[');
  x2x::append_decimal(row, out);
  out.push_back(',');
  x2x::append_decimal(column, out);
  out.push_back(',');
  writeTableValueJSON(type, value, out);
  out.push_back(']');
}

void TableCell::writeMsgPack(std::string& out) const {
  x2x::to_mpack(static_cast<unsigned int>(row), out);
  x2x::to_mpack(static_cast<unsigned int>(column), out);
  writeTableValueMsgPack(type, value, out);
}

bool TableCell::readJSON(StringView text, const std::vector<int>& column_types) {
  std::vector<StringView> parts;
  x2x::json_array_for_each(text, [&](StringView part) { parts.push_back(part); });
  if (parts.size() != 3) return false;
  std::uint32_t r = 0;
  std::uint32_t c = 0;
  x2x::from_json(parts[0], r);
  x2x::from_json(parts[1], c);
  row = r;
  column = c;
  value = parse_table_json_value(column_type_of(column_types, c), parts[2]);
  return true;
}

void writeCellsRowJSON(const std::vector<TableCell>& cells, std::string& out) {
  out.push_back('[');
  x2x::append_decimal(cells.empty() ? 0u : cells.front().row, out);
  out.append(",[");
  bool first = true;
  for (const TableCell& cell : cells) {
    if (!first) out.push_back(',');
    first = false;
    writeTableValueJSON(cell.type, cell.value, out);
  }
  out.append("]]");
}

void writeCellsRowMsgPack(const std::vector<TableCell>& cells, std::string& out) {
  x2x::to_mpack(static_cast<unsigned int>(cells.empty() ? 0u : cells.front().row), out);
  for (const TableCell& cell : cells) writeTableValueMsgPack(cell.type, cell.value, out);
}

bool readCellsRowJSON(StringView text, const std::vector<int>& column_types, std::vector<TableCell>& cells) {
  std::vector<StringView> parts;
  x2x::json_array_for_each(text, [&](StringView part) { parts.push_back(part); });
  if (parts.size() != 2) return false;
  std::uint32_t row = 0;
  x2x::from_json(parts[0], row);
  std::uint32_t column = 0;
  x2x::json_array_for_each(parts[1], [&](StringView value) {
    TableCell cell;
    cell.row = row;
    cell.column = column;
    cell.value = parse_table_json_value(column_type_of(column_types, column), value);
    cells.push_back(cell);
    ++column;
  });
  return true;
}
