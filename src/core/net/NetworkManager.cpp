#include "core/net/NetworkManager.h"

#include <unistd.h>

#include <climits>
#include <string>

namespace {

// The system's host name, so that the device is named before any setting has
// been applied; empty when it cannot be read.
std::string system_hostname() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

}  // namespace

NetworkManager::NetworkManager(const VTree& tree)
    : Node(VTree().set("label", "Network").set("icon", "globe-network").merge(tree)),
      hostname(VTree(this)
                   .set("name", "hostname")
                   .set("label", "Hostname")
                   .set("readonly", "true")
                   .set("value", system_hostname())) {}

NetworkManager::~NetworkManager() = default;

void NetworkManager::init3() {
  Node::init3();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (up_) return;
    up_ = true;
  }
  emit(kNetworkUpEvent);
}

void NetworkManager::onNetworkUp(std::function<void()> function) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!up_) {
      get(kNetworkUpEvent).connect(std::move(function));
      return;
    }
  }
  function();
}

bool NetworkManager::isNetworkUp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return up_;
}
