#pragma once
// Comma-separated text built in memory, field by field and row by row, for
// the reports and exports the device writes. The builder knows no quoting:
// each caller writes a field as its JSON text (x2x::to_json), so texts come
// out between double quotes with JSON escapes and numbers plainly:
//
//   CSVBuilder csv;
//   x2x::to_json(label, csv.nextField().text());
//   csv.addValue(current).endRow();

#include <string>

class IOBase;

class CSVBuilder {
 public:
  CSVBuilder() = default;

  // Starts a field: a "," unless it is the first of its row. The caller then
  // appends the field's text to text().
  CSVBuilder& nextField();
  // A field holding the JSON of the IO's value (empty for an IO without one).
  CSVBuilder& addValue(const IOBase& io);
  // A line feed; the next field starts a new row.
  CSVBuilder& endRow();
  CSVBuilder& clear();

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }
  std::string str() const { return text_; }

 private:
  std::string text_;
  bool atLineStart_ = true;
};
