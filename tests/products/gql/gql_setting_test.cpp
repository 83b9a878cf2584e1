// The setting workspace of the beam-range product: its four windows, their
// labels and icons, and the bodies of the three settings windows — the
// detector records, the tolerances with the run-preset programs and the
// colours, and the channel grids with the pin mapping and the operation
// mode.
#include "products/gql/GQLSetting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GqlBoard.h"
#include "formats/HTML.h"
#include "support/HtmlElements.h"

namespace {

using test::GqlBoard;

// The section (a "details") whose summary reads the label, or null.
const HTML* section(const HTML& page, const std::string& label) {
  for (const HTML* details : test::all(page, "details")) {
    if (details->childCount() == 0 || details->child(0).tag() != "summary") continue;
    for (const HTML* text : test::all(details->child(0), "label"))
      if (text->text() == label) return details;
  }
  return nullptr;
}

// The labels and the first path of each form group of a column, in order.
struct Cell {
  std::string label;
  std::string path;
};
std::vector<Cell> cells(const HTML& column) {
  std::vector<Cell> out;
  for (std::size_t i = 0; i < column.childCount(); ++i) {
    // A value's form group holds a label; a switch carries its label itself.
    const HTML& group = column.child(i);
    EXPECT_NE(test::attr(group, "class").find("bp5-inline x-compact"), std::string::npos);
    const std::vector<std::string> paths = test::paths_of(group);
    const std::string* own = group.attribute("label");
    out.push_back({own ? *own : group.child(0).text(), paths.empty() ? "" : paths.front()});
  }
  return out;
}

// The grid of a section: four columns of 32 channels, read row by row.
void expect_grid(const HTML& grid_section, const std::vector<std::string>& channel_paths) {
  const HTML& scroll = grid_section.child(1);
  EXPECT_EQ(test::attr(scroll, "class"), "column scroll");
  EXPECT_EQ(test::attr(scroll, "style"), "max-height: 16rem;");
  ASSERT_EQ(scroll.childCount(), 1u);
  const HTML& row = scroll.child(0);
  ASSERT_EQ(row.childCount(), 4u);
  std::vector<std::vector<Cell>> columns;
  for (std::size_t c = 0; c < 4; ++c) {
    EXPECT_EQ(test::attr(row.child(c), "class"), "column width-half-fill");
    EXPECT_EQ(test::attr(row.child(c), "style"), "align-items: flex-end; gap: 2px;");
    columns.push_back(cells(row.child(c)));
    ASSERT_EQ(columns.back().size(), 32u);
  }
  for (std::size_t r = 0; r < 32; ++r)
    for (std::size_t c = 0; c < 4; ++c) {
      const std::size_t channel = 4 * r + c;
      EXPECT_EQ(columns[c][r].label, std::to_string(channel + 1)) << r << "," << c;
      EXPECT_EQ(columns[c][r].path, channel_paths[channel]) << r << "," << c;
    }
  // As the grid is read: the first row 1 to 4, the last 125 to 128.
  EXPECT_EQ(columns[0][0].label + columns[1][0].label + columns[2][0].label + columns[3][0].label, "1234");
  EXPECT_EQ(columns[0][31].label + " " + columns[1][31].label + " " + columns[2][31].label + " " + columns[3][31].label,
            "125 126 127 128");
}

// The column every settings window body starts with, and the one inside it.
const HTML& content_of(const HTML& body) {
  const HTML& scroll = body.child(0);
  EXPECT_EQ(test::attr(scroll, "class"), "column gaps padding-05 scroll");
  EXPECT_EQ(test::attr(scroll, "style"), "overflow-y: auto;");
  EXPECT_EQ(scroll.childCount(), 1u);
  EXPECT_EQ(test::attr(scroll.child(0), "class"), "column gaps");
  return scroll.child(0);
}

TEST_F(GqlBoard, TheSettingWorkspaceHasFourWindowsOnTheProduct) {
  make();
  const GQLSetting& setting = product->setting;
  EXPECT_EQ(setting.getLabel(), "Setting");
  EXPECT_EQ(setting.detail.get(), "Setting Workspace");
  ASSERT_EQ(setting.product, product.get());
  ASSERT_TRUE(setting.window && setting.detector_window && setting.user_tolerance_window && setting.gql_setting_window);
  std::vector<std::string> names;
  for (const WorkWindow* child : setting.childrenByIndex<WorkWindow>()) names.emplace_back(child->getName());
  EXPECT_EQ(names, (std::vector<std::string>{"window", "detector_window", "user_tolerance_window", "gql_setting_window"}));
  const struct {
    const WorkWindow* window;
    const char* label;
  } windows[] = {{setting.detector_window.get(), "Detector Configuration"},
                 {setting.user_tolerance_window.get(), "User Tolerances Configuration"},
                 {setting.gql_setting_window.get(), "GQL Settings"}};
  for (const auto& w : windows) {
    EXPECT_EQ(w.window->getLabel(), w.label);
    EXPECT_EQ(w.window->icon.get(), "cog") << w.label;
    EXPECT_EQ(&dynamic_cast<const ReferenceWorkWindow<GQL>&>(*w.window).node(), product.get());
  }
  // The plain window has no label of its own: the product's label and icon.
  EXPECT_EQ(setting.window->getLabel(), "GQL");
  const std::string icon = product->icon.get();
  EXPECT_EQ(setting.window->icon.get(), icon.empty() ? "modal" : icon);
  EXPECT_NE(setting.window->icon.get(), "cog");
  HTML body;
  setting.window->renderWindowHTML(body);
  // The default body: the product's value and content.
  const std::vector<std::string> shown = test::paths_of(body);
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const std::string& path) { return path.rfind("/gql/adc/", 0) == 0; }));

  // Configured labels and icons stand.
  make(VTree().set("setting/window/label", "Beam Range").set("setting/window/icon", "flash"));
  EXPECT_EQ(product->setting.window->getLabel(), "Beam Range");
  EXPECT_EQ(product->setting.window->icon.get(), "flash");
}

