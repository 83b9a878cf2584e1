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

#include "products/SW910Demo.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

constexpr const char* kSW910Node = "/usr/bin/node";
constexpr const char* kSW910Chromium = "/usr/bin/chromium";

std::string sw910_browser_skip() {
  if (!std::filesystem::exists(kSW910Node)) return "node is not installed";
  if (!std::filesystem::exists(kSW910Chromium)) return "chromium is not installed";
  if (!std::filesystem::exists(std::string(QVA_SOURCE_DIR) + "/web/node_modules/playwright-core"))
    return "the browser application's packages are not installed";
  if (!std::filesystem::exists(std::string(QVA_BINARY_DIR) + "/web/main.js.gz")) return "the browser application is not built";
  return "";
}

// Runs one scenario of the browser script against the program on the demo.
void sw910_browse(const test::DeviceRoot& device, const test::SW910Demo& demo, const std::string& scenario) {
  std::filesystem::copy(std::string(QVA_BINARY_DIR) + "/web", device.path("/root/web"),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  const std::string port = std::to_string(demo.port);
  test::ChildProcess qva(test::program_path(), {"--dir", device.path("/root/config"), "sw910.xml"}, device.dir());
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + port, 60000)) << qva.out();

  test::ChildProcess browser(kSW910Node,
                             {std::string(QVA_SOURCE_DIR) + "/tests/products/sw910_browser.mjs",
                              "http://127.0.0.1:" + port, scenario},
                             device.dir());
  const auto status = browser.wait(240000);
  if (!status) browser.signal(SIGKILL);
  EXPECT_EQ(status, 0) << browser.out() << browser.err() << "\n--- program ---\n"
                       << qva.out().substr(qva.out().size() > 6000 ? qva.out().size() - 6000 : 0);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0);
}

TEST(SW910Browser, SlavesRunShowTheirInputsAndSetTheirOutputs) {
  const std::string skip = sw910_browser_skip();
  if (!skip.empty()) GTEST_SKIP() << skip;
  test::DeviceRoot device;
  test::SW910Demo demo(device);
  sw910_browse(device, demo, "slaves");
}

TEST(SW910Browser, OverrangeShowsOnEveryDataInput) {
  const std::string skip = sw910_browser_skip();
  if (!skip.empty()) GTEST_SKIP() << skip;
  test::DeviceRoot device;
  test::SW910Demo demo(device, [](std::string& settings) {
    const std::string instrument = "\"kind\": \"ev9100\", \"address\": 5,";
    const auto at = settings.find(instrument);
    ASSERT_NE(at, std::string::npos);
    settings.insert(at + instrument.size(), " \"overrange\": 26,");
  });
  sw910_browse(device, demo, "overrange");
}

}  // namespace
