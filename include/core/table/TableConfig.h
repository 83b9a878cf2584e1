#pragma once
// The shape of one table as the browser sees it: row and column counts, the
// parallel per-column lists (name, type, unit, colour, format, hidden), the
// plotted channels, the highlighted rows and the row to scroll to. Every
// table owns one as its child "config"; its JSON text goes out with the
// live-data "update_table" event.
//
// change_count counts the changes of the sixteen IOs that describe the shape
// (focus_row and column_field_paths are left out), so a reader can tell
// whether it must send the description again. row_capacity follows row_count
// upwards, so a count never runs past the capacity.
//
// Threads: changed by whichever thread loads or captures; subscribers run
// there. A reader on another thread may see a partly rebuilt description and
// learns from change_count that it must read again.

#include <string>
#include <vector>

#include "core/CounterIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/Node.h"
#include "core/VectorIO.h"

class FieldBase;

class TableConfig : public Node {
 public:
  explicit TableConfig(const VTree& tree);
  ~TableConfig() override;

  // { "rowCount": ..., "focusRow": ...} as the browser reads it.
  void writeJSON(std::string& out) const override;

  // Empties the column description; rows, capacity, focus and highlight stay.
  void clear();
  // One Float32 column showing the IO; a channel against column channelX
  // when it is 0 or more.
  void addColumn(const IOBase& io, int channelX);
  // focus_row, the highlight rows and row_count back to 0.
  void resetRows();

 private:
  void followRowCount();

 public:
  CounterIO change_count;
  IO<unsigned int> row_count;
  IO<unsigned int> row_capacity;
  IO<unsigned int> column_count;
  StringVectorIO column_names;
  VectorIO<int> column_types;
  VectorIO<bool> column_editables;
  VectorIO<bool> column_hiddens;
  StringVectorIO column_units;
  StringVectorIO column_colors;
  StringVectorIO column_format;
  VectorIO<int> column_channel_x;
  VectorIO<int> column_channel_y;
  StringVectorIO column_channel_colors;
  StringVectorIO column_field_paths;
  IO<unsigned int> focus_row;
  DigitalIO highlight_enabled;
  IO<unsigned int> highlight_row_begin;
  IO<unsigned int> highlight_row_end;

  // The field captured into each column, or null; parallel to the columns.
  std::vector<FieldBase*> columnFields;
};
