#include "products/gql/BeamPlotDetailed.h"

#include "core/member.h"

BeamPlotDetailed::BeamPlotDetailed(const VTree& tree)
    : VectorIOTable(VTree().set("hidden", "true").merge(tree)),
      selected_row_index(member::tree(this, "selected_row_index").set("value", "-1")),
      selected_detector_mode(member::tree(this, "selected_detector_mode", "Selected Detector").set("store", "config")) {}

BeamPlotDetailed::~BeamPlotDetailed() = default;

// The list and its columns are made by the beam plot workspace; until then
// there is nothing to refill.
void BeamPlotDetailed::loadBeams() {}
