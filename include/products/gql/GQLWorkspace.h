#pragma once
// The browser workspaces of the beam-range product (the product's child
// "workspace"): the four of its own (settings, database, run preset and
// results) beside the device's home and admin workspaces, which it puts in
// one fixed order, relabelling the home workspace "Beam Plot". Every product
// workspace gets its default window layout once the node is initialised;
// the user's own layouts live in the workspace files.
//
// The layouts refer to the product's windows and own none of them: they live
// as long as the product, which outlives this node.
//
// Threads: built and started on the start-pass thread.

#include "core/Component.h"
#include "web/Workspace.h"

class GQL;

class GQLWorkspace : public Component {
 public:
  // The product is the tree parent when that is a GQL, else none.
  explicit GQLWorkspace(const VTree& tree);
  ~GQLWorkspace() override;

  GQL* product() const { return product_; }

 private:
  // The label, the orders and the five default layouts; nothing without a
  // product, whose workspaces and windows they are. Runs once.
  void arrangeWorkspaces();

  GQL* const product_;
  bool arranged_ = false;

 public:
  Workspace settings_workspace;
  Workspace database_workspace;
  Workspace run_preset_workspace;
  Workspace results_workspace;
};
