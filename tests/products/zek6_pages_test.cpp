// The pages of the ZEK6 family: the configuration page, the two histograms,
// the link entries, the bodies of the four work windows and the default
// layouts as the workspace files hold them; then what the ZEK7 and the NZ5
// change: the fits' gate, the root's evaluation period, the NZ5's pads,
// lines and pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/Root.h"
#include "formats/HTML.h"
#include "products/NZ5.h"
#include "products/ProductUnderRoot.h"
#include "products/ZEK6.h"
#include "products/ZEK7.h"
#include "support/BareRoot.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"

namespace {

using PadWrite = sim::PhysicalMemory::Write;

// The first "path" in the element's subtree, "" when there is none.
std::string pages_first_path(const HTML& element) {
  // An element without any path gives the empty string here, since front() on an empty vector
  // would be undefined behaviour.
  std::vector<std::string> paths;
  test::collect_paths(element, paths);
  return paths.empty() ? std::string() : paths.front();
}

// Gives the whole list, for checks that a path occurs somewhere in the element; pages_first_path
// keeps the front entry alone.
std::vector<std::string> pages_paths_of(const HTML& element) {
  std::vector<std::string> paths;
  test::collect_paths(element, paths);
  return paths;
}

// Whether the element is about the node: its first path is the node's or
// one below it.
bool pages_about(const HTML& element, const Node& node) {
  // The slash belongs to the compared prefix. Without it a node /zek6/ft1 would also claim an
  // element about a sibling named /zek6/ft10. rfind with position 0 can match at the start only,
  // so this is a plain prefix test. An element without paths is about no node.
  const std::string path = pages_first_path(element);
  const std::string own = node.getPath();
  return path == own || path.rfind(own + "/", 0) == 0;
}

// Compares whole paths, unlike pages_about: an element that shows just a child of the node does
// not count as having the node's own path.
bool pages_has_path(const HTML& element, const std::string& path) {
  const std::vector<std::string> paths = pages_paths_of(element);
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// The product of type P below a test root, with the stub images of its
// firmware.
template <class P>
struct PagesBoard : test::ClockedTest {
  // Members are destroyed in reverse order, so the product, declared below the root, the board and
  // the device, would go before them even without TearDown. Keep it below them.
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::TestRoot root;
  std::unique_ptr<P> product;
  std::string name;
  std::vector<std::string> firmware;

  // The name becomes the node's name in make(), and the images are installed in SetUp, before a
  // test body can build the product.
  PagesBoard(std::string product_name, std::vector<std::string> images)
      : name(std::move(product_name)), firmware(std::move(images)) {}

  // The base class is set up first, then the images are installed on the device, so that a product
  // made later finds its firmware there.
  void SetUp() override {
    test::ClockedTest::SetUp();
    test::install_stub_firmware(device, firmware);
  }
  // The product is stopped and destroyed while the root and its async queue still exist; the base
  // class is taken down last.
  void TearDown() override {
    test::stop_and_destroy(product, &root.async);
    test::ClockedTest::TearDown();
  }
  // Builds the product below the test root and runs all its start passes through init(). Parent
  // and name are set here, so a test passes just the settings it wants to differ. It can be called
  // again within one test to start over with another tree.
  void make(VTree tree = VTree()) {
    tree.setParent(&root);
    tree.set("name", name);
    // The old product has to go before make_unique runs. The assignment alone would release it
    // only after the new one was constructed, and two products of the same name would exist below
    // one root for that time.
    test::stop_and_destroy(product);
    product = std::make_unique<P>(tree);
    product->init();
  }
};

// The plain ZEK6 under the name zek6, which is the first part of the paths and workspace file
// names expected below.
struct Zek6Pages : PagesBoard<ZEK6> {
  Zek6Pages() : PagesBoard("zek6", {"zek6_pru0", "zek6_pru1"}) {}
};

// A model with a configuration page of its own and nothing else.
class PagesOwnPageModel : public ZEK6 {
 public:
  using ZEK6::ZEK6;
  // The base method is not called, so nothing of the ZEK6's own page can get into the window body
  // by this way.
  HTML& renderConfigurationHTML(HTML& element) const override {
    element.addChild("p").setText("the model's own page");
    return element;
  }
  // Also without a call to the base. Its different text lets the test tell which of the two
  // methods wrote a paragraph, and in what order.
  HTML& renderChildHTML(HTML& element) const override {
    element.addChild("p").setText("the model's own child");
    return element;
  }
};

// Same name and images as for Zek6Pages, so the product's class is the one difference between the
// two boards.
struct PagesOwnPageBoard : PagesBoard<PagesOwnPageModel> {
  PagesOwnPageBoard() : PagesBoard("zek6", {"zek6_pru0", "zek6_pru1"}) {}
};

// ------------------------------------------------------------------ ZEK6

TEST_F(Zek6Pages, TheConfigurationPageInItsOrder) {
  make();
  HTML page("div");
  product->renderConfigurationHTML(page);
  // The fifteen are the offset correction, the array, the series block, three previews, three
  // fits, the acquisition window, a rule, the supply, the digital block and two relays. It is an
  // ASSERT because the indexed accesses below need all of them.
  ASSERT_EQ(page.childCount(), 15u) << test::written(page);

  EXPECT_EQ(page.child(0).tag(), "details");
  EXPECT_EQ(pages_first_path(page.child(0)), product->offset_correction.getPath());

  const HTML& array = page.child(1);
  EXPECT_EQ(array.tag(), "details");
  EXPECT_NE(test::written(array.child(0)).find("256 Input Array"), std::string::npos);
  EXPECT_NE(test::written(array.child(0)).find("heat-grid"), std::string::npos);
  // Channels are indexed from 0, so 255 is the last of the 256; a grid that stops short fails
  // here.
  EXPECT_TRUE(pages_has_path(array, product->adc.channels[255].getPath()));

  // This text alone would match the array block too, whose heading contains it. The path of the
  // sample frequency on the next line narrows it down to the series block.
  EXPECT_NE(test::written(page.child(2)).find("256 Input"), std::string::npos);
  EXPECT_TRUE(pages_has_path(page.child(2), product->adc.sample_frequency.getPath()));
  // The series block returns the page: the previews follow it there, the
  // mapping's as its select and its custom map.
  const Node* previews[] = {&product->adc.integrators.range, &product->adc.pin_mapping_mode,
                            &product->adc.pin_mapping_mode.csv_mapping};
  // From here `at` walks over the page: 3 to 5 are the previews, 6 to 8 the fits, 9 the
  // acquisition window, 10 the rule, 11 the supply, 12 the digital block, 13 and 14 the relays.
  // The increment sits in the last check of each child, so a check added after it would look at
  // the next one.
  std::size_t at = 3;
  for (const Node* preview : previews) {
    EXPECT_TRUE(pages_about(page.child(at), *preview)) << pages_first_path(page.child(at));
    EXPECT_NE(test::attr(page.child(at++), "class").find("bp5-inline"), std::string::npos);
  }
  // The fit over the whole array stands before those of its two halves.
  for (const GaussianFit* fit : {&product->gaussian_fit_ab, &product->gaussian_fit_x, &product->gaussian_fit_y}) {
    EXPECT_EQ(page.child(at).tag(), "details");
    EXPECT_TRUE(pages_about(page.child(at++), *fit));
  }
  EXPECT_TRUE(pages_about(page.child(at++), product->adc.data_acquisition));
  EXPECT_EQ(page.child(at++).tag(), "hr");
  EXPECT_TRUE(pages_about(page.child(at++), product->high_voltage));

  const HTML& digital = page.child(at++);
  EXPECT_NE(test::written(digital.child(0)).find("Digital Inputs and Outputs"), std::string::npos);
  EXPECT_NE(test::written(digital.child(0)).find("segmented-control"), std::string::npos);
  // A heading and one row; the row holds the two fibre columns and the expansion port.
  ASSERT_EQ(digital.childCount(), 2u);
  const HTML& row = digital.child(1);
  EXPECT_EQ(test::attr(row, "class"), "row gaps");
  // More than three columns would pass, but the third is read below and has to exist.
  ASSERT_GE(row.childCount(), 3u);
  // The receivers form the left column and the transmitters the right one, each from 1 to 3.
  const std::vector<const Node*> halves[] = {{&product->fr1, &product->fr2, &product->fr3},
                                             {&product->ft1, &product->ft2, &product->ft3}};
  for (std::size_t half = 0; half < 2; ++half) {
    const HTML& column = row.child(half);
    EXPECT_EQ(test::attr(column, "class"), "column gaps width-half-fill");
    ASSERT_EQ(column.childCount(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(pages_about(column.child(k), *halves[half][k]));
  }
  // The expansion port's pin grid, in the same row.
  EXPECT_TRUE(pages_has_path(row.child(2), product->digital_expansion.d4.getPath()));

  EXPECT_TRUE(pages_about(page.child(at++), product->relay_a));
  EXPECT_TRUE(pages_about(page.child(at++), product->relay_b));
  // The walk ends at the asserted child count, so no child of the page was left unchecked.
  EXPECT_EQ(at, 15u);

  // Hidden, the supply is left out and nothing else.
  product->high_voltage.hidden.set(true);
  // Rendered into a fresh element, as the first page was written before the supply was hidden. The
  // rule stays at index 10, because the supply came after it, and the digital block moves up from
  // 12 to 11.
  HTML without("div");
  product->renderConfigurationHTML(without);
  ASSERT_EQ(without.childCount(), 14u);
  EXPECT_EQ(without.child(10).tag(), "hr");
  EXPECT_NE(test::written(without.child(11)).find("Digital Inputs and Outputs"), std::string::npos);
  // Searches the whole page, so the supply may not turn up inside another block either.
  EXPECT_FALSE(pages_has_path(without, product->high_voltage.getPath()));

  // The value line shows nothing.
  HTML value("div");
  product->renderValueHTML(value);
  EXPECT_EQ(value.childCount(), 0u);
}

// The row of a histogram page: its classes and style.
void pages_expect_histogram_row(const HTML& row) {
  // Both histogram pages use this same row; they differ in the number of columns inside it.
  EXPECT_EQ(test::attr(row, "class"), "row gaps align-stretch grow-1");
  EXPECT_EQ(test::attr(row, "style"), "width: inherit; flex-basis: 50%;");
}

// A bar figure's sources: their groups `first`.. in order, all in `color`.
void pages_expect_sources(const HTML& figure, const ZEK6& product, int first, int count, const char* color) {
  EXPECT_EQ(test::attr(figure, "visualization-mode"), "bars");
  const auto sources = test::all(figure, "x-data-source");
  // An ASSERT, because the loop below indexes the sources up to count. It leaves this helper only;
  // the calling test goes on.
  ASSERT_EQ(sources.size(), static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    EXPECT_EQ(test::attr(*sources[k], "group"), std::to_string(first + k));
    EXPECT_EQ(test::attr(*sources[k], "color"), color);
    // Groups are channel numbers from 1, while the channels are indexed from 0, hence the minus
    // one. For the second half first is 129: its first source has group 129 and the path of
    // channels[128], its last has group 256 and the path of channels[255].
    EXPECT_EQ(test::attr(*sources[k], "path"), product.adc.channels[first + k - 1].getPath());
  }
}

TEST_F(Zek6Pages, TheSingleAndTheDoubleHistogram) {
  make();
  HTML single("div");
  // The single histogram draws all 256 channels in one figure, so its tooltip comes from the fit
  // over the whole array.
  product->renderCurrentInputChartHTML(single);
  ASSERT_EQ(single.childCount(), 1u);
  pages_expect_histogram_row(single.child(0));
  ASSERT_EQ(single.child(0).childCount(), 1u);
  EXPECT_EQ(test::attr(single.child(0).child(0), "class"), "column grow-1");
  const auto one = test::all(single, "figure");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(test::attr(*one[0], "right-axis-label-text"), "Current Input AB");
  EXPECT_EQ(test::attr(*one[0], "bottom-axis-label-text"), "Channel Number AB");
  EXPECT_EQ(test::attr(*one[0], "tooltip-data-path"), product->gaussian_fit_ab.figure_tooltip.getPath());
  pages_expect_sources(*one[0], *product, 1, 256, "gold");

  HTML both("div");
  product->renderChartsHTML(both);
  ASSERT_EQ(both.childCount(), 1u);
  pages_expect_histogram_row(both.child(0));
  ASSERT_EQ(both.child(0).childCount(), 2u);
  const auto two = test::all(both, "figure");
  ASSERT_EQ(two.size(), 2u);
  // The axes speak of A and B where the fits are named x and y: half A is channels 1 to 128 with
  // gaussian_fit_x, half B channels 129 to 256 with gaussian_fit_y.
  struct Half {
    const char* value;
    const char* channel;
    const GaussianFit* fit;
    int first;
    const char* color;
  } halves[] = {{"Current Input A", "Channel Number A", &product->gaussian_fit_x, 1, "cobalt"},
                {"Current Input B", "Channel Number B", &product->gaussian_fit_y, 129, "orange"}};
  for (std::size_t k = 0; k < 2; ++k) {
    // Names the half in each failure message, also for failures inside pages_expect_sources, which
    // does not know the half.
    SCOPED_TRACE(halves[k].value);
    EXPECT_EQ(test::attr(both.child(0).child(k), "class"), "column grow-1");
    EXPECT_EQ(test::attr(*two[k], "right-axis-label-text"), halves[k].value);
    EXPECT_EQ(test::attr(*two[k], "bottom-axis-label-text"), halves[k].channel);
    EXPECT_EQ(test::attr(*two[k], "tooltip-data-path"), halves[k].fit->figure_tooltip.getPath());
    pages_expect_sources(*two[k], *product, halves[k].first, 128, halves[k].color);
  }
}

TEST_F(Zek6Pages, TheLinksOpenTheHistogramsBeforeTheTablesAndDocs) {
  make();
  HTML links("x-tabs");
  product->renderLinksHTML(links);
  // Two histograms, at least one table and at least one documentation tab.
  ASSERT_GE(links.childCount(), 4u);
  struct Link {
    const char* leaf;
    const char* label;
    std::size_t figures;
  } expected[] = {{"/plot1", "Single Histogram", 1}, {"/plot", "Double Histogram", 2}};
  for (std::size_t k = 0; k < 2; ++k) {
    const HTML& link = links.child(k);
    EXPECT_EQ(test::attr(link, "path"), product->getPath() + expected[k].leaf);
    EXPECT_EQ(test::attr(link, "icon"), "timeline-bar-chart");
    EXPECT_EQ(test::attr(link, "label"), expected[k].label);
    // A link carries its page as content, so the number of figures tells the single histogram from
    // the double one.
    EXPECT_EQ(test::all(link, "figure").size(), expected[k].figures);
  }
  // Then the device's table tabs and its documentation tabs.
  std::vector<std::string> rest;
  // Indices 0 and 1 were the histograms. How many table and documentation tabs follow is left
  // open; what counts below is their order.
  for (std::size_t k = 2; k < links.childCount(); ++k) rest.push_back(test::attr(links.child(k), "path"));
  const auto docs = std::find(rest.begin(), rest.end(), product->getPath() + "/user_docs");
  ASSERT_NE(docs, rest.end());
  // A match at position 0 means that the tab's path begins with the path of the acquisition
  // window; a match further in would not count.
  const auto table = std::find_if(rest.begin(), rest.end(), [&](const std::string& path) {
    return path.find(product->adc.data_acquisition.getPath()) == 0;
  });
  ASSERT_NE(table, rest.end()) << "the acquisition window's table has a tab";
  // Both iterators point into rest and were checked against its end, so comparing them compares
  // the positions of the tabs.
  EXPECT_LT(table, docs);
}

TEST_F(Zek6Pages, TheWindowsBodies) {
  make();
  // The table line chart.
  HTML chart("div");
  product->table_line_chart_window.renderWindowHTML(chart);
  ASSERT_EQ(chart.childCount(), 1u);
  const HTML& figure = chart.child(0);
  EXPECT_EQ(figure.tag(), "x-table-figure");
  EXPECT_EQ(test::attr(figure, "class"), "column grow-1");
  EXPECT_EQ(test::attr(figure, "style"), "width: inherit; height: 100%;");
  const std::pair<const char*, const char*> attributes[] = {
      {"line-settings-area", "false"},     {"bottom-axis-domain-mode", "fixed_soft"},
      {"bottom-axis-rounded", "true"},     {"bottom-axis-domain-min", "0"},
      {"bottom-axis-domain-max", "10"},    {"right-axis-format", "0.4f"},
      {"right-axis-domain-mode", "fixed_soft"}, {"right-axis-padding", "80"}};
  for (const auto& [name, value] : attributes) EXPECT_EQ(test::attr(figure, name), value) << name;
  // Compared as numbers, because the text of a floating-point value can take several forms, such
  // as -1 and -1.0. The attributes in the table above are compared letter by letter.
  EXPECT_DOUBLE_EQ(std::stod(test::attr(figure, "right-axis-domain-min")), -1.0);
  EXPECT_DOUBLE_EQ(std::stod(test::attr(figure, "right-axis-domain-max")), 1.0);
  // The path is spelled out instead of being asked from the window, so a change in its prefix or
  // in the product's name fails here.
  EXPECT_EQ(test::attr(figure, "window-path"), "/io/zek6/table_line_chart_window");

  // The configuration window: the page, then the acquisition window again.
  HTML configuration("div");
  product->configuration_window.renderWindowHTML(configuration);
  ASSERT_EQ(configuration.childCount(), 1u);
  const HTML& outer = configuration.child(0);
  EXPECT_EQ(test::attr(outer, "class"), "column gaps scroll full-width");
  EXPECT_EQ(test::attr(outer, "style"), "height: 100%;");
  ASSERT_EQ(outer.childCount(), 1u);
  const HTML& inner = outer.child(0);
  EXPECT_EQ(test::attr(inner, "class"), "column gaps padding-05");
  // Rendering the page once more gives the count to compare with: 15 children, so the window's
  // inner column has 16. The check stays right when the page grows.
  HTML page("div");
  product->renderConfigurationHTML(page);
  ASSERT_EQ(inner.childCount(), page.childCount() + 1);
  EXPECT_EQ(pages_first_path(inner.child(0)), product->offset_correction.getPath());
  // The page already contains the acquisition window, at index 9; this is its second appearance,
  // added after the page.
  EXPECT_TRUE(pages_about(inner.child(inner.childCount() - 1), product->adc.data_acquisition));

  // The plot window: the two histograms.
  HTML plots("div");
  product->analog_input_plot_window.renderWindowHTML(plots);
  EXPECT_EQ(test::all(plots, "figure").size(), 2u);
  // Two halves of 128 sources each, so each channel has one bar in the window.
  EXPECT_EQ(test::all(plots, "x-data-source").size(), 256u);

  // The table window: the sources of the device's tables.
  HTML tables("div");
  product->table_window.renderWindowHTML(tables);
  const auto lists = test::all(tables, "x-table");
  ASSERT_EQ(lists.size(), 1u);
  // The number of sources is left open; an empty table would mean that the window did not collect
  // the device's tables.
  EXPECT_FALSE(test::all(*lists[0], "x-data-source").empty());

  // The windows keep their own labels and icons.
  EXPECT_EQ(product->table_window.getLabel(), "Table");
  EXPECT_EQ(product->table_window.icon.get(), "th");
  EXPECT_EQ(product->configuration_window.icon.get(), "cog");
}

TEST_F(PagesOwnPageBoard, AModelsOwnPageShowsInTheConfigurationWindow) {
  make();
  HTML body("div");
  // The window is a member that ZEK6 declares, yet it has to reach the overrides of the derived
  // model. That works only through virtual calls on the product: first the page, then the child.
  product->configuration_window.renderWindowHTML(body);
  const auto texts = test::all(body, "p");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->text(), "the model's own page");
  EXPECT_EQ(texts[1]->text(), "the model's own child");
}

// A layout file's node: its direction and scale, or its window's URL.
void pages_expect_split(const nlohmann::json& node, const char* direction, double scale) {
  // value() returns its default when the key is missing, so a node without a direction fails this
  // comparison instead of throwing. The dump shows what the file really held.
  EXPECT_EQ(node.value("direction", ""), direction) << node.dump();
  EXPECT_DOUBLE_EQ(node.value("scale", 0.0), scale) << node.dump();
}
void pages_expect_leaf(const nlohmann::json& node, const Node& window) {
  // A leaf refers to its window by URL and repeats its label as title, so both are taken from the
  // live window.
  EXPECT_EQ(node.value("url", ""), window.getURLPath()) << node.dump();
  EXPECT_EQ(node.value("title", ""), window.getLabel());
}

TEST_F(Zek6Pages, TheDefaultLayoutsInTheWorkspaceFiles) {
  make();
  // The test writes no layout itself: making the product has put the file on the device.
  const nlohmann::json home = nlohmann::json::parse(device.read("/root/config/workspaces/home_workspace.json"))["nodes"];
  pages_expect_split(home, "row", 75);
  pages_expect_leaf(home["first"], product->analog_input_plot_window);
  pages_expect_leaf(home["second"], product->configuration_window);

  const nlohmann::json acquisition =
      nlohmann::json::parse(device.read("/root/config/workspaces/zek6_acquisition_workspace.json"))["nodes"];
  // The tree is a row whose first part is a column, with the line chart above the table, and whose
  // second part is the configuration window.
  pages_expect_split(acquisition, "row", 75);
  pages_expect_split(acquisition["first"], "column", 50);
  pages_expect_leaf(acquisition["first"]["first"], product->table_line_chart_window);
  pages_expect_leaf(acquisition["first"]["second"], product->table_window);
  pages_expect_leaf(acquisition["second"], product->configuration_window);
}

// ------------------------------------------------------------------ ZEK7

struct Zek7PagesBoard : PagesBoard<ZEK7> {
  // The ZEK7 runs with the same two firmware images as the ZEK6.
  Zek7PagesBoard() : PagesBoard("zek7", {"zek6_pru0", "zek6_pru1"}) {}
};

void pages_gaussian(float* out, double centre, float peak) {
  // The variance is 16, so the standard deviation is 4 channels: with a peak of 500 the value is
  // 500 at the centre and about 303 four channels away. Exactly 128 values are written, so `out`
  // needs room for one half of the array.
  for (int i = 0; i < 128; ++i) out[i] = static_cast<float>(peak * std::exp(-0.5 * (i - centre) * (i - centre) / 16.0));
}

TEST_F(Zek7PagesBoard, TheFitsRunWithTheGateClosed) {
  make();
  // On a ZEK6 this switch stops the fits. Here they have to run in spite of it, and the product
  // still counts as acquiring.
  product->gaussian_enabled.value.set(false);
  EXPECT_TRUE(product->isAcquiring());
  // The index starts at 0 and the fitted mean counts channels from 1, so a centre of 39 is
  // expected as 40 and one of 70 as 71.
  pages_gaussian(product->adc.averageValues, 39.0, 500.0f);
  pages_gaussian(product->adc.averageValues + 128, 70.0, 300.0f);
  // The averages are written by hand, so their maxima must be too. The fit over both halves
  // follows the larger one, here 500 in the first half, and so gives 40.
  product->adc.averageMaxX = 500.0f;
  product->adc.averageMaxY = 300.0f;
  // With a divider of 1 a single cycle is enough to run the fits.
  product->fit_divider.store(1);
  product->processCycle();
  EXPECT_NEAR(product->gaussian_fit_x.mean.value.get(), 40.0, 0.1);
  EXPECT_NEAR(product->gaussian_fit_y.mean.value.get(), 71.0, 0.1);
  EXPECT_NEAR(product->gaussian_fit_ab.mean.value.get(), 40.0, 0.1);
}

TEST_F(Zek7PagesBoard, ATreeWhoseTopIsNoRootIsLeftAlone) {
  // The test root is no `Root`: the start pass runs and changes nothing there.
  make();
  EXPECT_TRUE(product->isInitialized());
  // This is the line of the FT1 transmitter, which the start pass makes an output.
  EXPECT_TRUE(product->gpio_0[5].output_enable.value.get()) << "the board's own start pass ran";
}

// A ZEK7 below the program's root, "<root/>" after its first pass.
struct Zek7PagesUnderRoot : test::ProductUnderRoot<ZEK7> {
  Zek7PagesUnderRoot() : ProductUnderRoot("zek7", {"zek6_pru0", "zek6_pru1"}) {}
};

TEST_F(Zek7PagesUnderRoot, TheStartPassSetsTheRootsEvaluationPeriodTo50) {
  ASSERT_EQ(root->evaluate_period.value.get(), 5u);
  // One change is expected: from 5 straight to 50, with no value in between.
  EXPECT_EQ(startCountingPeriodChanges(), 1);
  EXPECT_EQ(root->evaluate_period.value.get(), 50u);
}

TEST_F(Zek7PagesUnderRoot, APeriodOf50AlreadyIsNotSetAgain) {
  root->evaluate_period.value.set(50u);
  // The period is set before counting starts, so the count of 0 covers the start pass alone.
  EXPECT_EQ(startCountingPeriodChanges(), 0);
  EXPECT_EQ(root->evaluate_period.value.get(), 50u);
}

// ------------------------------------------------------------------ NZ5

struct Nz5PagesBoard : PagesBoard<NZ5> {
  // The first image is the NZ5's own; the second is shared with the ZEK6.
  Nz5PagesBoard() : PagesBoard("nz5", {"nz5_pru0", "zek6_pru1"}) {}
};

TEST_F(Nz5PagesBoard, ItsDefaultsAndAConfiguredFirmware) {
  make();
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "nz5_pru0");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "zek6_pru1");
  EXPECT_EQ(product->pruss.packet_inbox.buffer_size.value.get(), 5120u);
  // The product has two acquisition windows, the inherited one in adc and its own in nz5_adc, and
  // their labels have to differ.
  EXPECT_EQ(product->adc.data_acquisition.getLabel(), "256 Channels Acquisition");
  EXPECT_EQ(product->nz5_adc.data_acquisition.getLabel(), "NZ5 Data Acquisition");
  EXPECT_TRUE(product->isAcquiring());
  // After every ZEK6 child.
  std::string last;
  // Each child overwrites the name, so the last one visited remains.
  product->forEachChild([&](const Vertex* child) { last = child->getName(); });
  EXPECT_EQ(last, "nz5_adc");

  // The second make() replaces the first product. The tree names the firmware of pru0 alone, so
  // that one is taken over and pru1 keeps its default.
  make(VTree().set("pruss/pru0/install/value", "other_pru0"));
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "other_pru0");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "zek6_pru1");
}

