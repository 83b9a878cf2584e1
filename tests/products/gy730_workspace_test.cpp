// The GY730's workspace node: its four windows and what they render, the
// "pixelated_workspace" with its default layout file, and the EY730 part's
// workspace, which still registers its windows beside these.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <string>

#include "ProductUnderRoot.h"
#include "core/Root.h"
#include "formats/HTML.h"
#include "products/GY730.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"
#include "web/WorkspaceManager.h"

namespace {

// Fixture for one GY730 built under a root. node() returns GY730's own workspace and not that of
// the EY730 base, whose member of the same name is hidden and needs the qualified form. The tests
// call startCountingPeriodChanges() before they look at windows or files.
struct Gy730WorkspaceTest : test::ProductUnderRoot<GY730> {
  Gy730WorkspaceTest() : ProductUnderRoot("gy730", {"ey730_pru0", "zek6_pru1"}) {}

  GY730Workspace& node() { return product->workspace; }
};

// Compares addresses, so a window counts as present just when this very object is registered;
// another window with the same name or path does not pass.
bool gy730_has(const std::vector<WorkWindow*>& windows, const WorkWindow& window) {
  return std::find(windows.begin(), windows.end(), &window) != windows.end();
}

// A leaf of the layout tree points to its window by URL. If the object has no "url", value() gives
// an empty string, so the check fails and prints the node instead of throwing.
void gy730_expect_leaf(const nlohmann::json& node, const Node& window) {
  EXPECT_EQ(node.value("url", ""), window.getURLPath()) << node.dump();
}

TEST_F(Gy730WorkspaceTest, WindowsWorkspaceAndBothWorkspacesRegistered) {
  {
    // A clean start logs no error: both workspaces take their own settings
    // before they write their layout files.
    test::CapturedOutput output;
    // The start runs inside the capture's block, so what it logs is collected; the output of later
    // steps is not part of this check.
    startCountingPeriodChanges();
    for (const std::string& message : output.messages()) EXPECT_NE(message.rfind("Error: ", 0), 0u) << message;
  }
  GY730Workspace& w = node();
  EXPECT_EQ(w.getPath(), "/gy730/workspace");
  struct Expected {
    GY730Workspace::GY730WorkWindow* window;
    const char* name;
    const char* label;
    const char* icon;
  } windows[] = {{&w.configuration_window, "configuration_window", "Device Configuration", "cog"},
                 {&w.heatmap_chart_window, "heatmap_chart_window", "Heatmap Chart", "series-filtered"},
                 {&w.line_chart_window, "line_chart_window", "Position Chart", "series-filtered"},
                 {&w.high_current_chart_window, "high_current_chart_window", "High Current Chart", "series-filtered"}};
  // The list is fetched after the start, once the windows have been registered, and serves the
  // checks of the EY730 windows further down as well.
  const std::vector<WorkWindow*> registered = root->workspace.windows();
  for (const Expected& e : windows) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.window->getNameString(), e.name);
    EXPECT_EQ(e.window->getLabel(), e.label);
    EXPECT_EQ(e.window->icon.get(), e.icon);
    // The link back matters because the product holds two workspaces: a window has to lead to the
    // one it belongs to.
    EXPECT_EQ(e.window->workspace(), &w);
    EXPECT_EQ(e.window->product(), product.get());
    EXPECT_TRUE(gy730_has(registered, *e.window));
  }
  // The EY730 part's windows stay in the common index under their own paths.
  const EY730Workspace& ey = product->EY730::workspace;
  EXPECT_TRUE(gy730_has(registered, ey.strip_window));
  EXPECT_TRUE(gy730_has(registered, ey.table_map_window));
  EXPECT_TRUE(gy730_has(registered, ey.table_scatter_chart_window));
  const std::vector<Workspace*> spaces = root->workspace.workspaces();
  EXPECT_NE(std::find(spaces.begin(), spaces.end(), &w.pixelated_workspace), spaces.end());
  EXPECT_NE(std::find(spaces.begin(), spaces.end(), &ey.process_control_workspace), spaces.end());
  EXPECT_EQ(ey.process_control_workspace.url.value.get(), "/root/config/workspaces/process_control_workspace.json");
  EXPECT_NE(device.read("/root/config/workspaces/process_control_workspace.json"), "");
  // The common index lists the windows of both under their own URLs.
  root->workspace.write(true);
  const std::string index = device.read("/root/config/workspaces/workspace_common.json");
  // The two windows have different types; the casts give the list one element type, which the loop
  // needs.
  for (const WorkWindow* window : {static_cast<const WorkWindow*>(&ey.strip_window),
                                   static_cast<const WorkWindow*>(&w.heatmap_chart_window)})
    EXPECT_NE(index.find(window->getURLPath()), std::string::npos) << window->getURLPath();
  // The path "workspace" still finds the product's own.
  EXPECT_EQ(product->findChild("workspace"), static_cast<Vertex*>(&w));

  EXPECT_EQ(w.pixelated_workspace.getLabel(), "Pixelated Workspace");
  EXPECT_EQ(w.pixelated_workspace.icon.get(), "code-block");
  EXPECT_EQ(w.pixelated_workspace.url.value.get(), "/root/config/workspaces/pixelated_workspace.json");
  EXPECT_EQ(w.pixelated_workspace.order.value.get(), 3);
  EXPECT_TRUE(w.pixelated_workspace.enabled.value.get());
}

