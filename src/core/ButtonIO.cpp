#include "core/ButtonIO.h"

#include "core/NodeFactory.h"

namespace {

NodeFactory::Registration<ButtonIO> registration("button_io");

VTree button_defaults(const VTree& tree) { return VTree().set("icon", "").set("value", "false").merge(tree); }

}  // namespace

ButtonIO::ButtonIO(const VTree& tree) : DigitalIO(button_defaults(tree)) {}

ButtonIO::~ButtonIO() = default;
