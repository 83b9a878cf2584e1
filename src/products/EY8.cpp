/*
 * Specialises SZ8 under the type name "ey8", with its own label and detail, and adjusts inherited
 * fields once the node reports that it is initialised.
 */
#include "products/EY8.h"

#include "core/NodeFactory.h"

namespace {

NodeFactory::Registration<EY8> EY8_registration("ey8");

VTree ey8_defaults(const VTree& tree) {
  return VTree().set("label", "EY8").set("detail", "EY8 Demonstration").merge(tree);
}

}  // namespace

EY8::EY8(const VTree& tree) : SZ8(ey8_defaults(tree)) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

EY8::~EY8() = default;

void EY8::onInitialized() {
  // A field ignores a value it already holds.
  sz8_data_acquisition.label.set("EY8 Acquisition");
  bias_voltage.hidden.set(true);
}
