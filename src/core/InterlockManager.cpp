#include "core/InterlockManager.h"

InterlockManager::InterlockManager(const VTree& tree)
    : Node(VTree().set("label", "Interlocks").set("icon", "lock").merge(tree)) {}

InterlockManager::~InterlockManager() = default;
