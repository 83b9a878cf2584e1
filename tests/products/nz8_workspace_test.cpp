// The NZ8's workspace node under the program's root: its children in their
// order with their settings, the two default layouts as the workspace files
// hold them (an existing file winning), the bodies of the quadrant-detector
// and calibration windows with the calibration file's name, and a workspace
// node built under a parent that is no electrometer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ProductUnderRoot.h"
#include "formats/HTML.h"
#include "products/NZ8.h"
#include "std/filesystem.h"
#include "support/HtmlElements.h"
#include "support/StopAndDestroy.h"
#include "web/WorkspaceManager.h"

namespace {

// Paths as the program names them. device.path() turns them into the place on the test's own
// device tree, and each workspace's url holds the same text.
const char* const kNz8QuadrantFile = "/root/config/workspaces/quadrant_detector_workspace.json";
const char* const kNz8ProcessFile = "/root/config/workspaces/process_control_workspace.json";

// The fixture keeps the product under a root on a device directory of its own. The constructor
// does not start it, so a test can still put files in place; startCountingPeriodChanges() brings
// it up, and the layout files are written on the way.
struct Nz8WorkspaceTest : test::ProductUnderRoot<NZ8> {
  Nz8WorkspaceTest() : ProductUnderRoot("nz8", {"nz8_pru0", "zek5_pru1"}) {}

