// The screen driver on the window layer of this build: the server's start
// line (recorded, never run), the window and its properties, and the
// messages of failing calls.

#include "graphics/ScreenDriver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/FaultSwitch.h"
#include "std/command.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/platform/host_commands.h"
#include "std/platform/window_layer.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"

namespace {

// The recorded commands, the window layer's faults and its server outlive a single test, so both
// ends of the fixture reset what they can and no test depends on the one before it.
class ScreenDriverTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    test::ClockedTest::SetUp();
    host_commands::clear_recorded();
    window_layer::clear_faults();
    // Offscreen whatever the developer's session has.
    if (const char* display = std::getenv("DISPLAY")) savedDisplay_ = display;
    // The value was copied into a string first, because the pointer from getenv may no longer be
    // valid once the variable is removed.
    unsetenv("DISPLAY");
  }
  void TearDown() override {
    window_layer::stop_server();
    window_layer::clear_faults();
    host_commands::set_enabled(false);
    // An empty string stands for "nothing to restore", so the variable then stays unset.
    if (!savedDisplay_.empty()) setenv("DISPLAY", savedDisplay_.c_str(), 1);
    test::ClockedTest::TearDown();
  }

  // Builds the expected error text with the logging layer's own function, so the tests do not
  // depend on the platform's wording. It overwrites errno.
  std::string errnoText(int error) {
    errno = error;
    return logging::errno_text();
  }

  test::DeviceRoot device;
  std::string savedDisplay_;
};

// The existing /dev/screen file is enough for ensureServer to succeed without recording a start
// line.
TEST_F(ScreenDriverTest, ARunningServerIsLeftAlone) {
  device.write("/dev/screen", "");
  ScreenDriver driver(test::named("driver"));
  driver.init();
  EXPECT_TRUE(driver.ensureServer());
  EXPECT_TRUE(host_commands::recorded().empty());
}

// Crosses two files with host commands off and on: the recorded line must be the same either way.
// The second path holds spaces, an apostrophe, a semicolon, $( ) and backticks, which a shell
// would split or act on if the path were not quoted.
TEST_F(ScreenDriverTest, TheServerStartLineIsRecordedWithItsFileAsOneWord) {
  const struct {
    const char* config;
    bool hostCommands;
  } cases[] = {
      {nullptr, false},
      {nullptr, true},
      {"/root/my conf's; rm -rf / $(reboot) `x`.conf", false},
      {"/root/my conf's; rm -rf / $(reboot) `x`.conf", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.config ? c.config : "default") + (c.hostCommands ? " with host commands" : ""));
    // The check below expects exactly one line, so each case has to begin with no server and an
    // empty record.
    window_layer::stop_server();
    host_commands::clear_recorded();
    host_commands::set_enabled(c.hostCommands);
    ScreenDriver driver(test::named("driver"));
    driver.init();
    if (c.config) driver.config_file.value.set(c.config);
    EXPECT_TRUE(driver.ensureServer());
    const std::string file = c.config ? c.config : "/usr/lib/graphics/am335x/graphics.conf";
    EXPECT_EQ(host_commands::recorded(), std::vector<std::string>{"/sbin/screen -c " + Command::quote(file)});
    EXPECT_TRUE(filesystem::exists(device.path("/dev/screen")));
  }
  // The loop builds its expected line with Command::quote itself. This literal pins down what that
  // function returns for a plain path.
  EXPECT_EQ(Command::quote("/usr/lib/graphics/am335x/graphics.conf"), "'/usr/lib/graphics/am335x/graphics.conf'");
}

TEST_F(ScreenDriverTest, AServerThatNeverComesUpIsGivenUpOnce) {
  window_layer::fault(window_layer::Call::StartServer).failAlways();
  ScreenDriver driver(test::named("driver"));
  driver.init();
  driver.serverWait = std::chrono::milliseconds(600);
  // Capturing starts after init, so the count covers the messages of ensureServer alone.
  test::CapturedOutput output;
  EXPECT_FALSE(driver.ensureServer());
  const auto messages = output.messages();
  // With a start position of 0, rfind matches at the beginning of the message or not at all, so
  // "Error: " further along is not counted.
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.rfind("Error: ", 0) == 0; }),
            1);
  // The wait ends in failure without a second start line being recorded.
  EXPECT_EQ(host_commands::recorded().size(), 1u);
}

