// The demonstration boards on the simulated AM335x, built through the node
// factory as a configuration builds them: their fixed label and detail, the
// children each adds and where they lie, the pads each writes when built,
// the PWM board's page, the control-point board's start, and the work
// window with the fixed workspace area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "formats/HTML.h"
#include "test/QuiltraWindows.h"
#include "test/TestBME280.h"
#include "test/TestHighVoltage.h"
#include "test/TestInfoMap.h"
#include "test/TestLvglDisplay.h"
#include "test/TestPWM.h"
#include "test/TestXDisplay.h"
#include "support/BareRoot.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"

namespace {

using Pads = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

// The control module's pad registers.
constexpr std::uint64_t kDemoPadsBegin = 0x44E10800;
// Exclusive bound: pads() keeps a write below this address and drops one at it, so 0x44E10990
// counts and 0x44E10A38 does not.
constexpr std::uint64_t kDemoPadsEnd = 0x44E10A38;

// Listed in the order of writing. The vectors are compared element by element, so the same two
// writes the other way round would fail.
const Pads kDemoI2C2Pads = {{0x44E1097C, 0x73}, {0x44E10978, 0x73}};

// Holds one board at a time below a bare root. A test that builds several boards stops and
// destroys each before it makes the next.
struct DemoBoards : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  std::unique_ptr<Root> root;
  std::unique_ptr<Node> board;

  void SetUp() override {
    ClockedTest::SetUp();
    root = test::bare_root();
    ASSERT_NE(root, nullptr);
    // Cleared after the root is built, so that pads() starts out empty for the first board of a
    // test.
    simulated->memory().clearWriteLog();
  }
  void TearDown() override {
    // The board goes before the root, because its configuration has the root as its parent.
    test::stop_and_destroy(board);
    root.reset();
    ClockedTest::TearDown();
  }
  // The board of the element, named after it, below the root.
  template <typename Board>
  Board& make(const char* element, VTree configuration = VTree()) {
    // With the root as parent and the element as name, the board's path becomes "/" and the
    // element, which the path checks below rely on: "/testbme280/i2c2/bme280" for the sensor.
    configuration.setParent(root.get());
    configuration.set("name", element);
    // The new node is built before reset() releases the old one. Without a stop_and_destroy() in
    // between, two boards would exist at once and the old one would go without that helper's stop.
    board.reset(NodeFactory::create(element, configuration));
    // The cast also accepts a class derived from Board, which lets a test ask for a plain AM335X
    // whatever the demonstration type. A null node fails the cast too and ends in the exception
    // below.
    Board* made = dynamic_cast<Board*>(board.get());
    if (!made) throw std::runtime_error(std::string(element) + " made no board of its class");
    return *made;
  }
  // Runs the four passes by hand and in their order. Tests that need no more than the configured
  // values call init0() alone.
  void start() {
    board->init0();
    board->init1();
    board->init2();
    board->init3();
  }
  // The pad writes so far, in order.
  Pads pads() {
    // Filters the log of the whole simulated memory down to the pad range. Writes to other
    // registers, such as those of a peripheral block, would otherwise make the exact comparisons
    // fail.
    Pads out;
    for (const auto& write : simulated->memory().writeLog())
      if (write.physical >= kDemoPadsBegin && write.physical < kDemoPadsEnd) out.emplace_back(write.physical, write.value);
    return out;
  }
};

// One row per board: the two names it is registered under, the texts it must show whatever its
// configuration says, and the exact pad writes expected from its construction.
struct DemoBoardCase {
  const char* element;
  const char* class_name;
  const char* label;
  const char* detail;
  std::function<AM335X&(DemoBoards&, VTree)> make;
  Pads pads;
};

