#pragma once
// The root's child "files_watcher": collects the files that parts of the
// system want to hear about (a new program, firmware, script bundles), by
// directory, while the tree is built and started. Nodes reach it through
// Node::watchFile.
//
// Threads: registrations come from the start-up thread; the list is guarded
// all the same, so a late registration from elsewhere is no data race.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/Node.h"

class FilesWatcher : public Node {
 public:
  using Callback = std::function<void(std::uint32_t mask)>;

  struct Registration {
    Callback callback;
    int mask;
    std::string file;  // the last element of the registered path
  };

  explicit FilesWatcher(const VTree& tree);

  // Adds (file name, mask, callback) to the list of the path's directory.
  void watchFile(const std::string& path, int mask, Callback callback);

  // A copy of the registrations not yet watched, by directory.
  std::map<std::string, std::vector<Registration>> pendingRegistrations() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Registration>> pending_;
};
