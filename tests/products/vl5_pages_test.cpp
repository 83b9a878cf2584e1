// The VL5's pages: the value area, the configuration panel in its order and
// the "Time Series Plot" and "Acquisition" tabs with their chart and table.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Vl5Board.h"
#include "formats/HTML.h"
#include "support/HtmlElements.h"

namespace {

using test::Vl5Board;

// Whether the element is about the node: its first path is the node's or one below it.
bool vl5_about(const HTML& element, const Node& node) {
  const std::vector<std::string> paths = test::paths_of(element);
  const std::string own = node.getPath();
  // The added slash keeps siblings apart: a node at /vl5/din1 does not claim /vl5/din10, but does
  // claim /vl5/din1/mode. An element without paths is about no node.
  return !paths.empty() && (paths.front() == own || paths.front().rfind(own + "/", 0) == 0);
}

// Looser than vl5_about: a path at any position counts, so it also finds a node inside a container
// that begins with another node's path.
bool vl5_mentions(const HTML& element, const Node& node) {
  const std::string own = node.getPath();
  for (const std::string& path : test::paths_of(element))
    if (path == own || path.rfind(own + "/", 0) == 0) return true;
  return false;
}

using Vl5Pages = Vl5Board;

TEST_F(Vl5Pages, TheValueAreaShowsTheSelectsThenTheShownChannels) {
  make();
  // With one of the eight channels hidden, seven previews follow the two selects, hence the 2 + 7
  // below.
  product->adc.channel_[2].hidden.set(true);
  HTML value("div");
  EXPECT_EQ(&product->renderValueHTML(value), &value);
  // This is a lower bound, needed before child(0) to child(8) are read. Further children may
  // follow the previews.
  ASSERT_GE(value.childCount(), 2u + 7u);
  EXPECT_TRUE(vl5_about(value.child(0), product->adc.range));
  EXPECT_NE(test::attr(value.child(0), "class").find("bp5-inline"), std::string::npos);
  EXPECT_TRUE(vl5_about(value.child(1), product->adc.over_sample));
  EXPECT_NE(test::attr(value.child(1), "class").find("bp5-inline"), std::string::npos);
  // The child position and the channel index part ways at the hidden channel: k = 1 is child 3, k
  // = 2 takes no child, k = 3 is child 4 and k = 7 ends at child 8.
  std::size_t at = 2;
  for (std::size_t k = 0; k < 8; ++k) {
    if (k == 2) continue;
    const HTML& preview = value.child(at++);
    EXPECT_TRUE(vl5_about(preview, product->adc.channel_[k])) << k;
    EXPECT_NE(test::attr(preview, "class").find("bp5-inline bp5-large"), std::string::npos) << k;
  }
  // Searches the whole value area, so the hidden channel may not turn up in a later child either.
  EXPECT_FALSE(vl5_mentions(value, product->adc.channel_[2]));
}

TEST_F(Vl5Pages, TheConfigurationPanelInItsOrder) {
  for (const bool dac_hidden : {false, true}) {
    SCOPED_TRACE(dac_hidden ? "the DAC hidden" : "as built");
    // A fresh product for both rounds, so the hidden flag of one cannot reach the other.
    make();
    product->dac.hidden.set(dac_hidden);
    HTML page("div");
    EXPECT_EQ(&product->renderConfigurationHTML(page), &page);

    // The plot area drawn on its own is the reference for the page's first child. It must have
    // exactly one child, or comparing child(0) would not cover it.
    HTML plot_area("div");
    product->adc.renderPlotArea(plot_area);
    ASSERT_EQ(plot_area.childCount(), 1u);
    ASSERT_EQ(page.childCount(), dac_hidden ? 2u : 3u);
    std::size_t at = 0;
    EXPECT_EQ(test::written(page.child(at++)), test::written(plot_area.child(0)));
    if (!dac_hidden) {
      EXPECT_TRUE(vl5_about(page.child(at++), product->dac));
    }
    // Also covers the rest of the page: a hidden DAC may not be mentioned in the digital section
    // either.
    EXPECT_EQ(vl5_mentions(page, product->dac), !dac_hidden);

    // Here `at` is 1 with the DAC hidden and 2 otherwise, in both cases the last child of the
    // page.
    const HTML& section = page.child(at);
    EXPECT_EQ(section.tag(), "details");
    EXPECT_NE(test::written(section.child(0)).find("Digital Inputs and Outputs"), std::string::npos);
    EXPECT_NE(test::written(section.child(0)).find("segmented-control"), std::string::npos);
    ASSERT_GT(section.childCount(), 1u);
    const HTML& row = section.child(1);
    EXPECT_EQ(test::attr(row, "class"), "row gaps");
    ASSERT_EQ(row.childCount(), 2u);
    VL5& p = *product;
    // The odd-numbered pins stand in the first column under the transmitter, the even-numbered
    // ones in the second under the receiver, nine rows in each.
    const std::vector<const Node*> halves[] = {
        {&p.ft, &p.din1, &p.din3, &p.din5, &p.din7, &p.dout1, &p.dout3, &p.dout5, &p.dout7},
        {&p.fr, &p.din2, &p.din4, &p.din6, &p.din8, &p.dout2, &p.dout4, &p.dout6, &p.dout8}};
    for (std::size_t half = 0; half < 2; ++half) {
      const HTML& column = row.child(half);
      EXPECT_EQ(test::attr(column, "class"), "column gaps width-half-fill");
      // Must stop the test on a mismatch, since the loop below indexes the column by the length of
      // the list.
      ASSERT_EQ(column.childCount(), halves[half].size());
      for (std::size_t k = 0; k < halves[half].size(); ++k)
        EXPECT_TRUE(vl5_mentions(column.child(k), *halves[half][k])) << halves[half][k]->getName();
    }
    // Then the SoC modules, and nothing else in the section.
    HTML modules("div");
    p.renderDigitalModulesHTML(modules);
    // The 2 stands for the heading and the row of columns, so module k is child 2 + k of the
    // section.
    ASSERT_EQ(section.childCount(), 2 + modules.childCount());
    for (std::size_t k = 0; k < modules.childCount(); ++k)
      EXPECT_EQ(test::written(section.child(2 + k)), test::written(modules.child(k)));
  }
}

TEST_F(Vl5Pages, TheLinksCarryTheChartAndTheAcquisitionTable) {
  make();
  product->adc.channel_[4].hidden.set(true);
  HTML links("div");
  EXPECT_EQ(&product->renderLinksHTML(links), &links);
  ASSERT_GE(links.childCount(), 2u);
  const HTML& plot = links.child(0);
  EXPECT_EQ(test::attr(plot, "path"), "/vl5/plot");
  EXPECT_EQ(test::attr(plot, "icon"), "timeline-line-chart");
  EXPECT_EQ(test::attr(plot, "label"), "Time Series Plot");
  const HTML& acquisition = links.child(1);
  EXPECT_EQ(test::attr(acquisition, "path"), "/vl5/acquisition");
  EXPECT_EQ(test::attr(acquisition, "icon"), "series-add");
  EXPECT_EQ(test::attr(acquisition, "label"), "Acquisition");
  // Then the device's own tabs.
  HTML device("div");
  // The qualified call bypasses the product's own override and yields the base class's tabs alone.
  // Their count plus two then proves that the product adds exactly two tabs.
  product->Device::renderLinksHTML(device);
  ASSERT_EQ(links.childCount(), 2 + device.childCount());

  ASSERT_EQ(plot.childCount(), 1u);
  const HTML& figure = plot.child(0);
  EXPECT_EQ(figure.tag(), "figure");
  const std::pair<const char*, std::string> attributes[] = {
      {"class", "column grow-1"},
      {"style", "width: inherit; height: 100%;"},
      {"line-settings-area", "false"},
      {"bottom-axis-label-visible", "true"},
      {"bottom-axis-rounded", "true"},
      {"bottom-axis-domain-min", "0"},
      {"bottom-axis-domain-max", "10"},
      {"right-axis-label-visible", "true"},
      {"right-axis-label-text", "Input Current"},
      {"right-axis-format", ".4g"},
      {"right-axis-domain-mode", "fit"},
      {"right-axis-padding", "80"},
      {"right-axis-domain-min", "-1"},
      {"right-axis-domain-max", "1"},
      {"grid-visible-x", "true"},
      {"grid-visible-y", "true"},
      {"tooltip-data-path", "/vl5/figure_tooltip"}};
  for (const auto& [name, value] : attributes) EXPECT_EQ(test::attr(figure, name), value) << name;
  // Comparing the paths as a list checks three things at once: the order of the channels, that no
  // shown one is missing and that the hidden one has no source.
  std::vector<std::string> sources;
  for (const HTML* source : test::all(figure, "x-data-source")) sources.push_back(test::attr(*source, "path"));
  std::vector<std::string> shown;
  for (std::size_t k = 0; k < 8; ++k)
    if (k != 4) shown.push_back(product->adc.channel_[k].getPath());
  EXPECT_EQ(sources, shown);

  ASSERT_EQ(acquisition.childCount(), 1u);
  const HTML& table = acquisition.child(0);
  EXPECT_EQ(table.tag(), "x-table");
  HTML expected("x-table");
  // The expected table is rendered by the acquisition node itself, into an element with the same
  // tag, so the texts can be compared whole.
  product->adc.data_acquisition.renderDataSourceHTML(expected);
  EXPECT_EQ(test::written(table), test::written(expected));
  // Equal texts alone would also pass if both tables were empty; this asks for a real path of the
  // acquisition node.
  EXPECT_TRUE(vl5_mentions(table, product->adc.data_acquisition));
}

}  // namespace
