// The shipped ten-loop controller demo in headless Chromium: the real
// program on config/sw910.xml and its board settings on the simulated
// AM572x, the slaves' pages driven by tests/products/sw910_browser.mjs
// (playwright-core of the browser application). The simulated instruments'
// outputs are seen through the bench cables of the board settings: the
// VL70's analog output 3 feeds its analog input 8, the VL30's digital
// output 4 its analog input 2.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/ScopedMachine.h"

namespace {

// The demo's board and the firmware it loads.
constexpr const char* kSw910Machine = "TI-DRA74X-AM572X-EVM";
const std::vector<std::string> kSw910Firmware{"sw910_watchdog", "sw910_pru0", "sw910_pru1"};

// Runs one scenario of the browser script against the program on the demo.
void sw910_browse(const test::DeviceRoot& device, const test::DemoRoot& demo, const std::string& scenario,
                  const std::vector<std::string>& arguments = {}) {
  test::copy_browser_application(device);
  const std::string port = std::to_string(demo.port);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + port, 60000)) << qva.out();
  test::run_browser_script(device, "sw910_browser.mjs", demo.port, scenario, qva, arguments);
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0);
}

TEST(SW910Browser, SlavesRunShowTheirInputsAndSetTheirOutputs) {
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::ScopedMachine am572x(kSw910Machine);
  test::DemoRoot demo(device, "sw910", kSw910Firmware);
  sw910_browse(device, demo, "slaves");
}

// The safety-relay watchdog of the board settings starts latched and the
// watchdog firmware tickles it: the hard relay closes only after a reset.
TEST(SW910Browser, HardRelayClosesOnlyAfterTheWatchdogReset) {
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::ScopedMachine am572x(kSw910Machine);
  test::DemoRoot demo(device, "sw910", kSw910Firmware);
  const std::string screenshots = std::string(QVA_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(screenshots);
  sw910_browse(device, demo, "watchdog", {screenshots + "/sw910-hard-relay.png"});
}

TEST(SW910Browser, OverrangeShowsOnEveryDataInput) {
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::ScopedMachine am572x(kSw910Machine);
  test::DemoRoot demo(device, "sw910", kSw910Firmware, [](std::string& settings) {
    const std::string instrument = "\"kind\": \"ev9100\", \"address\": 5,";
    const auto at = settings.find(instrument);
    ASSERT_NE(at, std::string::npos);
    settings.insert(at + instrument.size(), " \"overrange\": 26,");
  });
  sw910_browse(device, demo, "overrange");
}

}  // namespace
