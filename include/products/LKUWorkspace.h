#pragma once
// The room control interface's browser workspace node (the product's child
// "workspace"): the workspace "Process Control", whose layout comes from its
// file under "/root/config/workspaces"; the node gives it no default layout.
//
// Threads: built and started on the start-pass thread.

#include "core/Component.h"
#include "web/Workspace.h"

class LKU;

class LKUWorkspace : public Component {
 public:
  // The product is the tree parent when that is an LKU, else none.
  explicit LKUWorkspace(const VTree& tree);
  ~LKUWorkspace() override;

  LKU* product() const { return product_; }

 private:
  void onInitialized();

  LKU* const product_;

 public:
  Workspace process_control_workspace;
};
