#include "products/VL90.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<VL90> VL90_registration("vl90");

// The ADC's words are that firmware's: another image would leave them 0.
VTree vl90_tree(const VTree& tree) {
  VTree copy(tree);
  copy.set("pruss/pru0/install/value", "vl90_pru0");
  return copy;
}

}  // namespace

VL90::VL90(const VTree& tree) : AM335X(vl90_tree(tree)), adc(member::tree(this, "adc")), dac(member::tree(this, "dac")) {}

VL90::~VL90() = default;
