#pragma once
// The root's child "workspace": the registry of the windows that the
// browser's workspaces may place.
//
// Threads: windows join and leave during the start and stop passes, which
// may run on different threads for different subtrees; the list has a lock
// of its own so that a registration never meets a reading.

#include <mutex>
#include <vector>

#include "core/Node.h"

class WorkWindow;

class WorkspaceManager : public Node {
 public:
  explicit WorkspaceManager(const VTree& tree);
  ~WorkspaceManager() override;

  void addWindow(WorkWindow& window);
  // Removes every entry of the window.
  void removeWindow(WorkWindow& window);
  // A copy of the windows, in registration order.
  std::vector<WorkWindow*> windows() const;

 private:
  mutable std::mutex mutex_;
  std::vector<WorkWindow*> windows_;
};
