// The demonstration workspace's shipped configuration end to end: the real
// program on config/demo/quiltra.xml in a device root of its own, on
// 127.0.0.1. Every window logs its start before the system is up; in
// headless Chromium (tests/products/quiltra_browser.mjs) each window's page
// shows its body, and a text typed into a signal window's input reaches the
// IO, as a live-data client sees. The pictures are kept in the build's
// "screenshots" folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/CapturedOutput.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(QuiltraDemoBrowser, TheWindowsShowTheirBodiesAndATypedSignalReachesTheIO) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "demo/quiltra", {});
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  // Each window announced itself once, all of them before the system was up.
  const std::vector<std::string> messages = test::log_messages(qva.out());
  std::vector<std::string> expected;
  for (const char* name : {"logo_window", "display_panel", "acquisition_window", "signal_window", "dose_conrol_window",
                           "position_window", "sensor_window", "functional_window"}) {
    const std::string line = std::string("WINDOW:/quiltra_workspace/") + name;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << line;
    expected.push_back(line);
  }
  expected.push_back("System Initialized");
  EXPECT_TRUE(test::in_order(messages, expected)) << qva.out();

  const std::string text = "beam on target 42";
  test::run_browser_script(device, "quiltra_browser.mjs", demo.port, "windows", qva, {text});
  // A live-data client that subscribes now gets the value the page sent.
  test::LiveValues live(demo.port);
  const std::string signal = "/quiltra_workspace/signal_window/signal_3/value";
  ASSERT_TRUE(live.subscribe({signal}));
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.text(signal) == text;
      },
      30s))
      << live.last() << "\n" << qva.out();

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