TEST_F(ScreenDriverTest, TheWindowTakesTheConfiguredSizeAndTheFixedProperties) {
  ScreenDriver driver(VTree().set("name", "driver").set("width/value", "800").set("height/value", "480"));
  driver.init();
  ASSERT_TRUE(driver.createContext());
  EXPECT_EQ(window_layer::context_flags(driver.context()), 8);
  ASSERT_TRUE(driver.createWindow());
  window_layer::Window* window = driver.window();
  EXPECT_EQ(window_layer::window_property(window, window_layer::kUsage), std::vector<int>{32});
  EXPECT_EQ(window_layer::window_property(window, window_layer::kFormat), std::vector<int>{9});
  EXPECT_EQ(window_layer::window_property(window, window_layer::kSwapInterval), std::vector<int>{1});
  // The configured texts "800" and "480" arrive as two integers, width first.
  EXPECT_EQ(window_layer::window_property(window, window_layer::kSize), (std::vector<int>{800, 480}));
  EXPECT_EQ(window_layer::window_property(window, window_layer::kPosition), (std::vector<int>{0, 0}));
  EXPECT_EQ(window_layer::buffer_count(window), 2);
  EXPECT_EQ(window_layer::window_title(window), driver.getPath());
  EXPECT_TRUE(window_layer::offscreen(window));
  // A number the layer does not know fails as the screen library would.
  const int value = 1;
  EXPECT_FALSE(driver.setWindowProperty(99, &value));
  // The pointer held in `window` must not be used from here on.
  driver.destroy();
  EXPECT_EQ(driver.window(), nullptr);
  EXPECT_EQ(driver.context(), nullptr);
}

// One driver goes through the failures in turn. Each fault is set for a single call, so the next
// call of that kind works again.
TEST_F(ScreenDriverTest, FailingCallsAreLoggedWithTheirMessages) {
  ScreenDriver driver(VTree().set("name", "driver").set("width/value", "800").set("height/value", "480"));
  driver.init();
  {
    window_layer::fault(window_layer::Call::CreateContext).failNext(1, EACCES);
    test::CapturedOutput output;
    EXPECT_FALSE(driver.createContext());
    EXPECT_TRUE(output.contains("Error: " + errnoText(EACCES) + " Failed to create screen context"));
  }
  ASSERT_TRUE(driver.createContext());
  {
    // A property that cannot be set is named; the window is still made.
    window_layer::property_fault(window_layer::kSwapInterval).failNext(1, EINVAL);
    test::CapturedOutput output;
    EXPECT_TRUE(driver.createWindow());
    EXPECT_TRUE(output.contains("Error: " + errnoText(EINVAL) + " Failed to set window paramter 45"));
    EXPECT_EQ(window_layer::window_property(driver.window(), window_layer::kSize), (std::vector<int>{800, 480}));
    // A property that was not set reads back as an empty list, while the size above was still set:
    // one failed property does not stop the others.
    EXPECT_TRUE(window_layer::window_property(driver.window(), window_layer::kSwapInterval).empty());
    driver.destroy();
  }
  ASSERT_TRUE(driver.createContext());
  {
    // Here createWindow reports failure yet leaves a window behind, which the position check below
    // reads.
    window_layer::fault(window_layer::Call::CreateBuffers).failNext(1, ENOMEM);
    test::CapturedOutput output;
    EXPECT_FALSE(driver.createWindow());
    EXPECT_TRUE(output.contains("Error: " + errnoText(ENOMEM) + " Failed to create window buffers 2 w:800 h:480"));
    // The properties were set before the buffers failed.
    EXPECT_EQ(window_layer::window_property(driver.window(), window_layer::kPosition), (std::vector<int>{0, 0}));
  }
  {
    // The fault waits for the next window creation, so destroying the old window and making a new
    // context do not use it up.
    window_layer::fault(window_layer::Call::CreateWindow).failNext(1, EBUSY);
    test::CapturedOutput output;
    driver.destroy();
    ASSERT_TRUE(driver.createContext());
    EXPECT_FALSE(driver.createWindow());
    EXPECT_TRUE(output.contains("Error: " + errnoText(EBUSY) + " Failed to create screen window"));
  }
}

}  // namespace