TEST_F(Nz5PagesBoard, ItsPadsFollowGroupAAndItsSixLinesAreOutputs) {
  VTree tree;
  tree.setParent(&root);
  tree.set("name", "nz5");
  // Built by hand instead of with make(), which would run all passes at once. The write log is
  // cleared between init0 and init1, so it then holds the writes of init1 alone.
  product = std::make_unique<NZ5>(tree);
  product->init0();
  simulated->memory().clearWriteLog();
  product->init1();
  std::vector<PadWrite> pads;
  for (const PadWrite& w : simulated->memory().writeLog())
    if (w.physical >= 0x44E10800 && w.physical < 0x44E10A00) pads.push_back(w);
  // Group A's last pad, then the NZ5's ten.
  const PadWrite last_of_group_a{0x44E10844, 4, 0x2F};
  // The NZ5's own list ends with the very same write, 0x844 with 0x2F. find returns the first
  // match, which is the one of group A.
  const auto at = std::find(pads.begin(), pads.end(), last_of_group_a);
  ASSERT_NE(at, pads.end());
  std::vector<PadWrite> expected;
  for (auto [offset, value] : std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>{
           {0x898, 0x2F}, {0x88C, 0x2F}, {0x828, 0x2F}, {0x998, 0x2E}, {0x9A0, 0x0D},
           {0x99C, 0x4D}, {0x9AC, 0x2E}, {0x82C, 0x2F}, {0x8DC, 0x2F}, {0x844, 0x2F}})
    expected.push_back({0x44E10000 + offset, 4, value});
  // The found write and the ten after it make 11. With fewer, the range below would run past the
  // end of the vector.
  ASSERT_GE(pads.end() - at, 11);
  EXPECT_EQ(std::vector<PadWrite>(at + 1, at + 11), expected);
  // 0x9A0 went 0x2F in group A first.
  const PadWrite group_a_9a0{0x44E109A0, 4, 0x2F};
  // The same pad is written twice. The positions show that group A's value comes first, and the
  // register read next shows that the NZ5's value 0x0D is the one that stays.
  EXPECT_LT(std::find(pads.begin(), pads.end(), group_a_9a0) - pads.begin(), at - pads.begin());
  EXPECT_EQ(simulated->memory().read32(0x44E109A0), 0x0Du);

  for (GPIOModule::Channel* line : {&product->gpio_2[4], &product->gpio_2[1], &product->gpio_0[26],
                                    &product->gpio_0[27], &product->gpio_0[11], &product->gpio_1[17]})
    EXPECT_TRUE(line->output_enable.value.get()) << line->getPath();
  // Completes the start, so that TearDown stops a product that has gone through all its passes.
  product->init2();
  product->init3();
}

