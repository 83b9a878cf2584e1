#pragma once
// The context watchdog: the root's child "context_watcher". Every context
// node of the tree whose watchdog_timeout is above 0 when the watcher's thread
// starts must run a small feed job on its own loop once per second; the
// watcher checks each one every max(watchdog_timeout, 2000) ms. A check that
// finds a running context unfed soft-resets its loop and logs
// "Error: Context: <name> soft reset, timeout: <t>"; from the second such
// check in a row it also hard-resets it ("Error: Context: <name> hard reset"):
// the stuck thread is abandoned and a fresh one serves the loop. A fed check
// clears the count.
//
// A context that is stopped, or paused through its enabled field, is not
// reset: it is idle on purpose, and resetting it would only leave threads
// waiting. The watcher does not watch itself.
//
// Threads: registration and checks run on the watcher's thread; feeds run on
// the watched contexts' threads and only set an atomic flag of an entry that
// they share with the checks.

#include <map>
#include <memory>
#include <mutex>

#include "core/ContextNode.h"

class ContextWatcher : public ContextNode {
 public:
  static constexpr int kFeedPeriodMs = 1000;
  static constexpr int kMinCheckPeriodMs = 2000;

  explicit ContextWatcher(const VTree& tree);
  ~ContextWatcher() override;

  // Watches the node's context when its watchdog_timeout is above 0 (read
  // now); a node already watched, or the watcher itself, is ignored.
  void registerContext(ContextNode* node);
  // Whether the node's context is watched.
  bool isWatching(const ContextNode* node) const;

  struct Entry;

 private:
  void registerTree();
  void check(ContextNode* node, std::shared_ptr<Entry> entry, int timeout_ms);

  // Filled on the watcher's thread; the checks hold their entries themselves.
  mutable std::mutex tableMutex_;
  std::map<const ContextNode*, std::shared_ptr<Entry>> table_;
};