TEST_F(GqlBoard, WithoutTheProductTheSettingWorkspaceHasNoWindows) {
  GQLSetting setting(VTree(&root).set("name", "setting"));
  setting.init();
  EXPECT_EQ(setting.product, nullptr);
  EXPECT_FALSE(setting.window || setting.detector_window || setting.user_tolerance_window || setting.gql_setting_window);
  EXPECT_TRUE(setting.childrenByIndex<WorkWindow>().empty());
  setting.stop();
}

TEST_F(GqlBoard, TheDetectorAndToleranceWindows) {
  make();
  HTML detector;
  product->setting.detector_window->renderWindowHTML(detector);
  const HTML& records = content_of(detector);
  EXPECT_NE(section(records, "Add New Detector"), nullptr);
  EXPECT_NE(test::written(records).find(product->detector_data.new_button.getPath() + "\""), std::string::npos);

  HTML tolerances;
  product->setting.user_tolerance_window->renderWindowHTML(tolerances);
  const HTML& content = content_of(tolerances);
  ASSERT_EQ(content.childCount(), 3u) << test::written(content);
  // The tolerances, the programs, then the colours.
  EXPECT_NE(test::written(content.child(0)).find(product->user_tolerances.mean_energy.getPath() + "\""),
            std::string::npos);
  EXPECT_EQ(content.child(1).child(0).text(), "Run Preset Manager");
  const HTML* colors = section(content, "Color Picker Manager");
  ASSERT_EQ(colors, &content.child(2));
  EXPECT_NE(test::written(colors->child(0)).find("bp5-icon-color-fill"), std::string::npos);
  const ColorPickerIO* pickers[] = {&product->color_picker_bar,      &product->color_picker_line,
                                    &product->color_picker_gaussian_fit, &product->color_picker_pristine,
                                    &product->color_picker_centroid, &product->color_picker_compare};
  ASSERT_EQ(colors->childCount(), 7u);
  for (std::size_t i = 0; i < 6; ++i) {
    const HTML& preview = colors->child(1 + i);
    EXPECT_NE(test::written(preview).find(pickers[i]->getPath() + "\""), std::string::npos) << pickers[i]->getPath();
    EXPECT_NE(test::attr(preview, "class").find("bp5-inline"), std::string::npos);
  }
}

TEST_F(GqlBoard, TheConfigurationWindow) {
  make();
  HTML body;
  product->setting.gql_setting_window->renderWindowHTML(body);
  ASSERT_EQ(body.childCount(), 2u);
  const HTML& content = content_of(body);
  ASSERT_EQ(content.childCount(), 3u);

  const HTML* values = section(content, "128 Input Array");
  ASSERT_EQ(values, &content.child(0));
  EXPECT_NE(test::written(values->child(0)).find("bp5-icon-heat-grid"), std::string::npos);
  std::vector<std::string> value_paths, enabled_paths;
  for (std::size_t i = 0; i < 128; ++i) {
    value_paths.push_back(product->current_data_set.channels[i].getPath());
    enabled_paths.push_back(product->adc.channels[i].enabled.getPath());
  }
  expect_grid(*values, value_paths);

  const HTML* suppressions = section(content, "Channels Suppressions");
  ASSERT_EQ(suppressions, &content.child(1));
  EXPECT_NE(test::written(suppressions->child(0)).find("bp5-icon-remove"), std::string::npos);
  expect_grid(*suppressions, enabled_paths);

  const HTML* mapping = section(content, "Pin Mapping");
  ASSERT_EQ(mapping, &content.child(2));
  EXPECT_NE(test::written(mapping->child(0)).find("bp5-icon-exchange"), std::string::npos);
  // The select's preview: the map choice and the custom map's upload, both inline.
  EXPECT_EQ(test::attr(*mapping, "class"), "");
  ASSERT_EQ(mapping->childCount(), 3u) << test::written(*mapping);
  EXPECT_EQ(test::paths_of(mapping->child(1)).front(), product->adc.pin_mapping_mode.getPath());
  for (std::size_t i = 1; i < 3; ++i)
    EXPECT_EQ(test::attr(mapping->child(i), "class"), "bp5-form-group bp5-inline") << i;

  // The operation mode closes the body, outside the scrolling column.
  const HTML& mode = body.child(1);
  EXPECT_EQ(test::attr(mode, "class"), "row align-center justify-end margin-05");
  EXPECT_EQ(test::attr(mode, "style"), "gap: 2px;");
  ASSERT_EQ(mode.childCount(), 2u);
  EXPECT_EQ(mode.child(0).tag(), "label");
  EXPECT_EQ(mode.child(0).text(), "Operation Mode: ");
  EXPECT_EQ(test::attr(mode.child(0), "style"),
            "height: 1rem; align-content: center; font-size: 0.8rem; font-weight: bold; margin-right: 3px;");
  EXPECT_EQ(test::attr(mode.child(1), "path"), product->operation_mode.getPath());
  EXPECT_NE(test::attr(mode.child(1), "class").find("bp5-small"), std::string::npos);
}

}  // namespace
