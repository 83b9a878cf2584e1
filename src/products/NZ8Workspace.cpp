/*
 * Lays out the product's user interface as two workspaces and renders two of the windows placed in
 * or beside them. The product is found by casting the parent node, once for the workspace and
 * again for each window through its workspace. Where a cast fails the pointer is null, and
 * rendering or layout setup returns without touching the product. The default layouts are set on
 * the initialized event and refer to windows owned by the product as well as the workspace's own.
 */
#include "products/NZ8Workspace.h"

#include <memory>
#include <string>

#include "core/AdminManager.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "products/NZ8.h"
#include "web/WindowNode.h"

namespace {

// The device's serial number, "" outside a root with an administration node.
std::string nz8_serial(const Vertex& node) {
  // Both the root and its "admin" child may be absent or of another type; the cast then gives null
  // and the result is an empty string.
  const Vertex* top = node.getRoot();
  const auto* admin = dynamic_cast<const AdminManager*>(top ? top->findChild("admin") : nullptr);
  return admin ? admin->serial.value.get() : std::string();
}

}  // namespace

// The base is constructed first, so getParent can be used here. A parent that is not an
// NZ8Workspace leaves both pointers null, which the render methods test for.
NZ8Workspace::NZ8WorkWindow::NZ8WorkWindow(const VTree& tree)
    : WorkWindow(tree),
      workspace_(dynamic_cast<NZ8Workspace*>(getParent())),
      product_(workspace_ ? dynamic_cast<NZ8*>(workspace_->getParent()) : nullptr) {}

HTML& NZ8Workspace::QuadrantDetectorWindow::renderWindowHTML(HTML& element) const {
  if (!product()) return element;
  const QuadrantDetector& detector = product()->quadrant_detector;
  HTML& column = element.addColumn("grow-1");
  column.addClass("scroll");
  detector.beam_image.renderPreviewHTML(column).addClass("bp5-inline compact");
  column.addHr();
  detector.renderContentHTML(column);
  return element;
}

HTML& NZ8Workspace::CalibrationWindow::renderWindowHTML(HTML& element) const {
  if (!product()) return element;
  HTML& fieldset = element.addRow("gaps grow-1 align-start").addFieldset("", "Device Calibration");
  product()->range.renderPreviewHTML(fieldset);
  product()->calibration.renderContentHTML(fieldset);
  // The download name is the serial number followed by the suffix, so without an administration
  // node it is the suffix alone.
  element.addRow("gaps align-center justify-between")
      .addChild("a")
      .setAttribute("class", "bp5-button bp5-minimal bp5-intent-primary margin-x-auto")
      .setAttribute("href", "/root/config/calibration.json")
      .setAttribute("download", nz8_serial(*this) + kCalibrationFileSuffix)
      .setText("Download Calibration File");
  return element;
}

NZ8Workspace::NZ8Workspace(const VTree& tree)
    : Component(tree),
      product_(dynamic_cast<NZ8*>(getParent())),
      figure_tooltip(member::tree(this, "figure_tooltip").set("x_axis_lines_disabled/value", "false")),
      quadrant_detector_window(member::tree(this, "quadrant_detector_window", "Quadrant Detector").set("icon", "grid-view")),
      calibration_window(member::tree(this, "calibration_window", "Device Calibration").set("icon", "clean")),
      quadrant_detector_workspace(Workspace::tree(this, "quadrant_detector_workspace", "Quadrant Detector", "grid-view")),
      process_control_workspace(Workspace::tree(this, "process_control_workspace", "Process Control", "code-block")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { setDefaultLayouts(); });
}

NZ8Workspace::~NZ8Workspace() = default;

void NZ8Workspace::setDefaultLayouts() {
  if (!product_) return;
  using workspace::NodeFirst;
  using workspace::NodeSecond;
  using workspace::WindowNode;
  // Nodes nest in pairs: the row holds the plot first and a column second, and that column holds
  // the configuration window and then the detector window. The configuration window is also used
  // in the process control layout below.
  quadrant_detector_workspace.setDefaultLayout(std::make_shared<WindowNode>(
      "row", 75.0, std::make_shared<NodeFirst>(product_->analog_input_plot_window),
      std::make_shared<NodeSecond>("column", 50.0, std::make_shared<NodeFirst>(product_->configuration_window),
                                   std::make_shared<NodeSecond>(quadrant_detector_window))));
  process_control_workspace.setDefaultLayout(std::make_shared<WindowNode>(
      "row", 75.0,
      std::make_shared<NodeFirst>("column", 50.0, std::make_shared<NodeFirst>(product_->table_line_chart_window),
                                  std::make_shared<NodeSecond>(product_->table_window)),
      std::make_shared<NodeSecond>("column", 50.0, std::make_shared<NodeFirst>(product_->configuration_window),
                                   std::make_shared<NodeSecond>(product_->dose_controller.window))));
}
