/*
 * Lists the running workspaces and windows and writes their configuration files: one per workspace
 * plus a common index. Start events call write(false), which fills in files that do not exist; the
 * reset button calls write(true), which replaces them. mutex_ guards both lists and writing_
 * admits one write at a time. renderHTML hands the index path and the reset button's path to the
 * page.
 */
#include "web/WorkspaceManager.h"

#include <algorithm>

#include "formats/HTML.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "web/WindowNode.h"
#include "web/WorkWindow.h"
#include "web/Workspace.h"

WorkspaceManager::WorkspaceManager(const VTree& tree)
    : Node(tree),
      reset_button(VTree(this)
                       .set("name", "reset_button")
                       .set("label", "Reset")
                       .set("detail", "Reset all workspaces to their default configurations.")
                       .set("icon", "reset")
                       .set("color", "red")
                       .set("hidden", "true")
                       .set("confirm/value", "true")),
      common_url(VTree(this)
                     .set("name", "common_url")
                     .set("value", "/root/config/workspaces/workspace_common.json")
                     .set("hidden", "true")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { write(false); });
  reset_button.get(EVENT_IO_PRESSED).connect([this] { write(true); });
}

WorkspaceManager::~WorkspaceManager() { root_started_(); }

void WorkspaceManager::init1() {
  Node::init1();
  // Made here because write returns before creating a folder when no workspace is registered.
  filesystem::create_dir(device::path(Workspace::kFolder));
  // The workspaces of nodes that start after the manager (a device's, which
  // follows it among the root's children) register and set their default
  // layouts only after the manager's own start write: the write once the
  // whole tree has started gives a fresh device root its common index.
  if (Vertex* top = getRoot(); top && top != this && !root_started_.id())
    root_started_ = top->get(EVENT_NODE_INITIALIZED).connect([this] { write(false); });
}

void WorkspaceManager::write(bool force) {
  std::vector<Workspace*> sorted;
  std::vector<WorkWindow*> windows;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (workspaces_.empty()) return;
  }
  // exchange returns the old value, so a call that finds a write under way returns at once; it
  // neither waits nor is repeated later, forced or not.
  if (writing_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stable, so equal orders keep their present sequence: A, B, C with orders 2, 1, 1 become B,
    // C, A. The member list itself is sorted, so workspaces() returns this order too.
    std::stable_sort(workspaces_.begin(), workspaces_.end(),
                     [](const Workspace* a, const Workspace* b) { return a->order.value.get() < b->order.value.get(); });
    sorted = workspaces_;
    windows = windows_;
  }
  // Works on the copies with mutex_ released, so file access does not hold up nodes that register
  // or leave.
  for (Workspace* entry : sorted) entry->write(force);
  const std::string path = common_url.value.get();
  const std::string target = device::confined(path, Workspace::kFolder);
  if (!target.empty() && (force || !filesystem::exists(target))) {
    LOG("Write WorkspaceManager: ", path);
    filesystem::create_dir(filesystem::parent_path(target));
    filesystem::write_file_atomic(target, workspace::common_index_text(sorted, windows));
  }
  // Cleared last: until then further calls to write return early.
  writing_.store(false);
}

void WorkspaceManager::addWorkspace(Workspace& workspace) {
  std::lock_guard<std::mutex> lock(mutex_);
  workspaces_.push_back(&workspace);
}

void WorkspaceManager::removeWorkspace(Workspace& workspace) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Removes every entry for this address and does nothing if there is none, so a repeated removal
  // is harmless.
  workspaces_.erase(std::remove(workspaces_.begin(), workspaces_.end(), &workspace), workspaces_.end());
}

std::vector<Workspace*> WorkspaceManager::workspaces() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The caller gets a copy of the list, but the pointers in it still refer to nodes the manager
  // does not own.
  return workspaces_;
}

void WorkspaceManager::addWindow(WorkWindow& window) {
  std::lock_guard<std::mutex> lock(mutex_);
  windows_.push_back(&window);
}

void WorkspaceManager::removeWindow(WorkWindow& window) {
  std::lock_guard<std::mutex> lock(mutex_);
  windows_.erase(std::remove(windows_.begin(), windows_.end(), &window), windows_.end());
}

std::vector<WorkWindow*> WorkspaceManager::windows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return windows_;
}

HTML& WorkspaceManager::renderHTML(HTML& element) const {
  HTML& view = element.addChild("workspace");
  view.setAttribute("workspace-common-url", common_url.value.get());
  view.setAttribute("reset-io-path", reset_button.value.getPath());
  return view;
}
