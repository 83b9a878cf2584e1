#pragma once
// The electrometer's own browser windows, kept in a hidden component child
// "workspace" of the NZ8: the plot tooltip its input-current figures share
// (whose units and period the electrometer keeps up to date), the quadrant
// detector's window, the calibration window with the download of the
// calibration file, and two workspaces whose default layouts put these
// windows beside the base board's and the dose controller's.
//
// The node and its windows hold references only: the workspace takes the
// product from its parent, each window its workspace and the product from
// its own parents; a reference is null where that parent is of another
// type. Without a product the windows render nothing and no default layout
// is set, since every layout names windows of the product.
//
// Threads: the tooltip rebuilds on the thread that changes one of its
// fields; built and started on the start-pass thread; renderings only read.

#include "core/Component.h"
#include "devices/FigureTooltipIO.h"
#include "web/WorkWindow.h"
#include "web/Workspace.h"

class NZ8;

class NZ8Workspace : public Component {
 public:
  // The common base of the two windows.
  class NZ8WorkWindow : public WorkWindow {
   public:
    explicit NZ8WorkWindow(const VTree& tree);

    NZ8Workspace* workspace() const { return workspace_; }
    NZ8* product() const { return product_; }

   private:
    NZ8Workspace* const workspace_;
    NZ8* const product_;
  };
  // The beam image over the detector's sigma, nominal position and distance.
  class QuadrantDetectorWindow : public NZ8WorkWindow {
   public:
    using NZ8WorkWindow::NZ8WorkWindow;
    HTML& renderWindowHTML(HTML& element) const override;
  };
  // The range and the calibration, with the calibration file offered under
  // the device's serial number.
  class CalibrationWindow : public NZ8WorkWindow {
   public:
    using NZ8WorkWindow::NZ8WorkWindow;
    HTML& renderWindowHTML(HTML& element) const override;
  };

  // The name the calibration file is offered under: the device's serial
  // number (from the administration node, "" without one) and this suffix.
  static constexpr const char* kCalibrationFileSuffix = "-nz8-calibration.json";

  // The product is the tree parent when that is an NZ8, else none.
  explicit NZ8Workspace(const VTree& tree);
  ~NZ8Workspace() override;

  // Installs the default layouts of both workspaces (new trees each time);
  // nothing without a product.
  void setDefaultLayouts();

  NZ8* product() const { return product_; }

 private:
  NZ8* const product_;

 public:
  FigureTooltipIO figure_tooltip;
  QuadrantDetectorWindow quadrant_detector_window;
  CalibrationWindow calibration_window;
  Workspace quadrant_detector_workspace;
  Workspace process_control_workspace;
};
