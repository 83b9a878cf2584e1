#include "products/gql/GQLBeamPlot.h"

#include "core/member.h"

GQLBeamPlot::GQLBeamPlot(const VTree& tree)
    : Component(VTree().set("label", "Beam Plot").set("detail", "Beam Plot Workspace").merge(tree)),
      beam_plot_detailed(member::tree(this, "beam_plot_detailed", "Beam Plot")),
      selected_dataset(member::tree(this, "selected_dataset", "Selected Dataset").set("hidden", "true")) {}

GQLBeamPlot::~GQLBeamPlot() = default;

// The compare line is drawn by the beam plot workspace; until then the
// button only flips the state.
void GQLBeamPlot::toggleCompare() { compare.store(!compare.load()); }
