#pragma once
// The GY730's browser workspace node (the product's child "workspace"): the
// heatmap of the pixel image with the beam position and the plot switches,
// the position chart, the dose mezzanine's high-current chart and the device
// configuration page with the heatmap settings and the Vigilo controller, as
// four work windows, and "pixelated_workspace" that lays them out.
//
// The node and its windows hold references only: the workspace takes the
// product from its parent, each window its workspace and the product from
// its own parents; a reference is null where that parent is of another
// type (the windows then render nothing of the product).
//
// Threads: built and started on the start-pass thread; renderings only read.

#include "core/Component.h"
#include "web/WorkWindow.h"
#include "web/Workspace.h"

class GY730;

class GY730Workspace : public Component {
 public:
  // The common base of the four windows.
  class GY730WorkWindow : public WorkWindow {
   public:
    explicit GY730WorkWindow(const VTree& tree);

    GY730Workspace* workspace() const { return workspace_; }
    GY730* product() const { return product_; }

   private:
    GY730Workspace* workspace_;
    GY730* product_;
  };
  class ConfigurationWindow : public GY730WorkWindow {
   public:
    using GY730WorkWindow::GY730WorkWindow;
    HTML& renderWindowHTML(HTML& element) const override;
  };
  class HeatmapChartWindow : public GY730WorkWindow {
   public:
    using GY730WorkWindow::GY730WorkWindow;
    HTML& renderWindowHTML(HTML& element) const override;
  };
  class LineChartWindow : public GY730WorkWindow {
   public:
    using GY730WorkWindow::GY730WorkWindow;
    HTML& renderWindowHTML(HTML& element) const override;
  };
  class HighCurrentChartWindow : public GY730WorkWindow {
   public:
    using GY730WorkWindow::GY730WorkWindow;
    HTML& renderWindowHTML(HTML& element) const override;
  };

  explicit GY730Workspace(const VTree& tree);
  ~GY730Workspace() override;

  // Installs the default layout of "pixelated_workspace" (a new tree each time).
  void setDefaultLayout();

  GY730* product() const { return product_; }

 private:
  GY730* product_;

 public:
  ConfigurationWindow configuration_window;
  HeatmapChartWindow heatmap_chart_window;
  LineChartWindow line_chart_window;
  HighCurrentChartWindow high_current_chart_window;
  Workspace pixelated_workspace;
};
