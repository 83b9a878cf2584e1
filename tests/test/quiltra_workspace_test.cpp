// The demonstration workspace of the browser's window model, built through
// the node factory as a configuration builds it: its eight windows and
// their IOs, the body each window renders, and the line each window logs
// when it has started.
#include "test/QuiltraWorkspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "formats/HTML.h"
#include "std/logging.h"
#include "support/BareRoot.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/FactoryNode.h"
#include "support/HtmlElements.h"
#include "support/StopAndDestroy.h"

namespace {

// The order matters as well as the names: the tests compare it with the windows' index order and
// with the order of their log lines. The unusual spelling of the fifth name is part of the
// expected paths.
const char* const kWindows[] = {"logo_window",        "display_panel",   "acquisition_window", "signal_window",
                                "dose_conrol_window", "position_window", "sensor_window",      "functional_window"};

// The workspace is made through the factory and kept by the base fixture; the helpers hand out a
// typed reference to it, which is valid until that node is destroyed.
struct QuiltraWorkspaceTest : test::FactoryNode {
  test::DeviceRoot device;

  // The factory name is fixed, while the argument sets the node's own name and with it the first
  // part of every path. The node is not started yet, so a test can still connect to its events.
  QuiltraWorkspace& make(const char* name = "quiltra_workspace") {
    return factoryMade<QuiltraWorkspace>("quiltra_workspace", test::named(root.get(), name));
  }
  // For the tests that need a running workspace and have nothing to attach before init().
  QuiltraWorkspace& started(const char* name = "quiltra_workspace") {
    QuiltraWorkspace& made = make(name);
    made.init();
    return made;
  }
};

// Numbered IOs of a window: names, labels, hidden, in construction order.
template <typename Array>
void expect_numbered(const Array& ios, const std::string& window_path, const char* name, const char* label) {
  // Names and labels count from 1 while the array counts from 0: the first button is "button_1"
  // with the label "Button 1".
  for (std::size_t i = 0; i < ios.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    SCOPED_TRACE(window_path + " " + name + number);
    EXPECT_EQ(ios[i].getPath(), window_path + "/" + name + number);
    EXPECT_EQ(ios[i].label.get(), label + number);
    EXPECT_TRUE(ios[i].hidden.get());
    if (i > 0) {
      // The index must grow strictly from one IO to the next, so declaring or building them in
      // another order fails here.
      EXPECT_LT(ios[i - 1].getIndex(), ios[i].getIndex());
    }
  }
}

TEST(QuiltraWorkspaceRegistration, UnderItsElementAndItsClassName) {
  // The element name is the one used in a configuration; the class name must lead to a registered
  // entry too.
  EXPECT_TRUE(NodeFactory::has("quiltra_workspace"));
  EXPECT_TRUE(NodeFactory::has("QuiltraWorkspace"));
}

TEST_F(QuiltraWorkspaceTest, EightWindowsInOrderEachWithItsIOs) {
  QuiltraWorkspace& workspace = started();
  std::vector<std::string> names;
  // The list is taken by index and holds just the children that are windows, so the comparison
  // checks their number, names and order at once.
  for (const WorkWindow* window : workspace.childrenByIndex<WorkWindow>()) names.push_back(window->getName());
  EXPECT_EQ(names, std::vector<std::string>(std::begin(kWindows), std::end(kWindows)));
  for (const char* name : kWindows) {
    const Vertex* found = workspace.findPath(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->getPath(), std::string("/quiltra_workspace/") + name);
  }
  // The fifth window is spelt as it is, and only so.
  EXPECT_EQ(workspace.findPath("dose_conrol_window"), &workspace.dose_conrol_window);
  // The null results would mean little alone. The last lookup takes the same path with the name as
  // it is spelt and finds the value, so the spelling is what makes the other one fail.
  EXPECT_EQ(workspace.findPath("dose_control_window"), nullptr);
  EXPECT_EQ(root->findPath("/quiltra_workspace/dose_control_window/signal_1/value"), nullptr);
  EXPECT_NE(root->findPath("/quiltra_workspace/dose_conrol_window/signal_1/value"), nullptr);

  expect_numbered(workspace.logo_window.buttons, "/quiltra_workspace/logo_window", "button_", "Button ");
  expect_numbered(workspace.display_panel.buttons, "/quiltra_workspace/display_panel", "button_", "Button ");
  expect_numbered(workspace.acquisition_window.buttons, "/quiltra_workspace/acquisition_window", "button_", "Button ");
  expect_numbered(workspace.signal_window.signals, "/quiltra_workspace/signal_window", "signal_", "Signal ");
  expect_numbered(workspace.dose_conrol_window.buttons, "/quiltra_workspace/dose_conrol_window", "button_", "Button ");
  expect_numbered(workspace.dose_conrol_window.signals, "/quiltra_workspace/dose_conrol_window", "signal_", "Signal ");
  // Buttons and signals are numbered separately, so the helper cannot compare them with each
  // other. The third and last button has to come before the first signal.
  EXPECT_LT(workspace.dose_conrol_window.buttons[2].getIndex(), workspace.dose_conrol_window.signals[0].getIndex());
  expect_numbered(workspace.sensor_window.signals, "/quiltra_workspace/sensor_window", "signal_", "Signal ");
  expect_numbered(workspace.functional_window.buttons, "/quiltra_workspace/functional_window", "button_", "Button ");
}

TEST_F(QuiltraWorkspaceTest, TheBeamImageIsTwentyByTwentyFromZeroToAMicroAndCannotBeWritten) {
  QuiltraWorkspace& workspace = started();
  const ImageIO& image = workspace.position_window.beam_image;
  EXPECT_EQ(image.getPath(), "/quiltra_workspace/position_window/beam_image");
  EXPECT_EQ(image.detail.get(), "The raw un-averaged image beam position");
  EXPECT_EQ(image.width.value.get(), 20);
  EXPECT_EQ(image.height.value.get(), 20);
  // A minimum of 0.0 could also be what an unset value reads as, so the test first makes sure that
  // it was really set.
  EXPECT_FALSE(image.z_domain_min.value.isUnset());
  EXPECT_EQ(image.z_domain_min.value.get(), 0.0);
  EXPECT_DOUBLE_EQ(image.z_domain_max.value.get(), 0.000001);
  EXPECT_TRUE(image.readonly.get());
  // The flag and its effect are checked separately: readonly is the attribute, isWritable() the
  // answer a writer gets.
  EXPECT_FALSE(image.isWritable());
  EXPECT_FALSE(image.hidden.get());
  EXPECT_TRUE(image.label.isUnset());
}

TEST_F(QuiltraWorkspaceTest, EachWindowLogsItsPathOnceBeforeTheWorkspaceHasStarted) {
  QuiltraWorkspace& workspace = make();
  test::CapturedOutput output;
  // The handler must be connected before init(), which raises the event. It logs to the same
  // captured output, so the event gets a place among the windows' own lines.
  workspace.get(EVENT_NODE_INITIALIZED).connect([] { LOG("workspace started"); });
  workspace.init();
  const std::vector<std::string> messages = output.messages();
  std::vector<std::string> expected;
  for (const char* name : kWindows) {
    const std::string line = std::string("WINDOW:/quiltra_workspace/") + name;
    // Exactly one line per window is asked for here; where the lines stand relative to each other
    // is checked at the end.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << line;
    expected.push_back(line);
  }
  // The start passes run the windows in their order, all before the
  // workspace's own initialised event.
  expected.push_back("workspace started");
  EXPECT_TRUE(test::in_order(messages, expected)) << output.text();
}

TEST_F(QuiltraWorkspaceTest, TheHeadingWindowsShowTheirOwnPathSoTheWorkspaceNameChangesThem) {
  // Two names show that the heading is made from the path and is no fixed text: the second round
  // expects "/bench_layout/logo_window".
  for (const char* name : {"quiltra_workspace", "bench_layout"}) {
    QuiltraWorkspace& workspace = started(name);
    for (const WorkWindow* window : {static_cast<const WorkWindow*>(&workspace.logo_window),
                                     static_cast<const WorkWindow*>(&workspace.display_panel)}) {
      SCOPED_TRACE(window->getPath());
      HTML element;
      // These two windows return the new heading, unlike the others in this file, which return the
      // element they were given.
      HTML& heading = window->renderWindowHTML(element);
      ASSERT_EQ(element.childCount(), 1u);
      EXPECT_EQ(&heading, &element.child(0));
      EXPECT_EQ(heading.tag(), "h1");
      EXPECT_EQ(heading.text(), "/" + std::string(name) + "/" + window->getName());
      EXPECT_EQ(heading.childCount(), 0u);
    }
    // Ends the first workspace before the next round makes another one under the same root.
    test::stop_and_destroy(node);
  }
}

TEST_F(QuiltraWorkspaceTest, TheAcquisitionWindowRendersAnEmptyStyledBlockThoughItOwnsFourButtons) {
  QuiltraWorkspace& workspace = started();
  HTML element;
  EXPECT_EQ(&workspace.acquisition_window.renderWindowHTML(element), &element);
  ASSERT_EQ(element.childCount(), 1u);
  const HTML& block = element.child(0);
  EXPECT_EQ(block.tag(), "div");
  EXPECT_EQ(test::attr(block, "style"), "margin: auto 1rem;");
  EXPECT_EQ(block.childCount(), 0u);
  // No path anywhere in the markup means that none of the window's IOs is shown. The last check
  // makes sure that the four buttons do exist, so the block is not empty for want of them.
  EXPECT_TRUE(test::paths_of(element).empty());
  EXPECT_EQ(workspace.acquisition_window.buttons.size(), 4u);
}

// One row "gaps align-center justify-between" per IO in the block, holding
// that IO's element of the tag.
void expect_rows(const HTML& block, const std::vector<std::string>& paths, const char* tag) {
  EXPECT_EQ(test::attr(block, "style"), "margin: auto;");
  // A fatal check, because the loop below indexes the children by the number of paths.
  ASSERT_EQ(block.childCount(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const HTML& row = block.child(i);
    EXPECT_EQ(test::attr(row, "class"), "row gaps align-center justify-between");
    ASSERT_EQ(row.childCount(), 1u);
    EXPECT_EQ(row.child(0).tag(), tag);
    EXPECT_EQ(test::attr(row.child(0), "path"), paths[i]);
  }
}

// Gives the expected paths in array order, which is also the order in which the rows must appear.
template <typename Array>
std::vector<std::string> paths(const Array& ios) {
  std::vector<std::string> out;
  for (const auto& io : ios) out.push_back(io.getPath());
  return out;
}

TEST_F(QuiltraWorkspaceTest, SignalSensorAndFunctionalWindowsHoldOneRowPerIO) {
  QuiltraWorkspace& workspace = started();
  struct Case {
    // The window is held by reference and rendered through its base type, so one loop covers three
    // different window classes.
    const WorkWindow& window;
    std::vector<std::string> paths;
    const char* tag;
  };
  const Case cases[] = {
      {workspace.signal_window, paths(workspace.signal_window.signals), "x-input"},
      {workspace.sensor_window, paths(workspace.sensor_window.signals), "x-input"},
      {workspace.functional_window, paths(workspace.functional_window.buttons), "x-button"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window.getPath());
    HTML element;
    EXPECT_EQ(&c.window.renderWindowHTML(element), &element);
    ASSERT_EQ(element.childCount(), 1u);
    expect_rows(element.child(0), c.paths, c.tag);
  }
  // A signal's input can be typed into.
  HTML element;
  // The chain of children leads from the block to its first row and on to the input in it. The
  // text "false" is expected, so the attribute must be present and not just left out.
  workspace.signal_window.renderWindowHTML(element);
  EXPECT_EQ(test::attr(element.child(0).child(0).child(0), "readonly"), "false");
}

TEST_F(QuiltraWorkspaceTest, TheDoseControlWindowHoldsAButtonColumnBesideTheInlineSignals) {
  QuiltraWorkspace& workspace = started();
  // The signals are laid out unlike those of the signal window: they stand in a column of their
  // own beside the buttons and are shown as whole previews, not as bare inputs in rows.
  const QuiltraWorkspace::DoseControlWindow& window = workspace.dose_conrol_window;
  HTML element;
  EXPECT_EQ(&window.renderWindowHTML(element), &element);
  ASSERT_EQ(element.childCount(), 1u);
  const HTML& block = element.child(0);
  EXPECT_EQ(test::attr(block, "style"), "margin: auto;");
  ASSERT_EQ(block.childCount(), 1u);
  const HTML& row = block.child(0);
  EXPECT_EQ(test::attr(row, "class"), "row gaps align-center justify-between");
  EXPECT_EQ(test::attr(row, "style"), "gap:3rem;");
  ASSERT_EQ(row.childCount(), 2u);

  const HTML& buttons = row.child(0);
  EXPECT_EQ(test::attr(buttons, "class"), "column gaps");
  ASSERT_EQ(buttons.childCount(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const HTML& button_row = buttons.child(i);
    EXPECT_EQ(test::attr(button_row, "class"), "row gaps align-center justify-between");
    ASSERT_EQ(button_row.childCount(), 1u);
    EXPECT_EQ(button_row.child(0).tag(), "x-button");
    EXPECT_EQ(test::attr(button_row.child(0), "path"), window.buttons[i].getPath());
  }

  const HTML& signals = row.child(1);
  // The comparison is exact, so the blank at the end of the class belongs to the expected markup.
  EXPECT_EQ(test::attr(signals, "class"), "column ");
  ASSERT_EQ(signals.childCount(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Each signal's preview (its labelled group), marked inline.
    HTML expected;
    // The expected group is rendered from the signal itself, so a change to the general preview
    // does not break this test; a lost "bp5-inline" or a changed order does. The path check adds
    // that each group holds one signal and no other.
    window.signals[i].renderPreviewHTML(expected).addClass("bp5-inline");
    EXPECT_EQ(test::written(signals.child(i)), test::written(expected.child(0)));
    EXPECT_NE(test::attr(signals.child(i), "class").find("bp5-inline"), std::string::npos);
    EXPECT_EQ(test::paths_of(signals.child(i)), std::vector<std::string>{window.signals[i].getPath()});
  }
}

TEST_F(QuiltraWorkspaceTest, ThePositionWindowHoldsTheImagePlotInABoundedRow) {
  QuiltraWorkspace& workspace = started();
  HTML element;
  EXPECT_EQ(&workspace.position_window.renderWindowHTML(element), &element);
  ASSERT_EQ(element.childCount(), 1u);
  const HTML& block = element.child(0);
  EXPECT_EQ(block.tag(), "div");
  // A null pointer means that the attribute is absent, which is not the same as an empty style.
  // The size limits sit on the row inside.
  EXPECT_EQ(block.attribute("style"), nullptr);
  ASSERT_EQ(block.childCount(), 1u);
  const HTML& row = block.child(0);
  EXPECT_EQ(test::attr(row, "class"), "row grow-1");
  EXPECT_EQ(test::attr(row, "style"), "max-height: 300px; max-width: 300px; margin: auto;");
  ASSERT_EQ(row.childCount(), 1u);
  const HTML& figure = row.child(0);
  EXPECT_EQ(figure.tag(), "figure");
  EXPECT_EQ(test::attr(figure, "visualization-mode"), "heatmap");
  // The limits are turned back into numbers before they are compared, so the way they are written,
  // such as 1e-06 or 0.000001, does not matter.
  EXPECT_EQ(std::stod(test::attr(figure, "z-axis-domain-min")), 0.0);
  EXPECT_DOUBLE_EQ(std::stod(test::attr(figure, "z-axis-domain-max")), 0.000001);
  // The source is looked for at any depth in the figure. There must be just one, and its width and
  // height have to agree with the 20 by 20 image of the window.
  const std::vector<const HTML*> sources = test::all(figure, "x-data-source");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(test::attr(*sources[0], "path"), "/quiltra_workspace/position_window/beam_image");
  EXPECT_EQ(test::attr(*sources[0], "data-width"), "20");
  EXPECT_EQ(test::attr(*sources[0], "data-height"), "20");
}

}  // namespace
