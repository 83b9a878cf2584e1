#include "devices/AM335X.h"

#include "core/NodeFactory.h"
#include "devices/BoardEthernet.h"

namespace {

NodeFactory::Registration<AM335X> AM335X_registration("am335x");

}  // namespace

AM335X::AM335X(const VTree& tree)
    : Device(VTree().set("label", "AM335X").merge(tree)),
      dm0(board_ethernet::dm0(board_ethernet::manager(), kLinkStatusRegister).set("detail", "The primary Ethernet interface on the device."),
          board_ethernet::manager()) {}

AM335X::~AM335X() = default;
