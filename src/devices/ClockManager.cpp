#include "devices/ClockManager.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<ClockManager> ClockManager_registration("clock_manager");

}  // namespace

ClockManager::ClockManager(const VTree& tree)
    : Node(tree), uptime_message(member::tree(this, "uptime_message", "Uptime").set("readonly", "true")) {}

ClockManager::~ClockManager() = default;
