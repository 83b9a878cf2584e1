#include "products/FiberSlave.h"

#include "core/member.h"
#include "formats/HTML.h"

namespace {

VTree fiber_slave_defaults(const VTree& tree) { return VTree().set("icon", "cube").merge(tree); }

}  // namespace

FiberSlave::FiberSlave(const VTree& tree)
    : Component(fiber_slave_defaults(tree)),
      address(member::tree(this, "address", "Address",
                           "The address of this device on it's fiber loop. The address must be unique to the loop.")
                  .set("value", "0")
                  .set("permissions", "develop")
                  .set("store", "config")) {}

FiberSlave::~FiberSlave() = default;

void FiberSlave::handleReply(const LowLevelFiberMessage&) {}

void FiberSlave::evaluateState(FiberLoop&) {}

HTML& FiberSlave::renderDetails(HTML& element) const { return renderDetailsHTML(element); }