// Hides the concrete board type behind one signature, so that boards of different classes fit in
// one table. The lambda keeps the pointer and not a copy of the text, so the element name must
// outlive it; the string literals used here do.
template <typename Board>
std::function<AM335X&(DemoBoards&, VTree)> demo_maker(const char* element) {
  return [element](DemoBoards& fixture, VTree tree) -> AM335X& {
    return fixture.make<Board>(element, std::move(tree));
  };
}

// The front-panel display's own five lines, muxed to GPIO by the display.
const Pads kDemoDisplayLinePads = {
    {0x44E10814, 0x2F}, {0x44E10810, 0x2F}, {0x44E10804, 0x2F}, {0x44E10800, 0x2F}, {0x44E1087C, 0x2F}};

// The order of rows matters: the test of the failing start takes the PWM board's pads from index
// 1. A row put before it must change that index as well.
std::vector<DemoBoardCase> demo_board_cases() {
  return {
      {"testbme280", "TestBME280", "TestBME280", "TestBME280", demo_maker<TestBME280>("testbme280"), kDemoI2C2Pads},
      {"testpwm", "TestPWM", "TestPWM", "TestPWM", demo_maker<TestPWM>("testpwm"),
       {{0x44E10990, 0x49}, {0x44E10994, 0x49}, {0x44E10848, 0x4E}, {0x44E1084C, 0x4E}, {0x44E108A0, 0x4B},
        {0x44E108A4, 0x4B}}},
      {"highvoltage", "TestHighVoltage", "TestHighVoltage", "Test Hight Voltage",
       demo_maker<TestHighVoltage>("highvoltage"), kDemoI2C2Pads},
      {"infomap", "TestInfoMap", "TestInfoMap", "Test InfoMap", demo_maker<TestInfoMap>("infomap"), {}},
      // The board writes no pad of its own: these are its display's.
      {"testxdisplay", "TestXDisplay", "TestXDisplay", "TestXDisplay show ", demo_maker<TestXDisplay>("testxdisplay"),
       kDemoDisplayLinePads},
      {"lvgldisplay", "TestLvglDisplay", "TestLvglDisplay", "Test Lvgl Display",
       demo_maker<TestLvglDisplay>("lvgldisplay"), {}},
  };
}

// Asks the factory whether the names are known and builds nothing.
TEST(DemoRegistrations, EveryTypeUnderItsElementAndItsClassName) {
  const std::pair<const char*, const char*> registered[] = {
      {"testbme280", "TestBME280"}, {"quiltra_windows", "QuiltraWindows"}, {"testpwm", "TestPWM"},
      {"highvoltage", "TestHighVoltage"}, {"infomap", "TestInfoMap"}, {"testxdisplay", "TestXDisplay"},
      {"lvgldisplay", "TestLvglDisplay"}};
  for (const auto& [element, class_name] : registered) {
    EXPECT_TRUE(NodeFactory::has(element)) << element;
    EXPECT_TRUE(NodeFactory::has(class_name)) << class_name;
  }
}

// Label and detail are configured with other texts and must still come out as the board's own,
// while the icon and a key addressed to a child must take effect.
TEST_F(DemoBoards, TheirOwnLabelAndDetailWinAndEveryOtherKeyReachesTheBase) {
  for (const DemoBoardCase& c : demo_board_cases()) {
    SCOPED_TRACE(c.element);
    AM335X& made = c.make(*this, VTree()
                                     .set("label", "Bench Board")
                                     .set("detail", "Configured detail")
                                     .set("icon", "star")
                                     .set("pwm_1/hidden", "false"));
    made.init0();
    EXPECT_EQ(made.getLabel(), c.label);
    EXPECT_EQ(made.detail.get(), c.detail);
    EXPECT_EQ(made.icon.get(), "star");
    EXPECT_FALSE(made.pwm_1.hidden.get());
    EXPECT_EQ(std::string(made.getName()), c.element);
    // Destroyed here because the second build below reuses the same fixture slot.
    test::stop_and_destroy(board);
    // Made under its class name as well.
    AM335X& by_class = make<AM335X>(c.class_name);
    // This build has no label in its configuration, so the one checked next comes from the board
    // itself.
    by_class.init0();
    EXPECT_EQ(by_class.getLabel(), c.label);
    test::stop_and_destroy(board);
  }
}

