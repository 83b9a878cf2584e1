#pragma once
// The list of stored normal beams of the selected detector in the beam plot
// workspace, newest first.

#include "core/IO.h"
#include "core/StringIO.h"
#include "core/VectorIOTable.h"

class BeamPlotDetailed : public VectorIOTable {
 public:
  explicit BeamPlotDetailed(const VTree& tree);
  ~BeamPlotDetailed() override;

  // Refills the list for the selected detector.
  void loadBeams();

  // The row the browser chose, counted in shown order; -1 for none.
  IO<int> selected_row_index;
  StringIO selected_detector_mode;
};
