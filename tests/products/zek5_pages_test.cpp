// The ZEK5's pages: the configuration panel, the value area and the link
// tabs, the bodies of its four work windows, their labels and icons, and the
// default layouts of the home and acquisition workspaces as their files hold
// them. The board stands below a test root with a workspace manager, so
// that its windows and its workspace register as under the program's root.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "formats/HTML.h"
#include "products/ZEK5.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/ProductBoard.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"
#include "web/WorkspaceManager.h"

namespace {

// Both paths are read and written through the fixture's device root. make() leaves a default
// layout there when the file is missing, so a test that wants its own file must write it before
// make(). The second path is also the URL the acquisition workspace is expected to carry.
const char* const kHomeFile = "/root/config/workspaces/home_workspace.json";
const char* const kAcquisitionFile = "/root/config/workspaces/acquisition_workspace.json";

// A test root with the workspace manager, as the program's root has.
class Zek5PagesRoot : public test::TestRoot {
 public:
  // Windows and workspaces built below this root register with the manager returned here; the
  // tests then look them up through root.manager.
  WorkspaceManager* workspaceManager() override { return &manager; }
  // As a member it is built after the TestRoot base, so `this` can already serve as its parent
  // node, and it is destroyed before that base.
  WorkspaceManager manager{VTree(this).set("name", "workspace").set("hidden", "true")};
};

// A product that draws its own plot and configuration panel.
class Zek5OwnPages : public ZEK5 {
 public:
  using ZEK5::ZEK5;
  // Adds one paragraph and no figure, so a test can tell the product's own plot from the standard
  // one by tag as well as by text.
  HTML& renderChildHTML(HTML& element) const override {
    element.addChild("p").setText("the product's own plot");
    return element;
  }
  HTML& renderConfigurationHTML(HTML& element) const override {
    element.addChild("p").setText("the product's own panel");
    return element;
  }
};

// One fixture serves both the plain ZEK5 and the product with its own pages. Its base depends on
// P, so inherited members need `this->` inside the template.
template <class P>
struct Zek5PagesBoard : test::ProductBoard<P, Zek5PagesRoot> {
  Zek5PagesBoard() : test::ProductBoard<P, Zek5PagesRoot>("zek5", {"zek5_pru0", "zek5_pru1"}) {}
  // Construction and init are separate steps, and init comes last. The configuration panel test
  // calls this once per case and needs a new board each time, since a supply hidden in one case is
  // expected to show in the next.
  void make(VTree tree = VTree()) {
    this->construct(std::move(tree));
    this->product->init();
  }
};

using Zek5Pages = Zek5PagesBoard<ZEK5>;
using Zek5OwnPagesBoard = Zek5PagesBoard<Zek5OwnPages>;

// Keeps the order in which the paths are collected; about() relies on it, because it judges an
// element by its first path.
std::vector<std::string> paths_of(const HTML& element) {
  std::vector<std::string> paths;
  test::collect_paths(element, paths);
  return paths;
}

// Whether the element is about the node: its first path is the node's or
// one below it.
bool about(const HTML& element, const Node& node) {
  const std::vector<std::string> paths = paths_of(element);
  // An element without paths is about no node; the return also keeps front() from being called on
  // an empty vector.
  if (paths.empty()) return false;
  const std::string own = node.getPath();
  // The added slash keeps siblings with a common prefix apart: "/zek5/relay_a_widget" starts with
  // "/zek5/relay_a" but not with "/zek5/relay_a/". rfind with position 0 matches only at the
  // start.
  return paths.front() == own || paths.front().rfind(own + "/", 0) == 0;
}

// Whether a path in the element is the node's or one below it.
bool mentions(const HTML& element, const Node& node) {
  const std::string own = node.getPath();
  // Looks at every path, not just the first, so a false result proves that neither the node nor
  // anything below it occurs in the element. The tests for hidden parts depend on that.
  for (const std::string& path : paths_of(element))
    if (path == own || path.rfind(own + "/", 0) == 0) return true;
  return false;
}

// The children [from, from + count) of the element, written one after the other.
std::string written_children(const HTML& element, std::size_t from, std::size_t count) {
  std::string out;
  // The second bound stops at the last child, so an element with too few children gives a shorter
  // text and a failed comparison instead of an access out of range.
  for (std::size_t k = from; k < from + count && k < element.childCount(); ++k) out += test::written(element.child(k));
  return out;
}

// ------------------------------------------------------------------ configuration panel

TEST_F(Zek5Pages, TheConfigurationPanelInItsOrder) {
  // `setup` changes the board after make() and before the page is drawn; `supply`, `dac` and
  // `lines` say what the page must then show.
  struct Case {
    const char* name;
    std::function<void(ZEK5&)> setup;
    bool supply;
    bool dac;
    std::vector<std::size_t> lines;  // the shown general-purpose lines, 1-based
  };
  const Case cases[] = {
      {"as built", [](ZEK5&) {}, true, true, {}},
      {"the supply hidden", [](ZEK5& z) { z.high_voltage.hidden.set(true); }, false, true, {}},
      {"the DAC hidden", [](ZEK5& z) { z.dac.hidden.set(true); }, true, false, {}},
      {"lines 3 and 12 shown",
       [](ZEK5& z) {
         z.gp_line_12.hidden.set(false);
         z.gp_line_3.hidden.set(false);
       },
       true, true, {3, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    c.setup(*product);
    HTML page("div");
    EXPECT_EQ(&product->renderConfigurationHTML(page), &page);

    // Index of the next child to check; each check moves it on, and the optional parts move it
    // only when they are shown. The full page has 2 + 3 + 1 + 2 + 1 + 2 = 11 children, and hiding
    // the supply or the DAC leaves 10, the least accepted below.
    std::size_t at = 0;
    // The ADC's sampling summary and its scale correction.
    ASSERT_GE(page.childCount(), 10u);
    EXPECT_EQ(page.child(at).tag(), "details");
    EXPECT_TRUE(mentions(page.child(at++), product->adc.sample_frequency));
    EXPECT_NE(test::written(page.child(at++)).find("Scale Correction"), std::string::npos);
    // The three members have different types, so the casts give the braced list the one element
    // type it needs.
    for (const Node* node : {static_cast<const Node*>(&product->adc.offset_correction),
                             static_cast<const Node*>(&product->adc.integrator),
                             static_cast<const Node*>(&product->adc.data_acquisition)}) {
      EXPECT_EQ(page.child(at).tag(), "details") << node->getName();
      EXPECT_TRUE(about(page.child(at++), *node)) << node->getName();
    }
    EXPECT_EQ(page.child(at++).tag(), "hr");
    if (c.supply) {
      EXPECT_TRUE(about(page.child(at++), product->high_voltage));
    }
    if (c.dac) {
      EXPECT_TRUE(about(page.child(at++), product->dac));
    }
    // Checked over the whole page, so a hidden supply may not turn up in another section either.
    EXPECT_EQ(mentions(page, product->high_voltage), c.supply);

    ASSERT_LT(at, page.childCount());
    const HTML& section = page.child(at++);
    EXPECT_EQ(section.tag(), "details");
    EXPECT_NE(test::written(section.child(0)).find("Digital Inputs and Outputs"), std::string::npos);
    EXPECT_NE(test::written(section.child(0)).find("segmented-control"), std::string::npos);
    ASSERT_GT(section.childCount(), 1u);
    const HTML& row = section.child(1);
    EXPECT_EQ(test::attr(row, "class"), "row gaps");
    ASSERT_EQ(row.childCount(), 2u);
    // The left column holds the fr lines and the right one the ft lines, each from 1 to 3; the
    // loop compares them by position.
    const std::vector<const Node*> halves[] = {{&product->fr1, &product->fr2, &product->fr3},
                                               {&product->ft1, &product->ft2, &product->ft3}};
    for (std::size_t half = 0; half < 2; ++half) {
      const HTML& column = row.child(half);
      EXPECT_EQ(test::attr(column, "class"), "column gaps width-half-fill");
      ASSERT_EQ(column.childCount(), 3u);
      for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(about(column.child(k), *halves[half][k])) << k;
    }
    // The shown lines in their order, then the expansion port's pins, then
    // the SoC modules, and nothing else in the section.
    std::size_t in = 2;
    for (std::size_t line : c.lines) {
      ASSERT_LT(in, section.childCount());
      EXPECT_TRUE(about(section.child(in++), *product->gp_lines[line - 1])) << line;
    }
    for (std::size_t n = 0; n < ZEK5::kGeneralPurposeLines; ++n)
      if (std::find(c.lines.begin(), c.lines.end(), n + 1) == c.lines.end()) {
        EXPECT_FALSE(mentions(section, *product->gp_lines[n])) << "line " << n + 1;
      }
    // The port's pins and the modules are drawn on their own as a reference, and the section must
    // hold the same children in the same order. Both must be non-empty, or the comparisons would
    // pass without showing anything.
    HTML port("div");
    product->digital_expansion.renderContentHTML(port);
    HTML modules("div");
    product->renderDigitalModulesHTML(modules);
    ASSERT_GT(port.childCount(), 0u);
    ASSERT_GT(modules.childCount(), 0u);
    EXPECT_TRUE(mentions(modules, product->timer_7));
    ASSERT_EQ(section.childCount(), in + port.childCount() + modules.childCount());
    EXPECT_EQ(written_children(section, in, port.childCount()), written_children(port, 0, port.childCount()));
    EXPECT_EQ(written_children(section, in + port.childCount(), modules.childCount()),
              written_children(modules, 0, modules.childCount()));

    // The relays after the section, outside it.
    ASSERT_EQ(page.childCount(), at + 2);
    EXPECT_TRUE(about(page.child(at++), product->relay_a));
    EXPECT_TRUE(about(page.child(at++), product->relay_b));
    EXPECT_FALSE(mentions(section, product->relay_a));
  }
}

// A label is free text that can be set at run time, so its markup must reach the page as
// characters. The raw tag must be gone and the escaped form present; the ampersand in the label is
// escaped as well.
TEST_F(Zek5Pages, ALabelWithMarkupIsWrittenEscaped) {
  make();
  product->fr1.label.set("<b>FR1</b> & more");
  HTML page("div");
  product->renderConfigurationHTML(page);
  const std::string out = test::written(page);
  EXPECT_EQ(out.find("<b>FR1</b>"), std::string::npos);
  EXPECT_NE(out.find("&lt;b&gt;FR1&lt;/b&gt; &amp; more"), std::string::npos) << out.substr(0, 2000);
}

// ------------------------------------------------------------------ value area

TEST_F(Zek5Pages, TheValueAreaShowsTheShownChannelsThenTheNodesValue) {
  make();
  HTML inherited("div");
  // The qualified call bypasses the board's override and gives the base class's part alone, the
  // reference for the end of the value area.
  product->AM335X::renderValueHTML(inherited);

  product->adc.channels[1].hidden.set(true);
  product->adc.channels[4].hidden.set(true);
  HTML value("div");
  EXPECT_EQ(&product->renderValueHTML(value), &value);
  // Indices from 0: with 1 and 4 hidden, six previews remain, followed by the inherited children.
  const std::size_t shown[] = {0, 2, 3, 5, 6, 7};
  ASSERT_EQ(value.childCount(), std::size(shown) + inherited.childCount());
  for (std::size_t k = 0; k < std::size(shown); ++k) {
    const HTML& preview = value.child(k);
    EXPECT_TRUE(about(preview, product->adc.channels[shown[k]])) << k;
    const std::string classes = test::attr(preview, "class");
    EXPECT_NE(classes.find("bp5-inline bp5-large"), std::string::npos) << classes;
  }
  EXPECT_EQ(written_children(value, std::size(shown), inherited.childCount()),
            written_children(inherited, 0, inherited.childCount()));

  // With no channel shown, the output must equal the base class's exactly, without an empty
  // wrapper left behind.
  for (AnalogInIO& channel : product->adc.channels) channel.hidden.set(true);
  HTML none("div");
  product->renderValueHTML(none);
  EXPECT_EQ(test::written(none), test::written(inherited));
}

// ------------------------------------------------------------------ links

TEST_F(Zek5Pages, TheLinksOpenTheTimeSeriesPlotThenTheTablesAndTheDocs) {
  make();
  HTML links("x-tabs");
  EXPECT_EQ(&product->renderLinksHTML(links), &links);
  ASSERT_GT(links.childCount(), 1u);
  const HTML& plot = links.child(0);
  EXPECT_EQ(plot.tag(), "div");
  EXPECT_EQ(test::attr(plot, "path"), "/zek5/plot");
  EXPECT_EQ(test::attr(plot, "icon"), "timeline-line-chart");
  EXPECT_EQ(test::attr(plot, "label"), "Time Series Plot");
  // One figure with one source per channel, the k-th source naming the k-th channel's path, so a
  // swapped or repeated channel fails.
  const auto figures = test::all(plot, "figure");
  ASSERT_EQ(figures.size(), 1u);
  const auto sources = test::all(*figures[0], "x-data-source");
  ASSERT_EQ(sources.size(), ZEK5ADC::kChannels);
  for (std::size_t k = 0; k < sources.size(); ++k)
    EXPECT_EQ(test::attr(*sources[k], "path"), product->adc.channels[k].getPath());

  HTML tables("div");
  product->renderTablesHTML(tables);
  HTML docs("div");
  product->AM335X::renderLinksHTML(docs);
  ASSERT_GT(tables.childCount(), 0u) << "the acquisition's table has a tab";
  ASSERT_GT(docs.childCount(), 0u);
  // The plot is child 0, the tables' tabs start at 1 and the documentation follows them. The exact
  // sum rules out any further tab.
  ASSERT_EQ(links.childCount(), 1 + tables.childCount() + docs.childCount());
  EXPECT_EQ(written_children(links, 1, tables.childCount()), written_children(tables, 0, tables.childCount()));
  EXPECT_EQ(written_children(links, 1 + tables.childCount(), docs.childCount()),
            written_children(docs, 0, docs.childCount()));
}

// The overrides must be reached by three ways: the link tab, the plot window and the configuration
// window. A place that drew the ZEK5's standard content directly would miss the product's
// paragraph.
TEST_F(Zek5OwnPagesBoard, AProductsOwnPlotAndPanelShowInTheLinkAndTheWindows) {
  make();
  HTML links("x-tabs");
  product->renderLinksHTML(links);
  ASSERT_GT(links.childCount(), 0u);
  EXPECT_EQ(test::attr(links.child(0), "label"), "Time Series Plot");
  ASSERT_EQ(links.child(0).childCount(), 1u);
  EXPECT_EQ(links.child(0).child(0).text(), "the product's own plot");
  EXPECT_TRUE(test::all(links.child(0), "figure").empty());

  HTML plot("div");
  product->analog_input_plot_window.renderWindowHTML(plot);
  const auto texts = test::all(plot, "p");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->text(), "the product's own plot");

  HTML configuration("div");
  product->configuration_window.renderWindowHTML(configuration);
  const auto panel = test::all(configuration, "p");
  ASSERT_EQ(panel.size(), 1u);
  EXPECT_EQ(panel[0]->text(), "the product's own panel");
}

// ------------------------------------------------------------------ windows

TEST_F(Zek5Pages, TheWindowsBodies) {
  make();
  // The configuration window: the panel in a scrolling column.
  HTML configuration("div");
  product->configuration_window.renderWindowHTML(configuration);
  ASSERT_EQ(configuration.childCount(), 1u);
  const HTML& outer = configuration.child(0);
  EXPECT_EQ(test::attr(outer, "class"), "column gaps scroll full-width");
  EXPECT_EQ(test::attr(outer, "style"), "height: 100%;");
  ASSERT_EQ(outer.childCount(), 1u);
  const HTML& inner = outer.child(0);
  EXPECT_EQ(test::attr(inner, "class"), "column gaps padding-05");
  // A second rendering of the panel is the reference, so this test checks only the two wrappers
  // around it and leaves the panel's content to the configuration panel test.
  HTML panel("div");
  product->renderConfigurationHTML(panel);
  EXPECT_EQ(written_children(inner, 0, inner.childCount()), written_children(panel, 0, panel.childCount()));

  // The plot window: the ADC's plot.
  HTML plot("div");
  product->analog_input_plot_window.renderWindowHTML(plot);
  ASSERT_EQ(plot.childCount(), 1u);
  EXPECT_EQ(plot.child(0).tag(), "figure");
  EXPECT_EQ(test::all(plot, "x-data-source").size(), ZEK5ADC::kChannels);

  // The table window: the device's table sources, returned.
  HTML tables("div");
  // Bound by reference, so the address comparison below shows that the window returns the table
  // element it added and not the container it was given.
  const HTML& returned = product->table_window.renderWindowHTML(tables);
  ASSERT_EQ(tables.childCount(), 1u);
  EXPECT_EQ(&returned, &tables.child(0));
  EXPECT_EQ(returned.tag(), "x-table");
  EXPECT_TRUE(mentions(returned, product->adc.data_acquisition) ||
              !test::all(returned, "x-data-source").empty());

  // The line chart: its attributes in their order.
  HTML chart("div");
  product->table_line_chart_window.renderWindowHTML(chart);
  ASSERT_EQ(chart.childCount(), 1u);
  const HTML& figure = chart.child(0);
  EXPECT_EQ(figure.tag(), "x-table-figure");
  // Compared by position, so the order of the attributes counts too. An empty value here means
  // that only the name is compared; those two domain limits are checked as numbers below.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"class", "column grow-1"},
      {"style", "width: inherit; height: 100%;"},
      {"line-settings-area", "false"},
      {"bottom-axis-domain-mode", "fixed_soft"},
      {"bottom-axis-rounded", "true"},
      {"bottom-axis-domain-min", "0"},
      {"bottom-axis-domain-max", "10"},
      {"right-axis-format", "0.4f"},
      {"right-axis-domain-mode", "fixed_soft"},
      {"right-axis-padding", "80"},
      {"right-axis-domain-min", ""},
      {"right-axis-domain-max", ""},
      {"window-path", "/io/zek5/table_line_chart_window"}};
  const HTML::Attributes& attributes = figure.attributes();
  // Stops the test on a different count, since the loop indexes both lists with the same k.
  ASSERT_EQ(attributes.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(attributes[k].first, expected[k].first) << k;
    if (!expected[k].second.empty()) {
      EXPECT_EQ(attributes[k].second, expected[k].second) << expected[k].first;
    }
  }
  // The right axis's domain as doubles.
  EXPECT_EQ(std::stod(test::attr(figure, "right-axis-domain-min")), -1.0);
  // Parsed and not compared as text, so "1" and "1.0" would both pass.
  EXPECT_EQ(std::stod(test::attr(figure, "right-axis-domain-max")), 1.0);
}

TEST_F(Zek5Pages, TheWindowsAndTheWorkspaceWithTheirLabelsIconsAndPlaces) {
  make();
  struct Expected {
    const Node* node;
    const char* name;
    const char* label;
    const char* icon;
  } expected[] = {
      {&product->configuration_window, "configuration_window", "Device Configuration", "cog"},
      {&product->analog_input_plot_window, "analog_input_plot_window", "Analog Input Plot", "timeline-line-chart"},
      {&product->table_window, "table_window", "Table", "th"},
      {&product->table_line_chart_window, "table_line_chart_window", "Table Line Chart", "series-filtered"},
      {&product->acquisition_workspace, "acquisition_workspace", "Acquisition", "series-add"}};
  // Built last, in this order.
  EXPECT_LT(product->control_point_table.getIndex(), expected[0].node->getIndex());
  for (std::size_t k = 0; k < std::size(expected); ++k) {
    const Expected& e = expected[k];
    EXPECT_EQ(e.node->getParent(), product.get()) << e.name;
    EXPECT_EQ(std::string(e.node->getName()), e.name);
    EXPECT_EQ(e.node->getLabel(), e.label);
    EXPECT_EQ(e.node->icon.get(), e.icon);
    if (k > 0) {
      // Indices must follow each other without a gap: if the configuration window has index i, the
      // workspace has i + 4. A node built between them fails here.
      EXPECT_EQ(expected[k - 1].node->getIndex() + 1, e.node->getIndex()) << e.name;
    }
  }
  EXPECT_EQ(product->acquisition_workspace.url.value.get(), kAcquisitionFile);
  EXPECT_TRUE(product->acquisition_workspace.enabled.value.get());

  // Registered with the root's manager.
  const std::vector<WorkWindow*> windows = root.manager.windows();
  for (const WorkWindow* window : {static_cast<const WorkWindow*>(&product->configuration_window),
                                   static_cast<const WorkWindow*>(&product->analog_input_plot_window),
                                   static_cast<const WorkWindow*>(&product->table_window),
                                   static_cast<const WorkWindow*>(&product->table_line_chart_window)})
    EXPECT_NE(std::find(windows.begin(), windows.end(), window), windows.end()) << window->getName();
  const std::vector<Workspace*> workspaces = root.manager.workspaces();
  EXPECT_NE(std::find(workspaces.begin(), workspaces.end(), &product->acquisition_workspace), workspaces.end());
}

TEST_F(Zek5Pages, AWindowWithoutLabelAndIconTakesTheBoards) {
  make(VTree().set("label", "Bench Board").set("icon", "dashboard"));
  // A window as a configuration that removed the label and the icon leaves it.
  ZEK5::TableWindow bare(VTree(&root).set("name", "bare_window"), *product);
  // Both must be unset before init(), or the checks after it would not show that init() filled
  // them in.
  EXPECT_TRUE(bare.label.isUnset());
  EXPECT_TRUE(bare.icon.isUnset());
  bare.init();
  // The window's parent is the root, so this label can't come from its parent; it comes from the
  // board given to the constructor.
  EXPECT_EQ(bare.label.get(), "Bench Board");
  EXPECT_EQ(bare.icon.get(), "dashboard");
  // Stopped by hand while the board and the root still exist: the local is destroyed at the end of
  // the test body, before the fixture's members.
  bare.stop();

  // The board's own windows keep theirs.
  EXPECT_EQ(product->table_window.label.get(), "Table");
  EXPECT_EQ(product->table_window.icon.get(), "th");
}

// ------------------------------------------------------------------ default layouts

// The URLs of the windows of a layout file's node, in the tree's order.
void layout_windows(const nlohmann::json& node, std::vector<std::string>& urls) {
  // A node's own URL comes before those of its children, and "first" before "second". The default
  // acquisition layout thus gives the line chart, the table and the configuration window; a node
  // with none of the three keys adds nothing.
  if (node.contains("url")) urls.push_back(node["url"]);
  for (const char* child : {"first", "second"})
    if (node.contains(child)) layout_windows(node[child], urls);
}

void expect_split(const nlohmann::json& node, const char* direction, double scale) {
  // value() falls back to "" or 0 when the key is missing, so an incomplete node fails the
  // comparison and prints its JSON.
  EXPECT_EQ(node.value("direction", ""), direction) << node.dump();
  EXPECT_DOUBLE_EQ(node.value("scale", 0.0), scale) << node.dump();
}

void expect_leaf(const nlohmann::json& node, const WorkWindow& window) {
  // The file stores the address under which the window is served, its path with "/io" in front:
  // "/zek5/table_window" becomes "/io/zek5/table_window".
  EXPECT_EQ(node.value("url", ""), "/io" + window.getPath()) << node.dump();
  EXPECT_EQ(node.value("title", ""), window.getLabel());
  EXPECT_EQ(node.value("icon", ""), window.icon.get());
  EXPECT_FALSE(node.contains("first") || node.contains("second")) << node.dump();
}

TEST_F(Zek5Pages, TheDefaultLayoutsInTheWorkspaceFiles) {
  make();
  const nlohmann::json home = nlohmann::json::parse(device.read(kHomeFile))["nodes"];
  expect_split(home, "row", 75);
  expect_leaf(home["first"], product->analog_input_plot_window);
  expect_leaf(home["second"], product->configuration_window);

  const nlohmann::json acquisition = nlohmann::json::parse(device.read(kAcquisitionFile))["nodes"];
  expect_split(acquisition, "row", 75);
  expect_split(acquisition["first"], "column", 50);
  expect_leaf(acquisition["first"]["first"], product->table_line_chart_window);
  expect_leaf(acquisition["first"]["second"], product->table_window);
  expect_leaf(acquisition["second"], product->configuration_window);

  // Three windows and two; no other window of the board is in either.
  std::vector<std::string> in_home, in_acquisition;
  layout_windows(home, in_home);
  layout_windows(acquisition, in_acquisition);
  EXPECT_EQ(in_home.size(), 2u);
  EXPECT_EQ(in_acquisition.size(), 3u);
  const std::set<std::string> allowed = {"/io/zek5/configuration_window", "/io/zek5/analog_input_plot_window",
                                         "/io/zek5/table_window", "/io/zek5/table_line_chart_window"};
  // Counts the board's windows that the loop has seen. Without the final check for at least four,
  // an empty window list would let the loop pass without testing anything.
  std::size_t boards = 0;
  for (const WorkWindow* window : root.manager.windows()) {
    const std::string url = "/io" + window->getPath();
    // Windows registered from outside the board are not the subject here.
    if (url.rfind("/io/zek5/", 0) != 0) continue;
    ++boards;
    if (allowed.count(url)) continue;
    EXPECT_EQ(std::count(in_home.begin(), in_home.end(), url), 0) << url;
    EXPECT_EQ(std::count(in_acquisition.begin(), in_acquisition.end(), url), 0) << url;
  }
  EXPECT_GE(boards, 4u);
}

TEST_F(Zek5Pages, AnExistingAcquisitionWorkspaceFileWins) {
  const std::string own = R"({"nodes":{"url":"/io/zek5/table_window","title":"Mine","icon":"th","hidden":false}})";
  // Written before make(), because the defaults are filled in while the board is built and
  // started. The content is a single window without a split, so a default written over it would
  // show.
  device.write(kAcquisitionFile, own);
  make();
  EXPECT_EQ(device.read(kAcquisitionFile), own);
  // The home workspace, missing, gets its default.
  EXPECT_EQ(nlohmann::json::parse(device.read(kHomeFile))["nodes"].value("direction", ""), "row");
}

}  // namespace