TEST_F(DemoBoards, EachWritesItsPadsWhenBuiltAndNoOthers) {
  for (const DemoBoardCase& c : demo_board_cases()) {
    SCOPED_TRACE(c.element);
    // Cleared for every row, so that writes from building or destroying the previous board are not
    // counted for this one.
    simulated->memory().clearWriteLog();
    // No start pass is run, so every pad write found afterwards comes from construction. A row
    // with an empty list demands that there be none.
    c.make(*this, VTree());
    EXPECT_EQ(pads(), c.pads);
    test::stop_and_destroy(board);
  }
}

TEST_F(DemoBoards, PWMPadsAreWrittenEvenWhenTheStartPassesFail) {
  simulated->memory().setStrict(true);
  test::CapturedOutput output;
  // Its first module's registers where no block is: the mapping fails.
  TestPWM& pwm = make<TestPWM>("testpwm", VTree().set("pwm_0/register_offset/value", std::to_string(0x12345000)));
  start();
  EXPECT_FALSE(pwm.pwm_0.isMapped());
  EXPECT_TRUE(pwm.pwm_1.isMapped());
  EXPECT_TRUE(output.contains("mmap_device_io(")) << output.text();
  // Row 1 is the PWM board. Its six writes must be there in order, and the start passes must have
  // added no further pad write.
  EXPECT_EQ(pads(), demo_board_cases()[1].pads);
}

TEST_F(DemoBoards, TheSensorLiesUnderTheBusAndTheLinesUnderTheManager) {
  TestBME280& sensor_board = make<TestBME280>("testbme280");
  sensor_board.init0();
  EXPECT_EQ(sensor_board.bme280.getPath(), "/testbme280/i2c2/bme280");
  EXPECT_EQ(sensor_board.bme280.getLabel(), "BME280");
  EXPECT_EQ(sensor_board.bme280.address.value.get(), 0x76);
  test::stop_and_destroy(board);

  // A line: its path, pad register, GPIO number and level from the start.
  const auto expect_line = [](const GPIO& line, const std::string& path, int pad, int index) {
    EXPECT_EQ(line.getPath(), path);
    EXPECT_EQ(line.offset.value.get(), pad) << path;
    EXPECT_EQ(line.index.value.get(), index) << path;
    EXPECT_TRUE(line.value.get()) << path;
  };

  TestHighVoltage& hv_board = make<TestHighVoltage>("highvoltage");
  hv_board.init0();
  expect_line(hv_board.board_power, "/highvoltage/gpio/board_power", 0x44E10890, 66);
  EXPECT_EQ(hv_board.hv.getPath(), "/highvoltage/hv");
  EXPECT_EQ(hv_board.hv.getLabel(), "High Voltage");
  // The supply's converter sits on the board's bus.
  EXPECT_EQ(hv_board.hv._das.bus(), &hv_board.i2c2);
  test::stop_and_destroy(board);

  TestInfoMap& map_board = make<TestInfoMap>("infomap");
  map_board.init0();
  expect_line(map_board.board_power, "/infomap/gpio/board_power", 0x44E10890, 66);
  EXPECT_EQ(map_board.control_point_table.getPath(), "/infomap/control_point_table");
  EXPECT_EQ(map_board.control_point_table.getLabel(), "Control Point Table");
  EXPECT_EQ(map_board.control_point_table.detail.get(), "Table Treatment");
  EXPECT_EQ(map_board.control_point_table.icon.get(), "update");
  test::stop_and_destroy(board);

  TestXDisplay& display_board = make<TestXDisplay>("testxdisplay");
  display_board.init0();
  expect_line(display_board.board_power, "/testxdisplay/gpio/board_power", 0x44E10890, 66);
  EXPECT_EQ(display_board.xdisplay.getPath(), "/testxdisplay/xdisplay");
  EXPECT_EQ(display_board.xdisplay.getLabel(), "Display testing");
  test::stop_and_destroy(board);

  TestLvglDisplay& lvgl_board = make<TestLvglDisplay>("lvgldisplay");
  lvgl_board.init0();
  EXPECT_EQ(lvgl_board.lvgl_opengles.getPath(), "/lvgldisplay/lvgl_opengles");
  // Its touch controller is on the board's bus.
  EXPECT_EQ(lvgl_board.lvgl_opengles.touch.getPath(), "/lvgldisplay/i2c2/touch");
  expect_line(lvgl_board.power_enable, "/lvgldisplay/gpio/power_enable", 0x44E10898, 68);
  expect_line(lvgl_board.display_enable, "/lvgldisplay/gpio/display_enable", 0x44E1088C, 65);
}

