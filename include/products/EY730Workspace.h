#pragma once
// The EY730's browser workspace node (the product's child "workspace"): its
// strip view, the spot table's map and the spot map's scatter chart as work
// windows, and three workspaces stored as JSON files. Of those only
// "process_control_workspace" is enabled unless the configuration says
// otherwise. The default layouts put the board's table or this node's strip
// window beside the board's configuration page.
//
// The node and its windows hold references only: the workspace takes the
// product from its parent, each window its workspace and the product from
// its own parents; a reference is null where that parent is of another
// type (the windows then render their elements without paths).
//
// Threads: built and started on the start-pass thread; renderings only read.

#include "core/Component.h"
#include "web/WorkWindow.h"
#include "web/Workspace.h"

class EY730;

class EY730Workspace : public Component {
 public:
  // The common base of the three windows.
  class EY730WorkWindow : public WorkWindow {
   public:
    explicit EY730WorkWindow(const VTree& tree);

    EY730Workspace* workspace() const { return workspace_; }
    EY730* product() const { return product_; }

   private:
    EY730Workspace* workspace_;
    EY730* product_;
  };
  // Drawn by the browser from the window's own data.
  class StripWindow : public EY730WorkWindow {
   public:
    using EY730WorkWindow::EY730WorkWindow;
    HTML& renderWindowHTML(HTML& element) const override;
  };
  // The spot table, its rows linked to the scatter chart.
  class TableMapWindow : public EY730WorkWindow {
   public:
    using EY730WorkWindow::EY730WorkWindow;
    HTML& renderWindowHTML(HTML& element) const override;
  };
  class TableScatterChartWindow : public EY730WorkWindow {
   public:
    using EY730WorkWindow::EY730WorkWindow;
    HTML& renderWindowHTML(HTML& element) const override;
  };

  explicit EY730Workspace(const VTree& tree);
  ~EY730Workspace() override;

  // Installs the default layouts of "process_control_workspace" and
  // "strip_workspace" (new trees each time); nothing without a product.
  void setDefaultLayouts();

  EY730* product() const { return product_; }

 private:
  EY730* product_;

 public:
  StripWindow strip_window;
  TableMapWindow table_map_window;
  TableScatterChartWindow table_scatter_chart_window;
  Workspace strip_workspace;
  Workspace process_control_workspace;
  Workspace demo_workspace;
};
