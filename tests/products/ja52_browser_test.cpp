// The shipped helium chamber demo in headless Chromium: the real program on
// config/ja52.xml, its dashboard driven by tests/products/ja52_browser.mjs.
// The pictures are kept in the build's "screenshots" folder.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

TEST(JA52Browser, TheDashboardShowsTheOxygenFallingDuringThePurge) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ja52", {"vl90_pru0"});
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  test::run_browser_script(device, "ja52_browser.mjs", demo.port, "dashboard", qva);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
