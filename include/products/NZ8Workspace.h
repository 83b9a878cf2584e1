#pragma once
// The electrometer's own browser windows, kept in a hidden component child
// "workspace" of the NZ8: for now the plot tooltip its input-current figures
// share, whose units and period the electrometer keeps up to date.
//
// Threads: the tooltip rebuilds on the thread that changes one of its fields.

#include "core/Component.h"
#include "devices/FigureTooltipIO.h"

class NZ8;

class NZ8Workspace : public Component {
 public:
  // The product is the tree parent when that is an NZ8, else none.
  explicit NZ8Workspace(const VTree& tree);
  ~NZ8Workspace() override;

  NZ8* product() const { return product_; }

 private:
  NZ8* const product_;

 public:
  FigureTooltipIO figure_tooltip;
};