TEST_F(Gy730WorkspaceTest, TheDefaultLayoutFile) {
  startCountingPeriodChanges();
  // The file was written during the start. Its tree has two kinds of node: a split with
  // "direction", "scale", "first" and "second", and a leaf with a "url".
  const nlohmann::json root_node =
      nlohmann::json::parse(device.read("/root/config/workspaces/pixelated_workspace.json"))["nodes"];
  // The fallbacks "" and 0.0 differ from the expected values, so a missing key fails the
  // comparison here and in the splits below.
  EXPECT_EQ(root_node.value("direction", ""), "row");
  EXPECT_DOUBLE_EQ(root_node.value("scale", 0.0), 75.0);
  // Followed from the top, the tree is a row of a column and the configuration window. The column
  // holds a row of two charts, the heatmap before the positions, and then the high current chart.
  const nlohmann::json& column = root_node["first"];
  EXPECT_EQ(column.value("direction", ""), "column");
  EXPECT_DOUBLE_EQ(column.value("scale", 0.0), 75.0);
  const nlohmann::json& charts = column["first"];
  EXPECT_EQ(charts.value("direction", ""), "row");
  EXPECT_DOUBLE_EQ(charts.value("scale", 0.0), 50.0);
  gy730_expect_leaf(charts["first"], node().heatmap_chart_window);
  gy730_expect_leaf(charts["second"], node().line_chart_window);
  gy730_expect_leaf(column["second"], node().high_current_chart_window);
  gy730_expect_leaf(root_node["second"], node().configuration_window);
}

