#include "products/ZEK7.h"

#include "core/NodeFactory.h"

namespace {

NodeFactory::Registration<ZEK7> ZEK7_registration("zek7");

}  // namespace

ZEK7::ZEK7(const VTree& tree) : ZEK6(tree) {}

ZEK7::~ZEK7() = default;
