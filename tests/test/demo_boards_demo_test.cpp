// The demonstration boards' shipped configurations end to end: the real
// program on config/demo/<name>.xml and its board settings, on 127.0.0.1,
// read over live data and driven in headless Chromium
// (tests/products/demo_boards_browser.mjs). The pictures are kept in the
// build's "screenshots" folder.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "sim/MachineControl.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(TestBME280Demo, ALiveClientSeesTheTemperatureFollowTheSimulatedEnvironment) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "demo/testbme280", {});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  test::LiveValues live(demo.port);
  const std::string temperature = "/testbme280/i2c2/bme280/temperature/value";
  ASSERT_TRUE(live.subscribe({temperature}));
  // The shipped environment: a slow sine of 1.5 °C about 23.5 °C.
  ASSERT_TRUE(test::wait_until(
      [&] {
        live.poll();
        const double celsius = live.number(temperature);
        return celsius > 21.9 && celsius < 25.1;
      },
      30s))
      << live.last() << "\n" << qva.out();

  device.write(sim::MachineControl::kFile,
               R"({"signal sources": {"bme280/temperature": {"kind": "constant", "value": 31.5}}})");
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return std::abs(live.number(temperature) - 31.5) < 0.05;
      },
      30s))
      << live.number(temperature) << "\n" << qva.out();

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(TestPWMBrowser, ThePageShowsTheThreeModulesInTheirSections) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "demo/testpwm", {});
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  test::run_browser_script(device, "demo_boards_browser.mjs", demo.port, "testpwm", qva);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
