// The display composite offscreen: its refresh service, the frames it draws
// on input and when due, and a display whose window cannot be made.

#include "graphics/Display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sim/FaultSwitch.h"
#include "std/filesystem.h"
#include "std/platform/host_commands.h"
#include "std/platform/window_layer.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

const char* const kDisplayFont = "/usr/share/fonts/truetype/inconsolata/Inconsolata.otf";

class DisplayTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    test::ClockedTest::SetUp();
    if (!filesystem::exists(kDisplayFont)) GTEST_SKIP() << "fonts-inconsolata is not installed";
    if (const char* display = std::getenv("DISPLAY")) savedDisplay_ = display;
    unsetenv("DISPLAY");
    window_layer::clear_faults();
    host_commands::clear_recorded();
    filesystem::create_dir(device.path("/root/web"));
    filesystem::copy_file(kDisplayFont, device.path("/root/web/Inconsolata-Regular.ttf"), 16u << 20);
  }
  void TearDown() override {
    window_layer::clear_faults();
    window_layer::stop_server();
    if (!savedDisplay_.empty()) setenv("DISPLAY", savedDisplay_.c_str(), 1);
    test::ClockedTest::TearDown();
  }

  test::DeviceRoot device;
  std::string savedDisplay_;
};

TEST_F(DisplayTest, TheRefreshServiceRunsAt60HzAndBringsTheDisplayUp) {
  Display display(test::named("display"));
  EXPECT_EQ(display.nk.glProvider(), &display.opengl);
  display.init();
  EXPECT_TRUE(display.driver.hidden.get());
  EXPECT_TRUE(display.nk.hidden.get());
  EXPECT_FALSE(display.enable_audio.value.get());
  EXPECT_EQ(display.refresh.period_ms.value.get(), 15);
  // The screen server was started (its line recorded) and the display came up.
  EXPECT_TRUE(test::wait_until([&] { return display.isUp() && display.framesDrawn() >= 1; }, 20s));
  EXPECT_EQ(host_commands::recorded().size(), 1u);
  display.Node::stop();
}

TEST_F(DisplayTest, WithoutAWindowTheCyclesGoOnDrainingInput) {
  window_layer::fault(window_layer::Call::CreateBuffers).failAlways();
  Display display(test::named("display"));
  display.init();
  ASSERT_TRUE(test::wait_until([&] { return display.isRunning(); }, 20s));
  for (int i = 0; i < 3; ++i) {
    display.queueInput({1, 10, 10, 0, i % 2 == 0});
    EXPECT_TRUE(test::wait_until([&] { return display.queuedInput() == 0; }, 10s));
  }
  EXPECT_FALSE(display.isUp());
  EXPECT_EQ(display.framesDrawn(), 0u);
  display.Node::stop();
}

TEST_F(DisplayTest, FramesFollowInputAndTheRedrawIntervalWithABoundedStep) {
  Display display(test::named("display"));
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
  display.queueInput({0, 50, 60, 0, false});
  display.refreshFrame(t0 + 110ms);
  EXPECT_EQ(display.framesDrawn(), 2u) << "input draws at the very next cycle";
  EXPECT_NEAR(display.lastTimeStep(), 0.01, 1e-9);
  EXPECT_EQ(display.queuedInput(), 0u);

  // Two seconds later the step is held at 0.05 s.
  display.refreshFrame(t0 + 2110ms);
  EXPECT_EQ(display.framesDrawn(), 3u);
  EXPECT_DOUBLE_EQ(display.lastTimeStep(), Display::kMaxTimeStep);
  display.stopRendering();
  EXPECT_FALSE(display.isUp());
}

}  // namespace
