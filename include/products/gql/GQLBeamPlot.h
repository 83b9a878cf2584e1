#pragma once
// The beam plot workspace of the beam-range product, its home workspace:
// the actual beam as bars of its 128 channel charges over energy with its
// fit, centroid and an optional compare line; the list of stored beams; and
// an overview setting the actual beam against the reference beam.
//
// Compare: off at start. Switched on, the compare line shows the reference
// beam and then follows the chosen row of the list; switched off, the line
// is emptied. Each switch clears the row selection.
//
// Built only as the product's child "beam_plot": its windows show the
// product's nodes, and it raises std::invalid_argument elsewhere.
//
// Threads: the compare switch (a browser connection) and the row selection
// (whichever thread writes the index) may run at once; compare is atomic.
// Beam names reach SQL only as bound values.

#include <atomic>
#include <string>

#include "core/Component.h"
#include "products/gql/BeamPlotDetailed.h"
#include "products/gql/data-structure/GQLDataSet.h"
#include "web/WorkWindow.h"

class GQL;

class GQLBeamPlot : public Component {
 public:
  // The bars of the actual beam over energy, above the beam list.
  class HistogramWindow : public ReferenceWorkWindow<GQL> {
   public:
    HistogramWindow(const VTree& tree, GQL& product);
    ~HistogramWindow() override;
    HTML& renderWindowHTML(HTML& element) const override;
  };

  // The actual beam against the reference, the verdict, the fit, the
  // acquisition settings and the compare and promote buttons.
  class OverviewWindow : public ReferenceWorkWindow<GQL> {
   public:
    OverviewWindow(const VTree& tree, GQL& product);
    ~OverviewWindow() override;
    HTML& renderWindowHTML(HTML& element) const override;
  };

  explicit GQLBeamPlot(const VTree& tree);
  ~GQLBeamPlot() override;

  // The action of the product's compare button.
  void toggleCompare();
  // The newest stored sample row of the beam of that name as the compare
  // line; without one the line keeps its content.
  void loadCompareLine(const std::string& name);
  // The chosen row of the list shown in the results workspace, and as the
  // compare line while compare is on.
  void selectBeam();

  // True while the compare line is shown.
  std::atomic<bool> compare{false};

 private:
  GQL& product_;

 public:
  BeamPlotDetailed beam_plot_detailed;
  GQLDataSet selected_dataset;
  HistogramWindow histogram_window;
  OverviewWindow overview_window;

 private:
  void onInitialised();
};
