#include "core/VTree.h"

VTree& VTree::merge(const VTree& other) & {
  if (&other == this) return *this;
  parent_ = other.parent_;
  if (attributes_.empty()) {
    attributes_ = other.attributes_;
  } else {
    reserveFor(other);
    for (const auto& [key, value] : other.attributes_) slot(key) = value;
  }
  events_.appendCopies(other.events_);
  return *this;
}

VTree& VTree::merge(VTree&& other) & {
  if (&other == this) return *this;
  parent_ = other.parent_;
  if (attributes_.empty()) {
    attributes_ = std::move(other.attributes_);
  } else {
    reserveFor(other);
    for (auto& [key, value] : other.attributes_) slot(key) = std::move(value);
  }
  events_.appendCopies(other.events_);
  return *this;
}

const std::string* VTree::find(StringView key) const {
  for (const auto& [name, value] : attributes_)
    if (StringView(name) == key) return &value;
  return nullptr;
}

std::string& VTree::slot(StringView key) {
  for (auto& [name, value] : attributes_)
    if (StringView(name) == key) return value;
  // Most trees hold a few keys: room for them at once.
  if (attributes_.capacity() == 0) attributes_.reserve(4);
  return attributes_.emplace_back(key.str(), std::string()).second;
}

// Nodes keep their merged tree: its list is grown once, to the keys it ends
// with.
void VTree::reserveFor(const VTree& other) {
  std::size_t added = 0;
  for (const auto& entry : other.attributes_)
    if (!find(entry.first)) ++added;
  attributes_.reserve(attributes_.size() + added);
}
