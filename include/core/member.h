#pragma once
// The attribute tree of a member that an owner builds in its constructor (a
// button's hold flag, a slider's step size, an upload's target): the owner,
// the member's name and, when given, its label and detail. The owner chains
// the member's own defaults onto it; a configuration still overrides them
// through the owner's tree ("step_size/value").

#include <utility>

#include "core/VTree.h"

namespace member {

inline VTree tree(Vertex* owner, const char* name, const char* label = nullptr, const char* detail = nullptr) {
  VTree tree(owner);
  tree.set("name", name);
  if (label) tree.set("label", label);
  if (detail) tree.set("detail", detail);
  return tree;
}

// A member's tree that carries a hook on one of its events, so the hook is
// connected before the member is built and sees the member's first change
// (the configuration's value, its own initialisation).
template <typename F>
VTree hooked(VTree tree, Events event, F&& hook) {
  tree.events().get(event).connect(std::forward<F>(hook));
  return tree;
}

}  // namespace member
