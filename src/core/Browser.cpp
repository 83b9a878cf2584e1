#include "core/Browser.h"

#include "formats/HTML.h"

namespace {

VTree browser_tree(const VTree& tree) {
  VTree fixed(tree);
  fixed.set("label", "Browser")
      .set("detail", "Browse all the available controls in the system.")
      .set("icon", "cog")
      .set("hidden", "true");
  return fixed;
}

}  // namespace

Browser::Browser(const VTree& tree) : Node(browser_tree(tree)) {}

Browser::~Browser() = default;

HTML& Browser::renderHTML(HTML& element) const {
  element.addChild("x-browser").setAttribute("style", "height: 100vh; width: 100vw;").setAttribute("table", "true");
  return element;
}

HTML& Browser::renderContentHTML(HTML& element) const {
  return element.addChild("x-browser").setAttribute("style", "height: 80vh; width: 90vw;");
}
