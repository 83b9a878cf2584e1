/*
 * Builds the product's workspace node: three windows, three workspaces with a JSON file path each,
 * and the default layouts that place windows in two of them. Windows and workspace find their
 * owners by checked casts to the parent, so those pointers may be null and are tested before use.
 * The default layouts refer to windows that belong to the product, so setDefaultLayouts is a
 * separate call, to be made once those exist.
 */
#include "products/EY730Workspace.h"

#include <memory>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/EY730.h"
#include "web/WindowNode.h"

namespace {

// The name serves both as member name and as file name: "strip_workspace" points to
// strip_workspace.json under kFolder, so renaming a member also changes the file it refers to.
VTree ey730_workspace(Vertex* owner, const char* name, const char* label, const char* enabled) {
  const std::string file = std::string(Workspace::kFolder) + "/" + name + ".json";
  return member::tree(owner, name, label)
      .set("icon", "code-block")
      .set("url/value", file)
      .set("enabled/value", enabled);
}

}  // namespace

// The product is reached through workspace_, which must therefore be initialised first. Under any
// other kind of parent both pointers are null.
EY730Workspace::EY730WorkWindow::EY730WorkWindow(const VTree& tree)
    : WorkWindow(tree),
      workspace_(dynamic_cast<EY730Workspace*>(getParent())),
      product_(workspace_ ? dynamic_cast<EY730*>(workspace_->getParent()) : nullptr) {}

HTML& EY730Workspace::StripWindow::renderWindowHTML(HTML& element) const { return element; }

HTML& EY730Workspace::TableMapWindow::renderWindowHTML(HTML& element) const {
  HTML& table = element.addChild("x-table");
  table.setAttribute("window-path", getURLPath());
  // Ties the table to the scatter chart by URL path; a window without a workspace leaves the
  // attribute out.
  if (workspace()) table.setAttribute("figure-window-path", workspace()->table_scatter_chart_window.getURLPath());
  table.setAttribute("minimal-view", false);
  return element;
}

HTML& EY730Workspace::TableScatterChartWindow::renderWindowHTML(HTML& element) const {
  HTML& figure = element.addChild("figure");
  figure.setAttribute("figure-type", "scatter");
  figure.setAttribute("window-path", getURLPath());
  return element;
}

EY730Workspace::EY730Workspace(const VTree& tree)
    : Component(tree),
      product_(dynamic_cast<EY730*>(getParent())),
      strip_window(member::tree(this, "strip_window", "Strip Window").set("icon", "grid-view")),
      table_map_window(member::tree(this, "table_map_window", "Table", "Used for distribution dose controller spot map")
                           .set("icon", "th")),
      table_scatter_chart_window(
          member::tree(this, "table_scatter_chart_window", "Scatter Chart").set("icon", "series-filtered")),
      strip_workspace(ey730_workspace(this, "strip_workspace", "Strip View", "false")),
      process_control_workspace(ey730_workspace(this, "process_control_workspace", "Process Control", "true")),
      demo_workspace(ey730_workspace(this, "demo_workspace", "Demo", "false")) {}

EY730Workspace::~EY730Workspace() = default;

void EY730Workspace::setDefaultLayouts() {
  // Both layouts need the product's windows, so without a product neither is set.
  if (!product_) return;
  using workspace::NodeFirst;
  using workspace::NodeSecond;
  using workspace::WindowNode;
  process_control_workspace.setDefaultLayout(
      std::make_shared<WindowNode>("row", 70.0, std::make_shared<NodeFirst>(product_->table_window),
                                   std::make_shared<NodeSecond>(product_->configuration_window)));
  strip_workspace.setDefaultLayout(std::make_shared<WindowNode>("row", 75.0, std::make_shared<NodeFirst>(strip_window),
                                                                std::make_shared<NodeSecond>(product_->configuration_window)));
}
