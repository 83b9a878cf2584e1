#pragma once
// The attribute tree of a member that an owner builds in its constructor (a
// button's hold flag, a slider's step size, an upload's target): the owner,
// the member's name and, when given, its label and detail. The owner chains
// the member's own defaults onto it; a configuration still overrides them
// through the owner's tree ("step_size/value").

#include "core/VTree.h"

namespace member {

inline VTree tree(Vertex* owner, const char* name, const char* label = nullptr, const char* detail = nullptr) {
  VTree tree(owner);
  tree.set("name", name);
  if (label) tree.set("label", label);
  if (detail) tree.set("detail", detail);
  return tree;
}

}  // namespace member
