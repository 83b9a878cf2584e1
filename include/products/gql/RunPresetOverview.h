#pragma once
// The beams of the chosen run-preset program and the run's header in the run
// preset workspace; rows are stored oldest first and shown newest first.

#include "core/IO.h"
#include "core/StringIO.h"
#include "core/VectorIOTable.h"

class RunPresetOverview : public VectorIOTable {
 public:
  explicit RunPresetOverview(const VTree& tree);
  ~RunPresetOverview() override;

  // Refills the program choice from the stored programs.
  void loadRunPresetOptions();

  // The row the browser chose, counted in shown order; -1 for none.
  IO<int> selected_row_index;
  StringIO selected_detector_mode;
};