// A key is a path from the board along the node tree, not along the C++ members. The sensor is a
// member of the board, yet its label is reached only through the bus.
TEST_F(DemoBoards, ChildPathKeysReachTheChildrenAtTheFirstPass) {
  struct Case {
    const char* key;
    const char* shown;  // the sensor's label afterwards
    bool found;
  } cases[] = {
      {"i2c2/bme280/label", "Indoor Air", true},
      // The sensor lies under the bus, not under the board.
      {"bme280/label", "BME280", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TestBME280& made = make<TestBME280>("testbme280", VTree().set(c.key, "Indoor Air"));
    std::vector<std::string> messages;
    {
      // The inner scope limits the capture to the start passes. The messages are copied out
      // because the capture ends with the scope.
      test::CapturedOutput output;
      start();
      messages = output.messages();
    }
    EXPECT_EQ(made.bme280.getLabel(), c.shown);
    // A key that finds no field is reported but does not keep the board from completing its start.
    EXPECT_TRUE(made.isInitialized());
    const std::string missing = "Error: Field not found '" + std::string(c.key) + "' on /testbme280";
    // The message must appear exactly once for the wrong path and not at all for the right one, so
    // a repeated report fails as well.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), missing), c.found ? 0 : 1) << testing::PrintToString(messages);
    test::stop_and_destroy(board);
  }
}

TEST_F(DemoBoards, TheControlPointBoardRunsTheStandardLastPass) {
  TestInfoMap& made = make<TestInfoMap>("infomap");
  int board_events = 0, power_events = 0, table_events = 0;
  // The handlers are connected between building and starting, so an event emitted during the
  // passes is counted. The exact count of 1 also catches a node that announces itself twice.
  made.get(EVENT_NODE_INITIALIZED).connect([&] { ++board_events; });
  made.board_power.get(EVENT_NODE_INITIALIZED).connect([&] { ++power_events; });
  made.control_point_table.get(EVENT_NODE_INITIALIZED).connect([&] { ++table_events; });
  start();
  EXPECT_TRUE(made.isInitialized());
  EXPECT_TRUE(made.board_power.isInitialized());
  EXPECT_TRUE(made.control_point_table.isInitialized());
  EXPECT_TRUE(made.control_point_table.table.isInitialized());
  EXPECT_EQ(board_events, 1);
  EXPECT_EQ(power_events, 1);
  EXPECT_EQ(table_events, 1);
}

TEST_F(DemoBoards, ThePWMPageShowsTheThreeModulesInSections) {
  TestPWM& pwm = make<TestPWM>("testpwm");
  start();
  HTML page;
  // Comparing addresses shows that the call returns the very element it was given and not a copy.
  EXPECT_EQ(&pwm.renderContentHTML(page), &page);
  ASSERT_EQ(page.childCount(), 1u);
  const HTML& column = page.child(0);
  EXPECT_EQ(test::attr(column, "class"), "column gaps scroll");
  EXPECT_EQ(test::attr(column, "style"), "width: 100%; height: 100%;");
  ASSERT_EQ(column.childCount(), 1u);
  const HTML& modules = column.child(0);
  EXPECT_EQ(test::attr(modules, "class"), "column gaps");
  ASSERT_EQ(modules.childCount(), 3u);
  const char* labels[] = {"PWM0", "PWM1", "PWM2"};
  const PWMModule* shown[] = {&pwm.pwm_0, &pwm.pwm_1, &pwm.pwm_2};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(labels[i]);
    const HTML& section = modules.child(i);
    EXPECT_EQ(section.tag(), "details");
    ASSERT_GE(section.childCount(), 2u);
    const HTML& summary = section.child(0);
    EXPECT_EQ(summary.tag(), "summary");
    EXPECT_NE(test::written(summary).find("bp5-icon-clean"), std::string::npos);
    ASSERT_EQ(test::all(summary, "label").size(), 1u);
    EXPECT_EQ(test::all(summary, "label")[0]->text(), labels[i]);
    // What follows the summary is the module's own content, and only its.
    HTML expected("details");
    // The module is rendered a second time into an empty element as the reference. The section
    // must equal it with the summary put in front, hence the one extra child and the index k + 1.
    shown[i]->renderContentHTML(expected);
    ASSERT_EQ(section.childCount(), expected.childCount() + 1);
    for (std::size_t k = 0; k < expected.childCount(); ++k)
      EXPECT_EQ(test::written(section.child(k + 1)), test::written(expected.child(k)));
    // The closing slash makes the prefix end at a whole path segment, so a longer name beginning
    // with the same letters would not match.
    const std::string module_path = std::string(shown[i]->getPath()) + "/";
    bool names_its_module = false;
    for (const std::string& path : test::paths_of(section)) {
      // rfind() with position 0 looks only at the beginning of the text, which makes it a prefix
      // test: 0 means the path lies below the module.
      names_its_module |= path.rfind(module_path, 0) == 0;
      for (const PWMModule* other : shown) {
        if (other == shown[i]) continue;
        EXPECT_NE(path.rfind(std::string(other->getPath()) + "/", 0), 0u) << path;
      }
    }
    // Without this flag a section that holds no paths would pass the loop above unchecked.
    EXPECT_TRUE(names_its_module);
  }
}

