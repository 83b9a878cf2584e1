#pragma once
// The count of active users: a set of user keys, each with an active flag,
// and the read-only "active_users" that counts the active ones (unset until
// the first change, which counts from 0).
//
// Threads: adds and removes may come from any thread; one lock keeps the
// records and the count in step.

#include <mutex>
#include <string>
#include <unordered_map>

#include "core/Component.h"
#include "core/IO.h"

class Users : public Component {
 public:
  struct User {
    std::string name;
    bool active = false;
  };

  explicit Users(const VTree& tree);
  ~Users() override;

  // The key's record, made active (named after the key) and counted when it
  // was not; an active one comes back unchanged.
  User addUser(const std::string& key);
  // Makes an active record inactive and lowers the count; anything else
  // changes nothing.
  void removeUser(const std::string& key);

  IO<int> active_users;

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, User> users_;
};
