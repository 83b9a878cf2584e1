#include "core/StringIO.h"

#include "core/NodeFactory.h"

namespace {

NodeFactory::Registration<StringIO> registration("string_io");

VTree string_defaults(const VTree& tree) { return VTree().set("icon", "citation").merge(tree); }

}  // namespace

StringIO::StringIO(const VTree& tree) : IO<std::string>(string_defaults(tree)) {}

StringIO::~StringIO() = default;
