// The shipped treatment monitor console demo in headless Chromium: the real
// program on config/hl340.xml with its simulated treatment control system
// on Channel Access and its operator script, the console's page driven by
// tests/products/hl340_browser.mjs through a whole treatment, and with the
// control system's heartbeat silent. The pictures are kept in the build's
// "screenshots" folder.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "products/hl340/Hl340Program.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct Hl340Browser : testing::Test {
  // The demo without its operator's scripted START: the browser script
  // presses it through the board's control file once the page has shown
  // "READY", however slow the browser was to start.
  void start(bool silent_heartbeat) {
    // A missing browser is a failure here, not a reason to skip.
    ASSERT_TRUE(test::browser_installed());
    demo = std::make_unique<test::DemoRoot>(
        device, "hl340", std::vector<std::string>{"hl340_counter_app", "hl340_pru1"},
        [silent_heartbeat](std::string& settings) {
          nlohmann::json machine = nlohmann::json::parse(settings);
          nlohmann::json& script = machine["hl340 panel"]["script"];
          ASSERT_TRUE(script.is_array());
          nlohmann::json keys = nlohmann::json::array();
          for (nlohmann::json& step : script)
            if (!step.contains("press") && !step.contains("release")) keys.push_back(step);
          script = keys;
          machine["treatment control system"]["silent_heartbeat"] = silent_heartbeat;
          settings = machine.dump();
        });
    test::copy_browser_application(device);
    setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);
    test::start_hl340_program(device, *demo, qva);
  }
  void TearDown() override {
    if (!qva) return;
    qva->signal(SIGTERM);
    EXPECT_EQ(qva->wait(), 0) << qva->out();
  }
  std::string text(const std::string& io) { return demo->get("/io/HL340/" + io + "/value.json"); }

  test::DeviceRoot device;
  std::unique_ptr<test::DemoRoot> demo;
  std::unique_ptr<test::ChildProcess> qva;
};

TEST_F(Hl340Browser, AWholeTreatmentFromReadyThroughIrradiatingToComplete) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  test::run_browser_script(device, "hl340_browser.mjs", demo->port, "treatment", *qva, {device.dir()});
  EXPECT_EQ(text("treatment_controller/state"), "\"complete\"");
  EXPECT_EQ(text("state"), "\"COMPLETE\"");
}

TEST_F(Hl340Browser, ASilentControlSystemHeartbeatShowsTheLinkFailureAndOpensTheRelays) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  test::run_browser_script(device, "hl340_browser.mjs", demo->port, "silent", *qva);
  EXPECT_EQ(text("error_message"), "\"TCS communication failure\"");
  EXPECT_EQ(text("tcs_state"), "false");
  // Both senses read high for open contacts; the error line is high.
  EXPECT_EQ(text("gpio_1/4/readback"), "true");
  EXPECT_EQ(text("gpio_1/1/readback"), "true");
  EXPECT_EQ(text("gpio_2/3/readback"), "true");
  for (const char* relay : {"relay_a", "relay_b"}) EXPECT_EQ(text(std::string(relay) + "/permit/user_command"), "false") << relay;
}

}  // namespace
