#pragma once
// The base of every table that the browser shows as columns of list IOs: row
// i is entry i of every column. The table holds no cells; it names its
// columns (paths in `columns`, usually its own children), states its number
// of rows and renders one "x-vector-table" element that the browser fills
// from the columns' data sources. A derived class builds its column IOs,
// lists them in columns and keeps rows up to date.
//
// The rows can be kept in a CSV file: one line per row, each column's element
// as text between double quotes (inner quotes doubled), so that texts keep
// their commas and line breaks.

#include <cstddef>
#include <string>
#include <vector>

#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/Node.h"
#include "core/StringIO.h"
#include "core/VertexPointerListIO.h"

class VectorIOTable : public Node {
 public:
  explicit VectorIOTable(const VTree& tree);
  ~VectorIOTable() override;

  // The "x-vector-table" element with the data sources of the columns that
  // resolve to IOs; returns it.
  HTML& renderContentHTML(HTML& element) const override;

  // Replaces every column's list with the file's rows (device path, kept
  // under the device root) and sets rows. A row that is damaged (cut short,
  // text after a closing quote, another number of fields, a flag that is
  // neither true nor false) is left out and counted in `dropped`. False, and
  // nothing changed, when the file cannot be read.
  bool readCSV(const std::string& path, std::size_t* dropped = nullptr);
  // Writes the rows through a temporary file renamed over the path, so that
  // a crash leaves the old table or the new one; false when it could not.
  bool writeCSV(const std::string& path);

  IO<unsigned long long> rows;
  VertexPointerListIO<IOBase> columns;
  StringIO empty_title;
  StringIO empty_description;
  DigitalIO cell_editable;

 private:
  // The column IOs that resolve, in order.
  std::vector<IOBase*> columnIOs();
};
