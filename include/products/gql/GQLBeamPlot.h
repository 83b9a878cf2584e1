#pragma once
// The beam plot workspace of the beam-range product: the list of stored
// beams, the beam chosen from it and the compare line.

#include <atomic>

#include "core/Component.h"
#include "products/gql/BeamPlotDetailed.h"
#include "products/gql/data-structure/GQLDataSet.h"

class GQLBeamPlot : public Component {
 public:
  explicit GQLBeamPlot(const VTree& tree);
  ~GQLBeamPlot() override;

  // The action of the product's compare button.
  void toggleCompare();

  // True while the compare line is shown.
  std::atomic<bool> compare{false};

  BeamPlotDetailed beam_plot_detailed;
  GQLDataSet selected_dataset;
};
