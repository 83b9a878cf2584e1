#include "core/DigitalIO.h"

#include "core/NodeFactory.h"

namespace {

NodeFactory::Registration<DigitalIO> registration("digital_io");

VTree digital_defaults(const VTree& tree) { return VTree().set("icon", "segmented-control").merge(tree); }

}  // namespace

DigitalIO::DigitalIO(const VTree& tree) : IO<bool>(digital_defaults(tree)) {}

DigitalIO::~DigitalIO() = default;
