/*
 * Window nodes that list themselves with the root's WorkspaceManager in init3 and leave it in
 * stop3, so the manager's list follows their lifetime. addToLayout puts a summary and the window
 * content inside a new details element, while renderHTML adds the content alone. The constructor
 * taking NoIconDefault sets no default icon.
 */
#include "web/WorkWindow.h"

#include "core/RootServices.h"
#include "web/WorkspaceManager.h"

namespace {

VTree window_defaults(const VTree& tree) { return VTree().set("icon", "modal").set("hidden", "true").merge(tree); }
VTree hidden_default(const VTree& tree) { return VTree().set("hidden", "true").merge(tree); }

}  // namespace

WorkWindow::WorkWindow(const VTree& tree) : Node(window_defaults(tree)) {}

WorkWindow::WorkWindow(const VTree& tree, NoIconDefault) : Node(hidden_default(tree)) {}

WorkWindow::~WorkWindow() = default;

HTML& WorkWindow::addToLayout(HTML& parent) const {
  HTML& details = parent.addChild("details");
  renderSummaryHTML(details);
  renderWindowHTML(details);
  return details;
}

HTML& WorkWindow::renderWindowHTML(HTML& element) const { return renderContentHTML(element); }

HTML& WorkWindow::renderHTML(HTML& element) const {
  renderWindowHTML(element);
  return element;
}

void WorkWindow::init3() {
  Node::init3();
  // Without a root or a manager the window still initializes; it is just not listed.
  RootServices::Hold root;
  if (root)
    if (WorkspaceManager* manager = root->workspaceManager()) manager->addWindow(*this);
}

void WorkWindow::stop3() {
  Node::stop3();
  RootServices::Hold root;
  if (root)
    if (WorkspaceManager* manager = root->workspaceManager()) manager->removeWindow(*this);
}
