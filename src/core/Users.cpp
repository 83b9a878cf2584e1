#include "core/Users.h"

#include "core/NodeFactory.h"

namespace {
NodeFactory::Registration<Users> Users_registration("users");
}  // namespace

Users::Users(const VTree& tree)
    : Component(tree),
      active_users(VTree(this)
                       .set("name", "active_users")
                       .set("readonly", "true")
                       .set("detail", "The number of active users.")) {}

Users::~Users() = default;

Users::User Users::addUser(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  User& user = users_[key];
  if (user.active) return user;
  active_users.value.set(active_users.value.get() + 1);
  user.name = key;
  user.active = true;
  return user;
}

void Users::removeUser(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = users_.find(key);
  if (it == users_.end() || !it->second.active) return;
  active_users.value.set(active_users.value.get() - 1);
  it->second.active = false;
}
