#pragma once
// The base of every table that the browser shows as columns of list IOs: row
// i is entry i of every column. The table holds no cells; it names its
// columns (paths in `columns`, usually its own children), states its number
// of rows and renders one "x-vector-table" element that the browser fills
// from the columns' data sources. A derived class builds its column IOs,
// lists them in columns and keeps rows up to date.

#include <string>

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

  // True when the file can be read; no row is taken from it.
  bool readCSV(const std::string& path);
  // Rows are not written to a file: false, and nothing is written.
  bool writeCSV(const std::string& path);

  IO<unsigned long long> rows;
  VertexPointerListIO<IOBase> columns;
  StringIO empty_title;
  StringIO empty_description;
  DigitalIO cell_editable;
};
