#pragma once
// The two-probe magnetometer's browser workspace node (the product's child
// "workspace"): the workspace "Process Control", which shows the product's
// table line chart over its table, beside the window of its motion
// controller. The product builds it after its motion controller, so that the
// three windows exist when the layout is made; no configuration element
// makes one.
//
// The layout refers to the product's windows and owns none of them: they
// live as long as the product, which outlives this node.
//
// Threads: built and started on the start-pass thread.

#include "core/Component.h"
#include "web/Workspace.h"

class RZ6;

class RZ6Workspace : public Component {
 public:
  // The product is the tree parent when that is an RZ6, else none.
  explicit RZ6Workspace(const VTree& tree);
  ~RZ6Workspace() override;

  RZ6* product() const { return product_; }

 private:
  // Hands the default layout to "process_control_workspace"; nothing
  // without a product, whose windows it shows.
  void setDefaultLayout();

  RZ6* const product_;

 public:
  Workspace process_control_workspace;
};
