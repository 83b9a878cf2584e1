/*
 * Keeps one workspace's default layout and saves it as a JSON file below kFolder. An enabled
 * workspace registers with the WorkspaceManager in init3, and the manager later calls write on it;
 * setDefaultLayout also writes, but leaves an existing file alone. mutex_ guards the layout
 * pointer between these two paths.
 */
#include "web/Workspace.h"

#include <string>

#include "core/RootServices.h"
#include "core/member.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "web/WorkspaceManager.h"

namespace {

VTree workspace_defaults(const VTree& tree) { return VTree().set("icon", "control").set("hidden", "true").merge(tree); }

}  // namespace

Workspace::Workspace(const VTree& tree)
    : Node(workspace_defaults(tree)),
      url(VTree(this)
              .set("name", "url")
              .set("value", "/root/config/workspaces/workspace.json")
              .set("hidden", "true")
              .set("detail", "This is the path to store workspace configuration in file system")),
      enabled(VTree(this)
                  .set("name", "enabled")
                  .set("value", "true")
                  .set("store", "config")
                  .set("hidden", "true")
                  .set("detail", "Specify if this workspace is used in production")),
      order(VTree(this)
                .set("name", "order")
                .set("value", "1")
                .set("hidden", "true")
                .set("detail", "The determining value for the display order of the workspace on the top bar")) {}

Workspace::~Workspace() = default;

// The file is named after the node: "motion" gives kFolder + "/motion.json".
VTree Workspace::tree(Vertex* owner, const char* name, const char* label, const char* icon) {
  return member::tree(owner, name, label)
      .set("icon", icon)
      .set("url/value", std::string(kFolder) + "/" + name + ".json")
      .set("enabled/value", "true");
}

void Workspace::setDefaultLayout(std::shared_ptr<workspace::LayoutNode> layout) {
  {
    // The lock ends before write is called, since write takes the same non-recursive mutex and
    // would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    defaultLayout_ = std::move(layout);
  }
  write(false);
}

void Workspace::write(bool force) {
  const std::string target = device::confined(url.value.get(), kFolder);
  // An empty result from confined means there is nowhere to write, so even a forced write stops
  // here.
  if (target.empty()) return;
  if (!force && filesystem::exists(target)) return;
  std::shared_ptr<workspace::LayoutNode> layout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copied shared_ptr keeps this layout alive while it is turned into text, even if another
    // is set meanwhile. A null layout gives a file whose "nodes" is null.
    layout = defaultLayout_;
  }
  filesystem::create_dir(filesystem::parent_path(target));
  filesystem::write_file_atomic(target, workspace::layout_file_text(layout.get()));
}

void Workspace::init3() {
  Node::init3();
  if (!enabled.value.get()) return;
  RootServices::Hold root;
  if (root)
    if (WorkspaceManager* manager = root->workspaceManager()) {
      manager->addWorkspace(*this);
      registered_ = true;
    }
}

void Workspace::stop3() {
  Node::stop3();
  // The flag, not enabled, decides here: enabled may have changed since init3.
  if (!registered_) return;
  registered_ = false;
  RootServices::Hold root;
  if (root)
    if (WorkspaceManager* manager = root->workspaceManager()) manager->removeWorkspace(*this);
}
