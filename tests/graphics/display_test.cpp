// The display composite: its children and refresh service, the frames it
// draws on input and when due, a display whose window or font never comes,
// and touches reaching the device page through the HID service, offscreen
// and from the pointer of a window on a virtual display server.

#include "graphics/Display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/Root.h"
#include "formats/FormatXML.h"
#include "sim/FaultSwitch.h"
#include "sim/HidService.h"
#include "std/filesystem.h"
#include "std/platform/host_commands.h"
#include "std/platform/window_layer.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "TestPage.h"
#include "VirtualDisplay.h"
#include "XPointer.h"

namespace {

using namespace std::chrono_literals;

const char* const kDisplayFont = "/usr/share/fonts/truetype/inconsolata/Inconsolata.otf";

// A root whose main device is the test page; the display is made under it.
class DisplayTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    test::ClockedTest::SetUp();
    ASSERT_TRUE(filesystem::exists(kDisplayFont)) << "fonts-inconsolata is not installed (scripts/install-deps.sh)";
    if (const char* display = std::getenv("DISPLAY")) savedDisplay_ = display;
    unsetenv("DISPLAY");
    window_layer::clear_faults();
    host_commands::clear_recorded();
    filesystem::create_dir(device.path("/root/web"));
    filesystem::copy_file(kDisplayFont, device.path("/root/web/Inconsolata-Regular.ttf"), 16u << 20);
    FormatXML format("<root name=\"root\"/>");
    root.reset(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
    ASSERT_TRUE(root);
    page = std::make_unique<test::PageDevice>(VTree(root.get()).set("name", "device"));
  }
  void TearDown() override {
    window_layer::clear_faults();
    window_layer::stop_server();
    page.reset();
    root.reset();
    if (!savedDisplay_.empty()) setenv("DISPLAY", savedDisplay_.c_str(), 1);
    test::ClockedTest::TearDown();
  }
  VTree displayTree() { return VTree(root.get()).set("name", "display"); }

  // Presses and releases the panel at a point of the screen, through the
  // HID service as the board's panel would.
  void tap(int x, int y) {
    auto& service = sim::HidService::instance();
    service.touch(true, sim::HidService::rawX(x), sim::HidService::rawY(y));
    service.touch(false, sim::HidService::rawX(x), sim::HidService::rawY(y));
  }

  test::DeviceRoot device;
  std::unique_ptr<Root> root;
  std::unique_ptr<test::PageDevice> page;
  std::string savedDisplay_;
};

TEST_F(DisplayTest, TheRefreshServiceRunsAt60HzAndBringsTheDisplayUp) {
  Display display(displayTree());
  EXPECT_EQ(display.nk.glProvider(), &display.opengl);
  EXPECT_EQ(display.nk.getParent(), &display.opengl);
  std::vector<std::string> children;
  display.forEachChild([&](const Vertex* child) {
    if (dynamic_cast<const Node*>(child)) children.push_back(child->getName());
  });
  // After the component's own "state".
  EXPECT_EQ(children, (std::vector<std::string>{"state", "driver", "opengl", "hid", "refresh", "enable_audio"}));
  display.init();
  for (const Node* child : {static_cast<const Node*>(&display.driver), static_cast<const Node*>(&display.opengl),
                            static_cast<const Node*>(&display.nk), static_cast<const Node*>(&display.hid),
                            static_cast<const Node*>(&display.enable_audio)})
    EXPECT_TRUE(child->hidden.get()) << child->getName();
  EXPECT_FALSE(display.refresh.hidden.get());
  EXPECT_FALSE(display.enable_audio.value.get());
  EXPECT_EQ(display.refresh.period_ms.value.get(), 15);
  // The screen server was started (its line recorded) and the display came up.
  EXPECT_TRUE(test::wait_until([&] { return display.isUp() && page->frames >= 1; }, 20s));
  EXPECT_EQ(host_commands::recorded().size(), 1u);
  display.Node::stop();
}

TEST_F(DisplayTest, WithoutAWindowTheCyclesGoOnDrainingInput) {
  window_layer::fault(window_layer::Call::CreateWindow).failAlways();
  Display display(displayTree());
  display.init();
  ASSERT_TRUE(test::wait_until([&] { return display.isRunning(); }, 20s));
  for (int i = 0; i < 3; ++i) {
    display.hid.queueEvent({1, 10, 10, 0, i % 2 == 0});
    EXPECT_TRUE(test::wait_until([&] { return display.hid.queuedEvents() == 0; }, 10s));
  }
  EXPECT_FALSE(display.isUp());
  EXPECT_EQ(display.framesDrawn(), 0u);
  EXPECT_EQ(page->frames, 0);
  display.Node::stop();
}

