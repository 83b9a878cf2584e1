// The beam-range demo's settings windows in headless Chromium: the real
// program on config/gql.xml with one program "Alpha" stored over live data;
// tests/products/gql_setting_browser.mjs (playwright-core of the browser
// application) reads the three windows, creates a second program through
// the page and pictures them in the build's "screenshots" folder.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(GqlSettingBrowser, TheThreeSettingsWindowsAndAProgramMadeInThePage) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gql", {"ev370_micro_pru0"});
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);

  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const std::string node = "/gql/run_preset_settings/";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.set(node + "run_preset_name_add/value", "\"Alpha\""));
  ASSERT_TRUE(live.set(node + "number_of_beam_runs_add/value", "2"));
  ASSERT_TRUE(live.set(node + "new_button/value", "true"));
  ASSERT_TRUE(test::wait_until(
      [&] { return demo.get("/io" + node + "text_message/value.json") == "\"Success!\""; }, 10s));

  test::run_browser_script(device, "gql_setting_browser.mjs", demo.port, "settings", qva);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