  NZ8Workspace& node() { return product->workspace; }
  // Parses the file afresh at each call and returns a copy of its "nodes" part, so the result
  // outlives the parsed document. Text that is not JSON throws and fails the test.
  nlohmann::json layout(const char* file) { return nlohmann::json::parse(device.read(file))["nodes"]; }
};

// The fallbacks "" and 0.0 turn a missing key into a failed expectation that prints the node,
// where a plain lookup would not say what was there.
void nz8_expect_split(const nlohmann::json& node, const char* direction, double scale) {
  EXPECT_EQ(node.value("direction", ""), direction) << node.dump();
  EXPECT_DOUBLE_EQ(node.value("scale", 0.0), scale) << node.dump();
}

// The expected url, title and icon are read from the window itself, so a relabelled window does
// not need a change here. A leaf may not be a split as well, hence no "first" or "second".
void nz8_expect_leaf(const nlohmann::json& node, const WorkWindow& window) {
  EXPECT_EQ(node.value("url", ""), window.getURLPath()) << node.dump();
  EXPECT_EQ(node.value("title", ""), window.getLabel()) << node.dump();
  EXPECT_EQ(node.value("icon", ""), window.icon.get()) << node.dump();
  EXPECT_FALSE(node.contains("first") || node.contains("second")) << node.dump();
}

// The window urls of a layout, first to last.
void nz8_leaves(const nlohmann::json& node, std::vector<std::string>& out) {
  // Goes depth first, "first" before "second", and appends to out without clearing it, so the
  // caller passes an empty vector. For the process-control layout this gives chart, table,
  // configuration, dose controller.
  if (node.contains("url")) out.push_back(node["url"].get<std::string>());
  for (const char* side : {"first", "second"})
    if (node.contains(side)) nz8_leaves(node[side], out);
}

TEST_F(Nz8WorkspaceTest, TheChildrenInTheirOrderWithTheirSettings) {
  startCountingPeriodChanges();
  NZ8Workspace& w = node();
  EXPECT_EQ(w.getPath(), "/nz8/workspace");
  EXPECT_EQ(w.getLabel(), "Workspace");
  EXPECT_TRUE(w.hidden.get());
  EXPECT_EQ(w.product(), product.get());

  // Names are gathered in index order, so the comparison below catches a child that was moved as
  // well as one added or missing.
  std::vector<std::string> names;
  // After the component's own "state".
  for (const Node* child : w.childrenByIndex<Node>())
    if (std::string(child->getName()) != "state") names.push_back(child->getName());
  EXPECT_EQ(names, (std::vector<std::string>{"figure_tooltip", "quadrant_detector_window", "calibration_window",
                                             "quadrant_detector_workspace", "process_control_workspace"}));
  EXPECT_FALSE(w.figure_tooltip.x_axis_lines_disabled.value.get());

  struct Window {
    const NZ8Workspace::NZ8WorkWindow* window;
    const char* label;
    const char* icon;
  } windows[] = {{&w.quadrant_detector_window, "Quadrant Detector", "grid-view"},
                 {&w.calibration_window, "Device Calibration", "clean"}};
  // The root's manager keeps its own list of windows. Looking for the same addresses there shows
  // that the windows registered themselves and were not merely built.
  const std::vector<WorkWindow*> registered = root->workspace.windows();
  for (const Window& e : windows) {
    SCOPED_TRACE(e.label);
    EXPECT_EQ(e.window->getLabel(), e.label);
    EXPECT_EQ(e.window->icon.get(), e.icon);
    EXPECT_EQ(e.window->workspace(), &w);
    EXPECT_EQ(e.window->product(), product.get());
    EXPECT_NE(std::find(registered.begin(), registered.end(), e.window), registered.end()) << "a window the browser can place";
  }

  struct Space {
    const Workspace* workspace;
    const char* label;
    const char* icon;
    const char* file;
  } spaces[] = {{&w.quadrant_detector_workspace, "Quadrant Detector", "grid-view", kNz8QuadrantFile},
                {&w.process_control_workspace, "Process Control", "code-block", kNz8ProcessFile}};
  const std::vector<Workspace*> bar = root->workspace.workspaces();
  for (const Space& e : spaces) {
    SCOPED_TRACE(e.label);
    EXPECT_EQ(e.workspace->getLabel(), e.label);
    EXPECT_EQ(e.workspace->icon.get(), e.icon);
    // The url is the file the layout is read from and written to, which is why the layout tests
    // can open these same paths.
    EXPECT_EQ(e.workspace->url.value.get(), e.file);
    EXPECT_TRUE(e.workspace->enabled.value.get());
    EXPECT_NE(std::find(bar.begin(), bar.end(), e.workspace), bar.end()) << "on the top bar";
  }
}

TEST_F(Nz8WorkspaceTest, TheDefaultLayoutsInTheWorkspaceFiles) {
  // A file already in place would win over the default, so its absence is made sure of before the
  // start.
  ASSERT_FALSE(filesystem::exists(device.path(kNz8QuadrantFile)));
  startCountingPeriodChanges();
  NZ8& p = *product;

  // The quadrant-detector workspace opens with the three windows of its default.
  const nlohmann::json quadrant = layout(kNz8QuadrantFile);
  // One window on the first side and two stacked on the second: row 75 of the input plot against a
  // column 50 of configuration and quadrant detector.
  nz8_expect_split(quadrant, "row", 75);
  nz8_expect_leaf(quadrant["first"], p.analog_input_plot_window);
  nz8_expect_split(quadrant["second"], "column", 50);
  nz8_expect_leaf(quadrant["second"]["first"], p.configuration_window);
  nz8_expect_leaf(quadrant["second"]["second"], node().quadrant_detector_window);
  std::vector<std::string> in_quadrant;
  nz8_leaves(quadrant, in_quadrant);
  // The checks above look at known places. The count shows that no further window hangs anywhere
  // in the tree.
  EXPECT_EQ(in_quadrant.size(), 3u);

  const nlohmann::json process = layout(kNz8ProcessFile);
  // Two columns side by side: the chart over the table in the first, the configuration over the
  // dose controller's window in the second.
  nz8_expect_split(process, "row", 75);
  nz8_expect_split(process["first"], "column", 50);
  nz8_expect_leaf(process["first"]["first"], p.table_line_chart_window);
  nz8_expect_leaf(process["first"]["second"], p.table_window);
  nz8_expect_split(process["second"], "column", 50);
  nz8_expect_leaf(process["second"]["first"], p.configuration_window);
  nz8_expect_leaf(process["second"]["second"], p.dose_controller.window);
  std::vector<std::string> in_process;
  nz8_leaves(process, in_process);
  // An assertion, because back() on an empty vector is undefined.
  ASSERT_EQ(in_process.size(), 4u);
  EXPECT_EQ(in_process.back(), "/io/nz8/dose_controller/window");
  // The dose controller's window took the controller's label on its start.
  EXPECT_EQ(process["second"]["second"].value("title", ""), p.dose_controller.getLabel());

  // Applied again and written over the files: the same text.
  const std::string quadrant_text = device.read(kNz8QuadrantFile);
  const std::string process_text = device.read(kNz8ProcessFile);
  // Setting the defaults a second time must replace the layout and not add to it. The raw text is
  // compared, so even a change in key order or spacing would show.
  node().setDefaultLayouts();
  node().quadrant_detector_workspace.write(true);
  node().process_control_workspace.write(true);
  EXPECT_EQ(device.read(kNz8QuadrantFile), quadrant_text);
  EXPECT_EQ(device.read(kNz8ProcessFile), process_text);
}

TEST_F(Nz8WorkspaceTest, AnExistingWorkspaceFileWins) {
  // A single window titled "Mine", unlike the default's three, so an overwritten file cannot pass
  // for this one. It has to be written before the start, when the choice between file and default
  // is made.
  const std::string own = R"({"nodes":{"url":"/io/nz8/table_window","title":"Mine","icon":"th","hidden":false}})";
  device.write(kNz8QuadrantFile, own);
  startCountingPeriodChanges();
  EXPECT_EQ(device.read(kNz8QuadrantFile), own);
  // The process-control workspace, missing, gets its default.
  EXPECT_EQ(layout(kNz8ProcessFile).value("direction", ""), "row");
}

TEST_F(Nz8WorkspaceTest, TheQuadrantDetectorWindow) {
  startCountingPeriodChanges();
  const QuadrantDetector& detector = product->quadrant_detector;
  HTML body("div");
  node().quadrant_detector_window.renderWindowHTML(body);
  // The window puts one column into the body, and the rest of the checks work inside that.
  ASSERT_EQ(body.childCount(), 1u);
  const HTML& column = body.child(0);
  EXPECT_EQ(test::attr(column, "class"), "column grow-1 scroll");
  // The image, the rule and at least one element of the detector's content; the indices used below
  // depend on it.
  ASSERT_GE(column.childCount(), 3u);

  const HTML& image = column.child(0);
  EXPECT_EQ(image.tag(), "figure");
  EXPECT_NE(test::attr(image, "class").find("bp5-inline compact"), std::string::npos) << test::attr(image, "class");
  EXPECT_EQ(test::attr(image, "visualization-mode"), "heatmap");
  const std::vector<std::string> plotted = test::paths_of(image);
  ASSERT_FALSE(plotted.empty());
  EXPECT_EQ(plotted.front(), detector.beam_image.getPath());
  EXPECT_EQ(column.child(1).tag(), "hr");

  // Then the detector's content: the sigma, the nominal positions and the distance.
  HTML content("div");
  // The detector renders its content a second time into a container of its own, which serves as
  // the expected text. The window has to show the same, whatever the detector puts there.
  detector.renderContentHTML(content);
  std::string expected, shown;
  for (std::size_t i = 0; i < content.childCount(); ++i) expected += test::written(content.child(i));
  // Starts at 2 to pass over the figure and the rule, which are the window's own.
  for (std::size_t i = 2; i < column.childCount(); ++i) shown += test::written(column.child(i));
  EXPECT_EQ(shown, expected);
  std::vector<std::string> order;
  // Keeps the first appearance of each of the four paths and skips the others. A node may be named
  // several times in the markup, and without the search in order its repeats would spoil the
  // comparison.
  for (const std::string& path : test::paths_of(column))
    for (const Node* io : {static_cast<const Node*>(&detector.beam_sigma), static_cast<const Node*>(&detector.nominal_position_x),
                           static_cast<const Node*>(&detector.nominal_position_y),
                           static_cast<const Node*>(&detector.distance_from_nominal)})
      if (path == io->getPath() && std::find(order.begin(), order.end(), path) == order.end()) order.push_back(path);
  EXPECT_EQ(order, (std::vector<std::string>{"/nz8/quadrant_detector/beam_sigma", "/nz8/quadrant_detector/nominal_position_x",
                                             "/nz8/quadrant_detector/nominal_position_y",
                                             "/nz8/quadrant_detector/distance_from_nominal"}));
}

TEST_F(Nz8WorkspaceTest, TheCalibrationWindowAndTheFileNameOfItsLink) {
  startCountingPeriodChanges();
  struct Case {
    const char* serial;
    const char* name;
    const char* attribute;  // as written
  };
  // The name is the serial followed by "-nz8-calibration.json", so an empty serial leaves the
  // leading dash. The last row has a quote and an angle bracket: the attribute keeps them as they
  // are, and the written markup has to escape them, or the quote would end the attribute early.
  const Case cases[] = {{"NZ8-1042", "NZ8-1042-nz8-calibration.json", "download=\"NZ8-1042-nz8-calibration.json\""},
                        {"", "-nz8-calibration.json", "download=\"-nz8-calibration.json\""},
                        {"A\"<B", "A\"<B-nz8-calibration.json", "download=\"A&quot;&lt;B-nz8-calibration.json\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    // The serial changes while the product runs and the window is rendered anew for each case, so
    // the name has to be built at rendering time.
    root->admin.serial.value.set(c.serial);
    HTML body("div");
    node().calibration_window.renderWindowHTML(body);
    ASSERT_EQ(body.childCount(), 2u);

    const HTML& top = body.child(0);
    EXPECT_EQ(test::attr(top, "class"), "row gaps grow-1 align-start");
    ASSERT_EQ(top.childCount(), 1u);
    const HTML& fieldset = top.child(0);
    EXPECT_EQ(fieldset.tag(), "fieldset");
    // The legend, the range's preview and at least one element of the calibration's content, in
    // that order.
    ASSERT_GE(fieldset.childCount(), 3u);
    EXPECT_EQ(fieldset.child(0).tag(), "legend");
    EXPECT_EQ(fieldset.child(0).text(), "Device Calibration");
    // The range's preview, then the calibration's own content.
    HTML range("div");
    // As with the quadrant detector, the parts are rendered separately and compared as text, so
    // this test need not know their markup.
    product->range.renderPreviewHTML(range);
    ASSERT_EQ(range.childCount(), 1u);
    EXPECT_EQ(test::written(fieldset.child(1)), test::written(range.child(0)));
    HTML calibration("div");
    product->calibration.renderContentHTML(calibration);
    std::string expected, shown;
    for (std::size_t i = 0; i < calibration.childCount(); ++i) expected += test::written(calibration.child(i));
    for (std::size_t i = 2; i < fieldset.childCount(); ++i) shown += test::written(fieldset.child(i));
    EXPECT_EQ(shown, expected);

    const HTML& bottom = body.child(1);
    EXPECT_EQ(test::attr(bottom, "class"), "row gaps align-center justify-between");
    ASSERT_EQ(bottom.childCount(), 1u);
    const HTML& link = bottom.child(0);
    EXPECT_EQ(link.tag(), "a");
    EXPECT_EQ(test::attr(link, "class"), "bp5-button bp5-minimal bp5-intent-primary margin-x-auto");
    EXPECT_EQ(test::attr(link, "href"), "/root/config/calibration.json");
    // Here the raw value is compared; the last check of the loop looks at the same attribute in
    // its escaped form.
    EXPECT_EQ(test::attr(link, "download"), c.name);
    EXPECT_EQ(link.text(), "Download Calibration File");
    EXPECT_NE(test::written(link).find(c.attribute), std::string::npos) << test::written(link);
  }
}

TEST_F(Nz8WorkspaceTest, UnderAParentThatIsNoElectrometerNothingNamesAProduct) {
  // Beside a real product, so that its windows would be there to name.
  startCountingPeriodChanges();
  std::unique_ptr<NZ8Workspace> loose =
      std::make_unique<NZ8Workspace>(VTree(root.get()).set("name", "loose_workspace").set("hidden", "true"));
  // The parent is the root and no NZ8, so product() gives null. The windows get their product
  // through the workspace and answer null as well.
  EXPECT_EQ(loose->product(), nullptr);
  EXPECT_EQ(loose->quadrant_detector_window.workspace(), loose.get());
  EXPECT_EQ(loose->quadrant_detector_window.product(), nullptr);
  EXPECT_EQ(loose->calibration_window.product(), nullptr);
  // Its workspace files are the product's: gone, so that a write would show.
  ASSERT_TRUE(filesystem::remove(device.path(kNz8QuadrantFile)));
  // The loose workspace uses the same file paths as the real one. With the files still there,
  // init() would leave them alone and a wrongly written default would go unseen.
  ASSERT_TRUE(filesystem::remove(device.path(kNz8ProcessFile)));
  loose->init();
  EXPECT_FALSE(filesystem::exists(device.path(kNz8QuadrantFile))) << "no default layout";
  EXPECT_FALSE(filesystem::exists(device.path(kNz8ProcessFile))) << "no default layout";
  // The two members are cast to their common base so that the list has a single element type.
  for (const WorkWindow* window : {static_cast<const WorkWindow*>(&loose->quadrant_detector_window),
                                   static_cast<const WorkWindow*>(&loose->calibration_window)}) {
    SCOPED_TRACE(window->getName());
    HTML body("div");
    window->renderWindowHTML(body);
    // Without a product there is nothing to show, so rendering has to leave the body empty and
    // must not reach through the null pointer.
    EXPECT_EQ(body.childCount(), 0u);
  }
  // Taken down here, while the root it hangs under still exists.
  test::stop_and_destroy(loose);
}

}  // namespace
