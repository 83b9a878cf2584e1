#pragma once
// The layout tree of a workspace and the two JSON files that the browser
// application builds its workspaces from: a workspace's layout file and the
// common index of workspaces and windows. The program writes these files and
// never reads them back.
//
// A layout node is either a split (direction, scale, two children) or a leaf
// (a window node, or a fixed descriptor, with optional tabs). The three kinds
// differ only in where they stand: the root is a `WindowNode`, first children
// are `NodeFirst` and second children `NodeSecond`:
//
//   auto root = std::make_shared<workspace::WindowNode>("row", 75.0,
//       std::make_shared<workspace::NodeFirst>(log.window),
//       std::make_shared<workspace::NodeSecond>(inbox.window));
//
// Threads: a tree is built once and then only read; any thread may encode it.

#include <memory>
#include <string>
#include <vector>

class Node;
class Workspace;
class WorkWindow;

namespace workspace {

class LayoutNode;
using LayoutPtr = std::shared_ptr<LayoutNode>;

// A window that is no node of this program: its page, title and icon.
struct Descriptor {
  std::string url;
  std::string title;
  std::string icon;
};

// Windows shown as tabs in one leaf, by where their tab bar stands.
struct Tabs {
  bool vertical = false;
  std::vector<LayoutPtr> top;
  std::vector<LayoutPtr> center;
  std::vector<LayoutPtr> bottom;
  std::vector<LayoutPtr> left;
  std::vector<LayoutPtr> right;
};

struct Meta {
  std::shared_ptr<Tabs> tabs;
};

class LayoutNode {
 public:
  LayoutNode() = default;
  // A split: `scale` percent of it goes to the first child.
  LayoutNode(std::string direction, double scale, LayoutPtr first, LayoutPtr second)
      : direction(std::move(direction)), scale(scale), first(std::move(first)), second(std::move(second)) {}
  // A leaf showing the node's page.
  explicit LayoutNode(const Node& window) : window(&window) {}
  explicit LayoutNode(Descriptor descriptor) : descriptor(std::make_shared<Descriptor>(std::move(descriptor))) {}
  virtual ~LayoutNode() = default;

  std::string direction;
  double scale = 0;
  LayoutPtr first;
  LayoutPtr second;
  std::shared_ptr<Descriptor> descriptor;
  const Node* window = nullptr;
  std::shared_ptr<Meta> meta;
};

class WindowNode : public LayoutNode {
 public:
  using LayoutNode::LayoutNode;
};

class NodeFirst : public LayoutNode {
 public:
  using LayoutNode::LayoutNode;
};

class NodeSecond : public LayoutNode {
 public:
  using LayoutNode::LayoutNode;
};

// The text of a layout file: {"nodes": the root's JSON, or null}.
std::string layout_file_text(const LayoutNode* root);
// The text of the common index: the workspaces in the order given, then the
// windows in the order given.
std::string common_index_text(const std::vector<Workspace*>& workspaces, const std::vector<WorkWindow*>& windows);

}  // namespace workspace
