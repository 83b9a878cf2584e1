// The shipped VL90 demo in headless Chromium: the real program on
// config/vl90.xml and config/vl90.machine.json (DAC outputs 1 and 2 wired
// back to ADC inputs 1 and 2), the product's DAC and ADC pages driven by
// tests/products/vl90_browser.mjs.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

TEST(Vl90Browser, ADacOutputSetInItsPageReadsBackAndLoopsToItsInput) {
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  test::DemoRoot demo(device, "vl90", {"vl90_pru0"});
  test::copy_browser_application(device);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::run_browser_script(device, "vl90_browser.mjs", demo.port, "dac", qva);
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
