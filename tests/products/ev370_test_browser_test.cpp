// The shipped test current source demo in headless Chromium: the real
// program on config/ev370_test.xml and config/ev370_test.machine.json, its
// page driven by tests/products/ev370_test_browser.mjs. The picture of the
// page is kept in the build's "screenshots" folder.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

TEST(Ev370TestBrowser, TypingAChannelDrivesTheAddressAndKeithleyDrivesItsLineLow) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  test::DemoRoot demo(device, "ev370_test", {});
  test::copy_browser_application(device);
  const std::string screenshots = std::string(QVA_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(screenshots);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::run_browser_script(device, "ev370_test_browser.mjs", demo.port, "select", qva,
                           {screenshots + "/ev370_test.png"});
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
