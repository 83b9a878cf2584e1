/*
 * Builds a node whose label, detail, icon and hidden flag are fixed, and renders it as an
 * x-browser element. The constructor forces the four values into the tree, and init0() forces them
 * again after the base's pass.
 */
#include "core/Browser.h"

#include "formats/HTML.h"

namespace {

VTree browser_tree(const VTree& tree) {
  VTree fixed(tree);
  // Set on the copy after the caller's values, so these win over whatever the tree holds.
  fixed.set("label", "Browser")
      .set("detail", "Browse all the available controls in the system.")
      .set("icon", "cog")
      .set("hidden", "true");
  return fixed;
}

}  // namespace

Browser::Browser(const VTree& tree) : Node(browser_tree(tree)) {}

void Browser::init0() {
  Node::init0();
  // A configuration merged after construction (the reader's) has just been
  // applied: it must not change them either.
  label.set(StringView("Browser"));
  detail.set(StringView("Browse all the available controls in the system."));
  icon.set(StringView("cog"));
  hidden.set(true);
}

Browser::~Browser() = default;

HTML& Browser::renderHTML(HTML& element) const {
  element.addChild("x-browser").setAttribute("style", "height: 100vh; width: 100vw;").setAttribute("table", "true");
  return element;
}

HTML& Browser::renderContentHTML(HTML& element) const {
  // Returns the new child, whereas renderHTML() returns the element passed in.
  return element.addChild("x-browser").setAttribute("style", "height: 80vh; width: 90vw;");
}
