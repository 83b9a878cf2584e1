#pragma once
// The list of stored run-preset programs: each program's name and number of
// beams, stored in name order from the last name to the first and shown
// reversed, so the browser lists them from the first name down. Shown row i
// is element n - 1 - i of both columns.
//
// Threads: loadRunPresets runs on the thread that asks (the start passes, a
// browser connection); each refill opens a connection of its own.

#include "core/IO.h"
#include "core/VectorIO.h"
#include "core/VectorIOTable.h"

class RunPresetSetting1 : public VectorIOTable {
 public:
  explicit RunPresetSetting1(const VTree& tree);
  ~RunPresetSetting1() override;

  // The table element, reversed, with its row selection.
  HTML& renderContentHTML(HTML& element) const override;

  // Refills both columns from the stored programs.
  void loadRunPresets();

  StringVectorIO run_preset_name;
  AnalogVectorIO number_of_beams;
  // The row the browser chose, counted in shown order; -1 for none.
  IO<int> selected_row_index;
};
