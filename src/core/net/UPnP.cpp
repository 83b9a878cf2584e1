#include "core/net/UPnP.h"

UPnP::UPnP(const VTree& tree) : Node(VTree().set("label", "UPnP").merge(tree)) {}

UPnP::~UPnP() = default;
