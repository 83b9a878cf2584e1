// The shipped precision high-voltage supply demo in headless Chromium: the
// real program on config/jb5.xml, its "Time Series Plot" driven by
// tests/products/jb5_browser.mjs while the supply rises to 500 V. The
// picture is kept in the build's "screenshots" folder.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "products/LiveSend.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(JB5Browser, TheTimeSeriesPlotShowsTheRisingVoltage) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "jb5", {});
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const std::string hv = "/io/jb5/high_voltage/";
  ASSERT_TRUE(test::wait_until([&] { return demo.get(hv + "state/value.json") == "\"ready\""; }, 30s)) << qva.out();
  EXPECT_TRUE(test::live_send(demo.port, R"({"event":"set","data":{"/jb5/high_voltage/command_voltage/value":500}})"));
  ASSERT_TRUE(test::wait_until([&] { return demo.number(hv + "command_voltage") == 500.0; }, 10s));

  test::run_browser_script(device, "jb5_browser.mjs", demo.port, "plot", qva);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
