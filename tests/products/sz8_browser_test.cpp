// The shipped four-channel integrator demo's calibration page in headless
// Chromium: the real program on config/sz8.xml and config/sz8.machine.json,
// whose simulated source meter drives channel 1 (read 2 % high by its
// converter); tests/products/sz8_browser.mjs (playwright-core of the browser
// application) enables the meter, runs channel 1's gain run from the page and
// reads the result. The measurements are made short through the
// configuration, so that the run takes about a minute.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

TEST(SZ8Browser, ChannelOnesGainRunFromTheCalibrationPage) {
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "sz8", {"sz8_pru0", "zek6_pru0", "zek6_pru1"});
  const unsigned short web_port = demo.port;
  const std::string port = std::to_string(web_port);
  demo.moveSourceMeter(52451);
  demo.edit(test::DemoRoot::kConfig, "<calibration>",
            "<calibration><measured_input><measurement_duration value=\"0.6\"/></measured_input>");
  test::copy_browser_application(device);

  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + port, 60000)) << qva.out();
  test::run_browser_script(device, "sz8_browser.mjs", web_port, "calibrate", qva);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0);
}

}  // namespace
