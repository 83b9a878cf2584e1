#pragma once
// Windows of the browser's workspaces. A work window is a node that the
// browser can place in a layout; its page is the window's body and nothing
// around it. A reference window shows another node (a service, a device, a
// log) in the window layout and lives as a member of that node.
//
// Windows register with the root's workspace manager when they start and
// leave it when they stop, so the manager can list every window the browser
// may place.
//
// Threads: built, started and stopped by the thread that runs the passes;
// renderings only read.

#include <string>

#include "core/Node.h"
#include "formats/HTML.h"

class WorkWindow : public Node {
 public:
  explicit WorkWindow(const VTree& tree);
  ~WorkWindow() override;

  // A "details" element in the parent with the window's summary line and
  // its body.
  virtual HTML& addToLayout(HTML& parent) const;
  // The window's body: the node's content.
  virtual HTML& renderWindowHTML(HTML& element) const;

  // The page of a window is its body.
  HTML& renderHTML(HTML& element) const override;
  void init3() override;
  void stop3() override;

 protected:
  // For windows that take their icon from elsewhere: no icon of the class.
  struct NoIconDefault {};
  WorkWindow(const VTree& tree, NoIconDefault);
};

// A window whose body is `T`'s value and content. On start it takes the
// node's label, and the node's icon, where its configuration gave none.
template <typename T>
class ReferenceWorkWindow : public WorkWindow {
 public:
  ReferenceWorkWindow(const VTree& tree, T& node) : WorkWindow(tree, NoIconDefault{}), node_(node) {
    get(EVENT_NODE_INITIALIZED).connect([this] { adoptLabelAndIcon(); });
  }
  ~ReferenceWorkWindow() override = default;

  T& node() const { return node_; }

  HTML& renderWindowHTML(HTML& element) const override {
    HTML& outer = element.addColumn("gaps");
    outer.addClass("full-width");
    outer.setAttribute("style", "height: 100%;");
    HTML& column = outer.addColumn("gaps padding-05");
    node_.renderValueHTML(column);
    node_.renderContentHTML(column.addColumn("scroll").addColumn("gaps grow-1"));
    return column;
  }

 private:
  void adoptLabelAndIcon() {
    if (label.isUnset()) label.set(node_.getLabel());
    if (icon.isUnset()) {
      const std::string text = node_.icon.get();
      icon.set(text.empty() ? std::string("modal") : text);
    }
  }

  T& node_;
};