TEST_F(DemoBoards, TheWindowShowsTheSameWorkspaceAreaWhateverItsConfiguration) {
  const VTree configurations[] = {
      test::named(root.get(), "plain"),
      test::named(root.get(), "configured").set("label", "Layout").set("hidden", "true").set("icon", "grid"),
  };
  // Empty until the first rendering fills it. The other three, from two configurations with two
  // requests each, are compared with that text.
  std::string first;
  for (const VTree& configuration : configurations) {
    std::unique_ptr<Node> made(NodeFactory::create("quiltra_windows", configuration));
    auto* window = dynamic_cast<QuiltraWindows*>(made.get());
    ASSERT_NE(window, nullptr);
    made->init();
    // The second request uses a fresh element on the same node, so content that changed or piled
    // up between requests would show.
    for (int request = 0; request < 2; ++request) {
      HTML element;
      EXPECT_EQ(&window->renderContentHTML(element), &element);
      ASSERT_EQ(element.childCount(), 1u);
      EXPECT_EQ(element.child(0).tag(), "workspace");
      EXPECT_EQ(element.child(0).attributes(),
                (HTML::Attributes{{"style", "height: 1000px; width: 1000px"}}));
      EXPECT_EQ(element.child(0).childCount(), 0u);
      const std::string text = test::written(element);
      if (first.empty()) first = text;
      EXPECT_EQ(text, first);
    }
    // Stopped before the pointer destroys it at the end of the round. This node is held here and
    // not in the fixture's board, so TearDown() does not see it.
    made->stop();
  }
}

}  // namespace
