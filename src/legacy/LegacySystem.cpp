#include "legacy/LegacySystem.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<LegacySystem> LegacySystem_registration("legacy_system");

}  // namespace

LegacySystem::LegacySystem(const VTree& tree)
    : Node(VTree().set("hidden", "true").merge(tree)),
      restart_system_button(member::tree(this, "restart_system_button", "Legacy Reset")) {}

LegacySystem::~LegacySystem() = default;
