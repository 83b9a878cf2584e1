#include "products/gql/DatabaseOverview.h"

#include "core/member.h"

DatabaseOverview::DatabaseOverview(const VTree& tree)
    : VectorIOTable(VTree().set("hidden", "true").merge(tree)),
      selected_detector_mode(member::tree(this, "selected_detector_mode", "Selected Detector").set("store", "config")) {}

DatabaseOverview::~DatabaseOverview() = default;

// The list and its columns are made by the database workspace; until then
// there is nothing to rebuild.
void DatabaseOverview::search() {}