TEST_F(Nz5PagesBoard, ItsPages) {
  make();
  HTML value("div");
  product->renderValueHTML(value);
  HTML front_end("div");
  product->nz5_adc.renderValueHTML(front_end);
  // Two empty elements would be equal too, so the front end must show something for the comparison
  // below to mean anything.
  ASSERT_GT(front_end.childCount(), 0u);
  EXPECT_EQ(test::written(value), test::written(front_end)) << "the ZEK7's value line adds nothing";

  HTML page("div");
  product->renderConfigurationHTML(page);
  ASSERT_GT(page.childCount(), 2u);
  // A rule comes first and then the offset correction, which opens the ZEK6's page: index 0 there
  // is index 1 here.
  EXPECT_EQ(page.child(0).tag(), "hr");
  EXPECT_TRUE(pages_about(page.child(1), product->offset_correction));

  HTML charts("div");
  // The NZ5 puts its own figure on top and the ZEK6's row with the two histograms below it, both
  // in one column.
  product->renderChartsHTML(charts);
  ASSERT_EQ(charts.childCount(), 1u);
  const HTML& column = charts.child(0);
  EXPECT_EQ(test::attr(column, "class"), "column gaps grow-1");
  ASSERT_EQ(column.childCount(), 2u);
  EXPECT_EQ(column.child(0).tag(), "figure");
  EXPECT_EQ(test::attr(column.child(0), "tooltip-data-path"), product->nz5_adc.figure_tooltip.getPath());
  EXPECT_EQ(test::attr(column.child(1), "class"), "row gaps align-stretch grow-1");
  EXPECT_EQ(test::all(column.child(1), "figure").size(), 2u);

  // The plot window shows the same.
  HTML window("div");
  // The window comes from ZEK6 but has to draw what the NZ5 makes of renderChartsHTML, so the two
  // texts must be identical.
  product->analog_input_plot_window.renderWindowHTML(window);
  EXPECT_EQ(test::written(window), test::written(charts));
}

}  // namespace
