/*
 * Builds the screens of a GY730 device: a settings window, a heat map, a position chart and a high
 * current chart, plus their default arrangement. Each window finds its device by going up two
 * parents, from window to workspace to GY730, and adds nothing to the page when that search fails.
 * The render methods change no state here; they extend the HTML element they are given and let the
 * device's own members draw themselves into it. The workspace constructor creates the windows, and
 * setDefaultLayout then hands those same members to the layout nodes.
 */
#include "products/GY730Workspace.h"

#include <memory>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/GY730.h"
#include "web/WindowNode.h"

namespace {

// Returns a tree, not a window, so the constructor below can chain further settings onto it, as it
// does for pixelated_workspace.
VTree gy730_window(Vertex* owner, const char* name, const char* label, const char* icon) {
  return member::tree(owner, name, label).set("icon", icon);
}

}  // namespace

// Both casts run once, at construction. A parent of another type leaves workspace_ null, and the
// conditional then leaves product_ null too instead of calling getParent() through a null pointer.
// Since product_ is worked out from workspace_, workspace_ must stay declared before it in the
// class.
GY730Workspace::GY730WorkWindow::GY730WorkWindow(const VTree& tree)
    : WorkWindow(tree),
      workspace_(dynamic_cast<GY730Workspace*>(getParent())),
      product_(workspace_ ? dynamic_cast<GY730*>(workspace_->getParent()) : nullptr) {}

HTML& GY730Workspace::ConfigurationWindow::renderWindowHTML(HTML& element) const {
  const GY730* gy730 = product();
  if (!gy730) return element;
  // The mezzanine's value goes straight into the window element, ahead of the column, so it stays
  // outside the part that carries the scroll class.
  gy730->mezzanine.renderValueHTML(element);
  HTML& column = element.addColumn("gaps grow-1 scroll");
  column.setAttribute("style", "height: 100%;");
  gy730->renderConfigurationHTML(column);
  HTML& section = column.addSection("", "Heatmap", "heatmap");
  gy730->adc.pin_mapping_mode.renderFormGroupHTML(section, "Select Map").addClass("bp5-inline compact");
  gy730->mapping_reset.renderPreviewHTML(section).addClass("bp5-inline compact");
  gy730->threshold_position.renderPreviewHTML(section).addClass("bp5-inline compact");
  gy730->vigilo_controller.renderDetailsHTML(column);
  return element;
}

HTML& GY730Workspace::HeatmapChartWindow::renderWindowHTML(HTML& element) const {
  const GY730* gy730 = product();
  if (!gy730) return element;
  HTML& panel = element.addColumn("gaps grow-1");
  panel.setAttribute("style", "height: 100%; flex-basis: 50%;");
  HTML& top = panel.addRow("gaps align-center justify-between");
  HTML& positions = top.addRow("gaps align-center");
  gy730->position_x.renderPreviewHTML(positions).addClass("bp5-inline");
  gy730->position_y.renderPreviewHTML(positions).addClass("bp5-inline");
  HTML& switches = top.addRow("gaps align-center");
  gy730->accumulated_charge_enabled.renderPreviewHTML(switches).addClass("bp5-inline");
  gy730->reset_charge_button.renderPreviewHTML(switches).addClass("bp5-inline");
  HTML& image = panel.addColumn("grow-1");
  HTML& figure = gy730->pixelated.renderPreviewHTML(image);
  // The last two attributes receive the paths of device nodes, not their current values, so the
  // page has to look the values up by path.
  figure.setAttribute("grid-visible-x", true)
      .setAttribute("grid-visible-y", true)
      .setAttribute("buttons-crosshair", true)
      .setAttribute("heatmap-settings-legend", true)
      .setAttribute("highlight-pixels", gy730->vigilo_controller.highlight_pixels.getPath())
      .setAttribute("tooltip-data-path", gy730->figure_tooltip.getPath());
  return element;
}

HTML& GY730Workspace::LineChartWindow::renderWindowHTML(HTML& element) const {
  const GY730* gy730 = product();
  if (!gy730) return element;
  HTML& figure = element.addRow("grow-1").addChild("figure");
  figure.setAttribute("style", "height: 35%;")
      .setAttribute("line-settings-area", false)
      .setAttribute("bottom-axis-label-visible", true)
      .setAttribute("bottom-axis-domain-mode", "fixed_soft")
      .setAttribute("bottom-axis-rounded", true)
      .setAttribute("bottom-axis-domain-min", 0)
      .setAttribute("bottom-axis-domain-max", 10)
      .setAttribute("right-axis-label-visible", true)
      .setAttribute("right-axis-label-text", "The Position Chart")
      .setAttribute("right-axis-format", ".4g")
      .setAttribute("right-axis-domain-mode", "fixed_soft")
      .setAttribute("right-axis-padding", 80)
      .setAttribute("right-axis-domain-min", -1.0)
      .setAttribute("right-axis-domain-max", 1.0)
      .setAttribute("grid-visible-x", true)
      .setAttribute("grid-visible-y", true);
  // Both positions become data sources of the same figure, so they share the axis limits set
  // above: 0 to 10 at the bottom and -1 to 1 on the right.
  gy730->position_x.renderDataSourceHTML(figure, false);
  gy730->position_y.renderDataSourceHTML(figure, false);
  return element;
}

HTML& GY730Workspace::HighCurrentChartWindow::renderWindowHTML(HTML& element) const {
  const GY730* gy730 = product();
  if (!gy730) return element;
  // Returns what renderPlot returns, whereas the other windows hand back the element they were
  // given.
  return gy730->mezzanine.renderPlot(element);
}

GY730Workspace::GY730Workspace(const VTree& tree)
    : Component(tree),
      product_(dynamic_cast<GY730*>(getParent())),
      configuration_window(gy730_window(this, "configuration_window", "Device Configuration", "cog")),
      heatmap_chart_window(gy730_window(this, "heatmap_chart_window", "Heatmap Chart", "series-filtered")),
      line_chart_window(gy730_window(this, "line_chart_window", "Position Chart", "series-filtered")),
      high_current_chart_window(
          gy730_window(this, "high_current_chart_window", "High Current Chart", "series-filtered")),
      pixelated_workspace(gy730_window(this, "pixelated_workspace", "Pixelated Workspace", "code-block")
                              .set("url/value", std::string(Workspace::kFolder) + "/pixelated_workspace.json")
                              .set("order/value", "3")
                              .set("enabled/value", "true")) {}

GY730Workspace::~GY730Workspace() = default;

void GY730Workspace::setDefaultLayout() {
  using workspace::NodeFirst;
  using workspace::NodeSecond;
  using workspace::WindowNode;
  // The tree is built from the inside out because a node takes its children as constructor
  // arguments. NodeFirst and NodeSecond mark the place a node takes in its parent, so this row,
  // though it has children itself, is a NodeFirst.
  auto charts = std::make_shared<NodeFirst>("row", 50.0, std::make_shared<NodeFirst>(heatmap_chart_window),
                                            std::make_shared<NodeSecond>(line_chart_window));
  auto column = std::make_shared<NodeFirst>("column", 75.0, charts, std::make_shared<NodeSecond>(high_current_chart_window));
  // The outermost node has no parent and is therefore a plain WindowNode. It sets the column of
  // charts and the configuration window in one row.
  pixelated_workspace.setDefaultLayout(
      std::make_shared<WindowNode>("row", 75.0, column, std::make_shared<NodeSecond>(configuration_window)));
}
