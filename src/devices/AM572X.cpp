#include "devices/AM572X.h"

#include "core/NodeFactory.h"
#include "devices/BoardEthernet.h"

namespace {

NodeFactory::Registration<AM572X> AM572X_registration("am572x");

}  // namespace

AM572X::AM572X(const VTree& tree) : Device(tree), dm0(board_ethernet::dm0(board_ethernet::manager(), kLinkStatusRegister), board_ethernet::manager()) {}

AM572X::~AM572X() = default;
