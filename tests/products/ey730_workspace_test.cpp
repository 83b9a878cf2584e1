// The EY730's workspace node: its three windows and what they render, the
// three workspaces with their defaults, and the default layouts written to
// the workspace files, applied when the node and again when the product is
// initialised.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ProductUnderRoot.h"
#include "formats/HTML.h"
#include "products/EY730.h"
#include "std/filesystem.h"
#include "support/HtmlElements.h"

namespace {

// The trailing slash is needed because the name is appended directly: "demo_workspace" becomes
// /root/config/workspaces/demo_workspace.json.
constexpr const char* kEy730Workspaces = "/root/config/workspaces/";

struct Ey730WorkspaceTest : test::ProductUnderRoot<EY730> {
  Ey730WorkspaceTest() : ProductUnderRoot("ey730", {"ey730_pru0", "zek6_pru1"}) {}

  // Goes through the product pointer at each call, so it also reaches the workspace of a product
  // that a test has put in place of the first one. A reference kept across such a replacement
  // would dangle.
  EY730Workspace& node() { return product->workspace; }
  std::string file(const char* name) { return device.read(std::string(kEy730Workspaces) + name + ".json"); }
  // Returns a copy of the "nodes" value, taken before the parsed temporary ends. Text that is not
  // JSON makes parse() throw, which fails the test; an object without "nodes" gives null.
  nlohmann::json layout(const char* name) { return nlohmann::json::parse(file(name))["nodes"]; }
};

// A leaf names its window by URL path and title, and both are compared with what the live window
// reports. The empty defaults turn a missing key into a failed expectation that shows the node's
// text.
void ey730_expect_leaf(const nlohmann::json& node, const Node& window) {
  EXPECT_EQ(node.value("url", ""), window.getURLPath()) << node.dump();
  EXPECT_EQ(node.value("title", ""), window.getLabel()) << node.dump();
}

TEST_F(Ey730WorkspaceTest, WindowsAndWorkspacesWithTheirDefaults) {
  startCountingPeriodChanges();
  EY730Workspace& w = node();
  EXPECT_EQ(w.strip_window.getPath(), "/ey730/workspace/strip_window");
  EXPECT_EQ(w.strip_window.label.get(), "Strip Window");
  EXPECT_EQ(w.strip_window.icon.get(), "grid-view");
  EXPECT_EQ(w.table_map_window.label.get(), "Table");
  EXPECT_EQ(w.table_map_window.icon.get(), "th");
  EXPECT_EQ(w.table_map_window.detail.get(), "Used for distribution dose controller spot map");
  EXPECT_EQ(w.table_scatter_chart_window.label.get(), "Scatter Chart");
  EXPECT_EQ(w.table_scatter_chart_window.icon.get(), "series-filtered");
  // The windows have different types, so each pointer is cast to the common base: a braced list of
  // mixed pointer types would give the loop no single element type.
  for (EY730Workspace::EY730WorkWindow* window : {static_cast<EY730Workspace::EY730WorkWindow*>(&w.strip_window),
                                                  static_cast<EY730Workspace::EY730WorkWindow*>(&w.table_map_window),
                                                  static_cast<EY730Workspace::EY730WorkWindow*>(
                                                      &w.table_scatter_chart_window)}) {
    EXPECT_EQ(window->workspace(), &w);
    EXPECT_EQ(window->product(), product.get());
  }

  // Label and file name are separate values: the workspace labelled "Strip View" is stored in
  // strip_workspace.json. Only process control starts enabled.
  struct Expected {
    const Workspace* workspace;
    const char* label;
    const char* file;
    bool enabled;
  } workspaces[] = {{&w.strip_workspace, "Strip View", "strip_workspace", false},
                    {&w.process_control_workspace, "Process Control", "process_control_workspace", true},
                    {&w.demo_workspace, "Demo", "demo_workspace", false}};
  for (const Expected& e : workspaces) {
    SCOPED_TRACE(e.file);
    EXPECT_EQ(e.workspace->label.get(), e.label);
    EXPECT_EQ(e.workspace->icon.get(), "code-block");
    EXPECT_EQ(e.workspace->url.value.get(), std::string(kEy730Workspaces) + e.file + ".json");
    EXPECT_EQ(e.workspace->enabled.value.get(), e.enabled);
  }
}

TEST_F(Ey730WorkspaceTest, WindowBodies) {
  startCountingPeriodChanges();
  EY730Workspace& w = node();
  HTML strip("div");
  w.strip_window.renderWindowHTML(strip);
  EXPECT_EQ(strip.childCount(), 0u) << "the browser draws the strips";

  HTML map("div");
  w.table_map_window.renderWindowHTML(map);
  ASSERT_EQ(map.childCount(), 1u);
  EXPECT_EQ(map.child(0).tag(), "x-table");
  // The path is "/io" followed by the node's own path. The next attribute holds the scatter
  // window's path, the same value that window's figure carries below.
  EXPECT_EQ(test::attr(map.child(0), "window-path"), "/io/ey730/workspace/table_map_window");
  EXPECT_EQ(test::attr(map.child(0), "figure-window-path"), "/io/ey730/workspace/table_scatter_chart_window");
  EXPECT_EQ(test::attr(map.child(0), "minimal-view"), "false");

  HTML scatter("div");
  w.table_scatter_chart_window.renderWindowHTML(scatter);
  ASSERT_EQ(scatter.childCount(), 1u);
  EXPECT_EQ(scatter.child(0).tag(), "figure");
  EXPECT_EQ(test::attr(scatter.child(0), "figure-type"), "scatter");
  EXPECT_EQ(test::attr(scatter.child(0), "window-path"), "/io/ey730/workspace/table_scatter_chart_window");
}

TEST_F(Ey730WorkspaceTest, ThePathsFollowTheProductsName) {
  VTree config;
  config.setParent(root.get());
  config.set("name", "chamber_1");
  // The new product is built completely before the assignment destroys the old one, so for a
  // moment both exist. node() is called only afterwards and yields the new workspace.
  product = std::make_unique<EY730>(config);
  HTML map("div");
  node().table_map_window.renderWindowHTML(map);
  EXPECT_EQ(test::attr(map.child(0), "window-path"), "/io/chamber_1/workspace/table_map_window");
  EXPECT_EQ(test::attr(map.child(0), "figure-window-path"), "/io/chamber_1/workspace/table_scatter_chart_window");
}

TEST_F(Ey730WorkspaceTest, TheDefaultLayoutsInTheFilesTheSameAfterASecondApplication) {
  // The strip workspace is disabled by default, so the override turns it on; the text "true"
  // arrives as a bool.
  startCountingPeriodChanges(VTree().set("workspace/strip_workspace/enabled/value", "true"));
  EXPECT_TRUE(node().strip_workspace.enabled.value.get());
  const nlohmann::json process = layout("process_control_workspace");
  EXPECT_EQ(process.value("direction", ""), "row");
  EXPECT_DOUBLE_EQ(process.value("scale", 0.0), 70.0);
  // Both layouts are a row of two leaves with the configuration window second. They differ in the
  // first leaf and in the scale, 70 here and 75 for the strips.
  ey730_expect_leaf(process["first"], product->table_window);
  ey730_expect_leaf(process["second"], product->configuration_window);
  const nlohmann::json strip = layout("strip_workspace");
  EXPECT_EQ(strip.value("direction", ""), "row");
  EXPECT_DOUBLE_EQ(strip.value("scale", 0.0), 75.0);
  ey730_expect_leaf(strip["first"], node().strip_window);
  ey730_expect_leaf(strip["second"], product->configuration_window);
  // This check has to precede the explicit writes further down, since those create
  // demo_workspace.json.
  EXPECT_FALSE(filesystem::exists(device.path(std::string(kEy730Workspaces) + "demo_workspace.json")))
      << "no default layout";

  // Applied again and written over the files: the same text.
  const std::string process_text = file("process_control_workspace");
  const std::string strip_text = file("strip_workspace");
  product->applyDefaultLayouts();
  node().process_control_workspace.write(true);
  node().strip_workspace.write(true);
  node().demo_workspace.write(true);
  EXPECT_EQ(file("process_control_workspace"), process_text);
  EXPECT_EQ(file("strip_workspace"), strip_text);
  // A workspace without a layout still writes valid JSON: "nodes" is present and null, not left
  // out.
  EXPECT_EQ(file("demo_workspace"), R"({"nodes":null})");
}

}  // namespace
