#pragma once
// While one lives on a thread, Node::getURL on that thread takes the
// device's address once and reuses it, so that every link of one page names
// the same address. A page rendering holds one for its length.
//
// The address itself is asked of the system at most once a second for the
// whole process (deviceAddress): each query walks the host's interface list,
// and pages are served far more often than an address changes. A page made
// before a change names the old address for at most that second.

#include <chrono>
#include <optional>
#include <string>

class NodeAddressScope {
 public:
  // A scope inside another one on the same thread takes the outer one's
  // address; one made with an address uses that one.
  NodeAddressScope();
  explicit NodeAddressScope(std::string address);
  ~NodeAddressScope();
  NodeAddressScope(const NodeAddressScope&) = delete;
  NodeAddressScope& operator=(const NodeAddressScope&) = delete;

  // The innermost scope of this thread, or null.
  static NodeAddressScope* current();
  // The device's address as links name it; from any thread.
  static std::string deviceAddress();
  // How long an address asked of the system is used before it is asked again.
  static constexpr std::chrono::seconds kAddressRefresh{1};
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
