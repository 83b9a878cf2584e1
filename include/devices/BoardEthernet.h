#pragma once
// What the board classes share for their Ethernet interface: the root's
// network manager, which is the interface's parent and manager, and the
// interface's defaults.

#include "core/VTree.h"

class NetworkManager;

namespace board_ethernet {

// The root's "net"; without a root (a board built alone), a manager of its
// own that nothing starts.
NetworkManager& manager();

// The tree of the board's interface "dm0" below the manager.
VTree dm0(NetworkManager& manager, unsigned long long link_status_register);

}  // namespace board_ethernet
