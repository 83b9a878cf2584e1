#include "devices/AM572X.h"

#include "core/NodeFactory.h"
#include "devices/BoardEthernet.h"

namespace {

NodeFactory::Registration<AM572X> AM572X_registration("am572x");

}  // namespace

AM572X::AM572X(const VTree& tree)
    : Device(tree),
      dm0(board_ethernet::dm0(board_ethernet::manager(), kLinkStatusRegister), board_ethernet::manager()),
      pruss_1(VTree(this).set("name", "pruss_1").set("label", "PRU Subsystem 1").set("register_offset/value", 0x4B200000u)),
      pruss_2(VTree(this).set("name", "pruss_2").set("label", "PRU Subsystem 2").set("register_offset/value", 0x4B280000u)) {}

AM572X::~AM572X() = default;
