#include "products/gql/GQLResults.h"

#include "core/member.h"

GQLResults::GQLResults(const VTree& tree)
    : Component(VTree().set("label", "Beam Plot").set("detail", "Beam Plot Workspace").merge(tree)),
      selected_dataset(member::tree(this, "selected_dataset", "Selected Dataset").set("hidden", "true")) {}

GQLResults::~GQLResults() = default;