TEST_F(Gy730WorkspaceTest, HeatmapAndPositionChart) {
  startCountingPeriodChanges();
  HTML heatmap("div");
  node().heatmap_chart_window.renderWindowHTML(heatmap);
  // From here on the order of the elements is judged by offsets in the written text: what is found
  // at a smaller offset is written earlier.
  const std::string text = test::written(heatmap);
  // The readouts, the switch and "Zero" above the image.
  const std::size_t x = text.find("/gy730/position_x");
  const std::size_t y = text.find("/gy730/position_y");
  const std::size_t plot = text.find("/gy730/accumulated_charge_enabled");
  const std::size_t zero = text.find("/gy730/reset_charge_button");
  const std::size_t image = text.find("visualization-mode");
  // npos is the largest size_t value, so without this check a missing figure would let the
  // comparisons below pass for the items that were found.
  ASSERT_NE(image, std::string::npos);
  for (std::size_t at : {x, y, plot, zero}) {
    EXPECT_NE(at, std::string::npos);
    EXPECT_LT(at, image);
  }
  const std::vector<const HTML*> figures = test::all(heatmap, "figure");
  // This has to be an ASSERT: figures[0] on an empty vector would be undefined behaviour, so the
  // test must stop here.
  ASSERT_EQ(figures.size(), 1u);
  const HTML& figure = *figures[0];
  EXPECT_EQ(test::attr(figure, "visualization-mode"), "heatmap");
  EXPECT_EQ(test::attr(figure, "grid-visible-x"), "true");
  EXPECT_EQ(test::attr(figure, "grid-visible-y"), "true");
  EXPECT_EQ(test::attr(figure, "buttons-crosshair"), "true");
  EXPECT_EQ(test::attr(figure, "heatmap-settings-legend"), "true");
  // This attribute and the next hold node paths, not values. They tie the figure to the guard's
  // list of highlighted pixels and to the tooltip settings, whose unit changes with the plot
  // switches.
  EXPECT_EQ(test::attr(figure, "highlight-pixels"), "/gy730/vigilo_controller/highlight_pixels");
  EXPECT_EQ(test::attr(figure, "tooltip-data-path"), "/gy730/figure_tooltip");

  HTML line("div");
  node().line_chart_window.renderWindowHTML(line);
  const std::vector<const HTML*> charts = test::all(line, "figure");
  ASSERT_EQ(charts.size(), 1u);
  const HTML& chart = *charts[0];
  // The values are strings because the attributes are compared as text, so "10" would not match
  // "10.0".
  struct Attribute {
    const char* name;
    const char* value;
  } attributes[] = {{"line-settings-area", "false"},         {"bottom-axis-label-visible", "true"},
                    {"bottom-axis-domain-mode", "fixed_soft"}, {"bottom-axis-rounded", "true"},
                    {"bottom-axis-domain-min", "0"},           {"bottom-axis-domain-max", "10"},
                    {"right-axis-label-visible", "true"},      {"right-axis-label-text", "The Position Chart"},
                    {"right-axis-format", ".4g"},              {"right-axis-domain-mode", "fixed_soft"},
                    {"right-axis-padding", "80"},              {"right-axis-domain-min", "-1"},
                    {"right-axis-domain-max", "1"},            {"grid-visible-x", "true"},
                    {"grid-visible-y", "true"}};
  for (const Attribute& a : attributes) EXPECT_EQ(test::attr(chart, a.name), a.value) << a.name;
  const std::string chart_text = test::written(line);
  const std::size_t first = chart_text.find("/gy730/position_x");
  EXPECT_NE(first, std::string::npos);
  EXPECT_LT(first, chart_text.find("/gy730/position_y"));
}

TEST_F(Gy730WorkspaceTest, ConfigurationAndHighCurrent) {
  startCountingPeriodChanges();
  HTML page("div");
  node().configuration_window.renderWindowHTML(page);
  const std::string text = test::written(page);
  const std::size_t heatmap = text.find("Heatmap");
  ASSERT_NE(heatmap, std::string::npos);
  // The searches start at the heading, so the same words or paths further up the page are not
  // mistaken for the ones in this section.
  const std::size_t map = text.find("Select Map", heatmap);
  const std::size_t reset = text.find("/gy730/mapping_reset", heatmap);
  const std::size_t threshold = text.find("/gy730/threshold_position", heatmap);
  const std::size_t guard = text.find("/gy730/vigilo_controller", heatmap);
  EXPECT_NE(map, std::string::npos);
  // The chain of comparisons ends at guard, which is checked against npos below. As npos is larger
  // than any offset, a missing entry would break the chain, so together the checks prove that all
  // four are present.
  EXPECT_LT(map, reset);
  EXPECT_LT(reset, threshold);
  EXPECT_LT(threshold, guard);
  EXPECT_NE(guard, std::string::npos);
  // This search covers the whole page, since the values are expected ahead of the heading. If they
  // are missing, npos is not less than heatmap and the check fails.
  EXPECT_LT(text.find("/gy730/mezzanine"), heatmap) << "the mezzanine's values first";

  HTML current("div");
  node().high_current_chart_window.renderWindowHTML(current);
  EXPECT_EQ(test::all(current, "figure").size(), 1u);
}

}  // namespace
