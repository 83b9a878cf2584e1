#include "products/gql/GQLRunPreset.h"

#include "core/member.h"

GQLRunPreset::GQLRunPreset(const VTree& tree)
    : Component(VTree().set("label", "Run Preset").set("detail", "Run Preset Workspace").merge(tree)),
      run_preset_restart(member::tree(this, "run_preset_restart", "Restart", "Restart Run Preset Check.")
                             .set("icon", "repeat")
                             .set("color", "green")
                             .set("confirm/value", "true")),
      retake(member::tree(this, "retake", "Retake", "Retake selected run preset.")
                 .set("icon", "hurricane")
                 .set("color", "blue")
                 .set("readonly", "true")),
      run_preset_overview(member::tree(this, "run_preset_overview", "Overview")),
      run_preset_detailed(member::tree(this, "run_preset_detailed", "Detailed")) {}

GQLRunPreset::~GQLRunPreset() = default;

// The expected bars are drawn by the run preset workspace; until then there
// is nothing to load.
void GQLRunPreset::loadExpectedBars() {}
