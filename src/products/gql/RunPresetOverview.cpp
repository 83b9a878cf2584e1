#include "products/gql/RunPresetOverview.h"

#include "core/member.h"

RunPresetOverview::RunPresetOverview(const VTree& tree)
    : VectorIOTable(VTree().set("hidden", "true").merge(tree)),
      selected_row_index(member::tree(this, "selected_row_index", "Row Index").set("value", "-1")),
      selected_detector_mode(member::tree(this, "selected_detector_mode", "Selected Detector").set("store", "config")) {}

RunPresetOverview::~RunPresetOverview() = default;

// The program choice is made by the run preset workspace; until then there
// is nothing to refill.
void RunPresetOverview::loadRunPresetOptions() {}
