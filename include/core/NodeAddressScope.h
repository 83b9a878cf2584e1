#pragma once
// While one lives on a thread, Node::getURL on that thread asks the system
// for the device's address once and reuses it: a page links every IO it
// lists, and each query walks the host's interface list. A page rendering
// holds one for its length.

#include <optional>
#include <string>

class NodeAddressScope {
 public:
  NodeAddressScope();
  ~NodeAddressScope();
  NodeAddressScope(const NodeAddressScope&) = delete;
  NodeAddressScope& operator=(const NodeAddressScope&) = delete;

  // The innermost scope of this thread, or null.
  static NodeAddressScope* current();
  // The address found first in this scope, asked for through `find` once.
  template <typename Find>
  const std::string& address(Find&& find) {
    if (!address_) address_ = find();
    return *address_;
  }

 private:
  NodeAddressScope* outer_;
  std::optional<std::string> address_;
};
