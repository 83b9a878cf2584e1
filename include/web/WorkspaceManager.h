#pragma once
// The root's child "workspace": the registry of the workspaces in use and of
// every window that the browser's workspaces may place, the writer of the
// workspace files and of their common index, and the reset that writes them
// all again. Its page is the element from which the browser's workspace view
// starts.
//
// Threads: workspaces and windows join and leave during the start and stop
// passes, which may run on different threads for different subtrees; the
// lists have a lock of their own so that a registration never meets a
// reading. A write runs on the thread that asked for it (the start pass, or a
// press of the reset button); one that finds another running is dropped.

#include <atomic>
#include <mutex>
#include <vector>

#include "core/ButtonIO.h"
#include "core/Node.h"
#include "core/StringIO.h"

class WorkWindow;
class Workspace;

class WorkspaceManager : public Node {
 public:
  explicit WorkspaceManager(const VTree& tree);
  ~WorkspaceManager() override;

  // Writes the missing files (all of them when forced) of the registered
  // workspaces and the common index.
  void write(bool force);

  void addWorkspace(Workspace& workspace);
  // Removes every entry of the workspace.
  void removeWorkspace(Workspace& workspace);
  // A copy of the workspaces, in registration order until the first write
  // sorts them by their order.
  std::vector<Workspace*> workspaces() const;

  void addWindow(WorkWindow& window);
  // Removes every entry of the window.
  void removeWindow(WorkWindow& window);
  // A copy of the windows, in registration order.
  std::vector<WorkWindow*> windows() const;

  void init1() override;
  // The "workspace" element of the browser's workspace view.
  HTML& renderHTML(HTML& element) const override;

  ButtonIO reset_button;
  StringIO common_url;

 private:
  mutable std::mutex mutex_;
  std::vector<Workspace*> workspaces_;
  std::vector<WorkWindow*> windows_;
  std::atomic<bool> writing_{false};
  Disconnector root_started_;
};
