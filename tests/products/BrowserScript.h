#pragma once
// A demo's pages in headless Chromium: a node script under tests/products,
// driven by playwright-core of the browser application, against the real
// program that the test started on 127.0.0.1. The script's helpers are in
// tests/products/browser_support.mjs.
//
//   ASSERT_TRUE(test::browser_installed());
//   test::copy_browser_application(device);   // before the program starts
//   ... start the program, wait for its port ...
//   test::run_browser_script(device, "vl90_browser.mjs", port, "dac", qva);

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace test {

inline constexpr const char* kBrowserNode = "/usr/bin/node";
inline constexpr const char* kBrowserChromium = "/usr/bin/chromium";

// Whether the browser, its driver and the built application are here. A
// browser test without them fails (scripts/install-deps.sh installs them):
// a skipped page test would let a run pass that never looked at a page.
inline ::testing::AssertionResult browser_installed() {
  if (!std::filesystem::exists(kBrowserNode)) return ::testing::AssertionFailure() << "node is not installed";
  if (!std::filesystem::exists(kBrowserChromium)) return ::testing::AssertionFailure() << "chromium is not installed";
  if (!std::filesystem::exists(std::string(QVA_SOURCE_DIR) + "/web/node_modules/playwright-core"))
    return ::testing::AssertionFailure() << "the browser application's packages are not installed";
  if (!std::filesystem::exists(std::string(QVA_BINARY_DIR) + "/web/main.js.gz"))
    return ::testing::AssertionFailure() << "the browser application is not built";
  return ::testing::AssertionSuccess();
}

// The built browser application as the device's "/root/web".
inline void copy_browser_application(const DeviceRoot& device) {
  std::filesystem::copy(std::string(QVA_BINARY_DIR) + "/web", device.path("/root/web"),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// Runs one scenario of the script (with its extra arguments) against the
// program serving on `port`; a failure shows the script's output and the end
// of the program's.
inline void run_browser_script(const DeviceRoot& device, const std::string& script, unsigned short port, const std::string& scenario,
                               const ChildProcess& qva, const std::vector<std::string>& extra = {},
                               int timeout_ms = 240000) {
  std::vector<std::string> arguments = {std::string(QVA_SOURCE_DIR) + "/tests/products/" + script,
                                        "http://127.0.0.1:" + std::to_string(port), scenario};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  ChildProcess browser(kBrowserNode, arguments, device.dir());
  const auto status = browser.wait(timeout_ms);
  if (!status) browser.signal(SIGKILL);
  const std::string out = qva.out();
  EXPECT_EQ(status, 0) << browser.out() << browser.err() << "\n--- program ---\n"
                       << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
}

}  // namespace test
