/*
 * Builds the default window arrangement of an RZ6 once this node is initialized, using the windows
 * of the parent product, and sets none when the parent is of another type.
 */
#include "products/RZ6Workspace.h"

#include <memory>
#include <string>

#include "core/member.h"
#include "products/RZ6.h"
#include "web/WindowNode.h"

RZ6Workspace::RZ6Workspace(const VTree& tree)
    : Component(tree),
      product_(dynamic_cast<RZ6*>(getParent())),
      process_control_workspace(member::tree(this, "process_control_workspace", "Process Control")
                                    .set("icon", "code-block")
                                    .set("url/value", std::string(Workspace::kFolder) + "/process_control_workspace.json")
                                    .set("enabled/value", "true")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { setDefaultLayout(); });
}

RZ6Workspace::~RZ6Workspace() = default;

void RZ6Workspace::setDefaultLayout() {
  if (!product_) return;
  using workspace::NodeFirst;
  using workspace::NodeSecond;
  using workspace::WindowNode;
  // The split tree grows from the leaves up: chart and table pair in a column at 50.0, and that
  // column pairs with the controller window in a row at 75.0.
  auto chart = std::make_shared<NodeFirst>(product_->table_line_chart_window);
  auto table = std::make_shared<NodeSecond>(product_->table_window);
  auto column = std::make_shared<NodeFirst>("column", 50.0, chart, table);
  auto controller = std::make_shared<NodeSecond>(product_->motion_controller.window);
  auto root = std::make_shared<WindowNode>("row", 75.0, column, controller);
  process_control_workspace.setDefaultLayout(root);
}
