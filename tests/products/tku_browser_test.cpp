// The shipped TKU demo in headless Chromium: the real program on
// config/tku.xml and its board settings on the simulated AM335x, its page
// driven by tests/products/tku_browser.mjs (playwright-core of the browser
// application). The "Room Control" tab's picture is kept in the build's
// "screenshots" folder as "tku-room-control.png".
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

TEST(TkuBrowser, ARoomButtonIsReadBackAndRoom0sBeamStopOpens) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "tku", {});
  test::copy_browser_application(device);
  const std::string screenshots = std::string(QVA_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(screenshots);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::run_browser_script(device, "tku_browser.mjs", demo.port, "tku", qva,
                           {screenshots + "/tku-room-control.png"});
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
