// The shipped EKU demo in headless Chromium: the real program on
// config/eku.xml and its board settings on the simulated AM335x, its page
// driven by tests/products/eku_browser.mjs (playwright-core of the browser
// application). The page's picture is kept in the build's "screenshots"
// folder as "eku.png".
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

TEST(EkuBrowser, TheRoomStepsThePairsFollowTheRelaysAndHardInterlock2Faults) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "eku", {});
  test::copy_browser_application(device);
  const std::string screenshots = std::string(QVA_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(screenshots);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::run_browser_script(device, "eku_browser.mjs", demo.port, "eku", qva, {screenshots + "/eku.png"});
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
