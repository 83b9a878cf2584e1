#pragma once
// The root's child "files_watcher": calls back the parts of the system that
// asked to hear about a file (a new program, firmware, script bundles) when
// it is created, written, or moved into or out of its directory. Nodes
// register through Node::watchFile while the tree is built and started; when
// the root has started, startService opens inotify, places one watch per
// directory (the union of the masks asked for in it) and starts the thread
// "files_watcher", which calls, for each event on a named file, the first
// registration of that file whose mask shares a bit with the event's.
// Registrations made after the start are kept but never watched.
//
// Threads: callbacks run on the watcher thread, one at a time. The stop
// passes end the thread (it notices within 0.5 s) before the descriptor is
// closed, so the thread never reads a descriptor that may have been reused.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Component.h"

class FilesWatcher : public Component {
 public:
  using Callback = std::function<void(std::uint32_t mask)>;

  struct Registration {
    Callback callback;
    int mask;
    std::string file;  // the last element of the registered path
  };

  explicit FilesWatcher(const VTree& tree);
  ~FilesWatcher() override;

  // Adds (file name, mask, callback) to the list of the path's directory; a
  // device path is resolved under the device root.
  void watchFile(const std::string& path, int mask, Callback callback);
  // Opens inotify and starts the watcher thread; once.
  void startService();
  // Ends the thread and removes the watches.
  void stop0() override;
  void stop1() override;

  // A copy of the registrations not yet watched, by directory.
  std::map<std::string, std::vector<Registration>> pendingRegistrations() const;
  // Whether the thread is watching.
  bool isRunning() const { return running_.load(); }

 private:
  void run();
  void watchPending();
  void dispatch(int wd, std::uint32_t mask, const char* name);
  void endThread();

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Registration>> pending_;
  // Written by the thread before it waits, read by stop after the join.
  std::multimap<int, Registration> watches_;
  int fd_ = -1;
  std::atomic<bool> running_{false};
  std::thread thread_;
};
