// The shipped servo drive demo in headless Chromium: the real program on
// config/kollmorgen.xml and config/kollmorgen.machine.json, whose simulated
// drive it reaches over Modbus TCP on 127.0.0.1. The page is driven by
// tests/products/kollmorgen_browser.mjs.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

TEST(KollmorgenBrowser, AMotionTaskSetInThePageMovesTheDriveToItsTarget) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  test::DemoRoot demo(device, "kollmorgen", {});
  demo.moveSourceMeter(52502);  // the simulated drive to a free port, in both files
  test::copy_browser_application(device);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::run_browser_script(device, "kollmorgen_browser.mjs", demo.port, "motion", qva);
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