TEST_F(DisplayTest, AFontThatNeverAppearsLeavesTheDisplayDownWithOneError) {
  filesystem::remove(device.path("/root/web/Inconsolata-Regular.ttf"));
  Display display(displayTree());
  display.nk.fontWait = 600ms;
  test::CapturedOutput output;
  display.init();
  ASSERT_TRUE(test::wait_until([&] { return display.isRunning(); }, 20s));
  // Bring-up has given up once its input is drained: the cycles go on.
  display.hid.queueEvent({0, 10, 10, 0, false});
  ASSERT_TRUE(test::wait_until([&] { return display.hid.queuedEvents() == 0; }, 20s));
  display.Node::stop();
  EXPECT_FALSE(display.isUp());
  EXPECT_EQ(display.framesDrawn(), 0u);
  int errors = 0;
  for (const std::string& message : output.messages())
    if (message.rfind("Error: ", 0) == 0) ++errors;
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(output.contains("Inconsolata-Regular.ttf"));
}

TEST_F(DisplayTest, FramesFollowInputAndTheRedrawIntervalWithABoundedStep) {
  Display display(displayTree());
  // Driven by the test's thread: bring-up and cycles with chosen times (the
  // refresh service is left unstarted).
  display.driver.init();
  display.opengl.init();
  display.startRendering();
  ASSERT_TRUE(display.isUp());
  const auto t0 = Display::Clock::now() + 1s;
  display.refreshFrame(t0);
  ASSERT_EQ(display.framesDrawn(), 1u);
  EXPECT_DOUBLE_EQ(display.lastTimeStep(), Display::kMaxTimeStep);

  display.refreshFrame(t0 + 100ms);
  EXPECT_EQ(display.framesDrawn(), 1u) << "nothing due 0.1 s after a frame";
  display.hid.queueEvent({0, 50, 60, 0, false});
  display.refreshFrame(t0 + 110ms);
  EXPECT_EQ(display.framesDrawn(), 2u) << "input draws at the very next cycle";
  EXPECT_NEAR(display.lastTimeStep(), 0.01, 1e-9);
  EXPECT_EQ(display.hid.queuedEvents(), 0u);

  // A page asking for another frame gets it at the next cycle.
  page->requestFrame = true;
  display.refreshFrame(t0 + 500ms);
  EXPECT_EQ(display.framesDrawn(), 3u);
  page->requestFrame = false;
  display.refreshFrame(t0 + 510ms);
  EXPECT_EQ(display.framesDrawn(), 4u) << "drawn on the page's request";
  display.refreshFrame(t0 + 520ms);
  EXPECT_EQ(display.framesDrawn(), 4u);

  // Two seconds later the step is held at 0.05 s.
  display.refreshFrame(t0 + 2520ms);
  EXPECT_EQ(display.framesDrawn(), 5u);
  EXPECT_DOUBLE_EQ(display.lastTimeStep(), Display::kMaxTimeStep);
  display.stopRendering();
  EXPECT_FALSE(display.isUp());
}

TEST_F(DisplayTest, ATouchOfThePanelPressesThePagesButton) {
  Display display(displayTree());
  display.init();
  int x = 0, y = 0;
  ASSERT_TRUE(test::wait_until([&] { return display.isUp() && page->buttonCentre(x, y); }, 20s));
  ASSERT_TRUE(display.hid.connected());
  tap(x, y);
  EXPECT_TRUE(test::wait_until([&] { return page->presses == 1; }, 10s));
  EXPECT_EQ(display.hid.x.value.get(), x);
  EXPECT_EQ(display.hid.y.value.get(), y);
  display.Node::stop();
}

TEST_F(DisplayTest, OnAVirtualDisplayThePointerOfTheWindowPressesThePagesButton) {
  ASSERT_TRUE(test::VirtualDisplay::installed()) << "Xvfb is not installed (scripts/install-deps.sh)";
  test::VirtualDisplay server(device.dir());
  ASSERT_TRUE(server.up()) << server.err();
  // A window taller than the screen: the panel lies at its lower left.
  Display display(displayTree().set("driver/height/value", "600"));
  display.init();
  int x = 0, y = 0;
  ASSERT_TRUE(test::wait_until([&] { return display.isUp() && page->buttonCentre(x, y); }, 20s));
  ASSERT_FALSE(window_layer::offscreen(display.driver.window())) << server.name() << " " << server.err();
  const unsigned long window = window_layer::native_window(display.driver.window());

  // In the window the panel's point lies 120 rows lower.
  using test::PointerEvent;
  ASSERT_TRUE(test::send_pointer_event(server.name(), window, PointerEvent::Move, x, y + 120));
  ASSERT_TRUE(test::send_pointer_event(server.name(), window, PointerEvent::Press, x, y + 120));
  EXPECT_TRUE(test::wait_until([&] { return display.hid.pressed.value.get(); }, 10s));
  ASSERT_TRUE(test::send_pointer_event(server.name(), window, PointerEvent::Release, x, y + 120));
  EXPECT_TRUE(test::wait_until([&] { return page->presses == 1; }, 10s));
  EXPECT_EQ(display.hid.x.value.get(), x);
  EXPECT_EQ(display.hid.y.value.get(), y);
  display.Node::stop();
}

}  // namespace
