#include "core/VTree.h"

VTree& VTree::merge(const VTree& other) {
  if (&other == this) return *this;
  parent_ = other.parent_;
  attributes_.reserve(attributes_.size() + other.attributes_.size());
  for (const auto& [key, value] : other.attributes_) attributes_.insert_or_assign(key, value);
  events_.appendCopies(other.events_);
  return *this;
}

const std::string* VTree::find(StringView key) const {
  auto it = attributes_.find(key);
  return it == attributes_.end() ? nullptr : &it->second;
}
