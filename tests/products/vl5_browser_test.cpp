// The shipped VL5 demo in headless Chromium: the real program on
// config/vl5.xml and config/vl5.machine.json, whose simulated loop master
// runs the VL5 over its fiber loop and whose square waves drive its digital
// inputs. The pages are driven by tests/products/vl5_browser.mjs; the
// master's side is read from the record file the demo has it write. The
// picture of the configuration tab is kept in the build's "screenshots"
// folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

double vl5_browser_value(unsigned short port, const std::string& io) {
  const test::HttpReply reply = test::HttpConnection(port).request(test::http::verb::get, "/io" + io + "/value.json");
  return reply.status == 200 && !reply.body.empty() ? std::strtod(reply.body.c_str(), nullptr) : std::nan("");
}

TEST(Vl5Browser, TheLoopMasterRampsTheOutputAndRecordsTheInputs) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "vl5", {"vl5_pru0", "vl5_pru1"});
  test::copy_browser_application(device);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::run_browser_script(device, "vl5_browser.mjs", demo.port, "ramp", qva);

  // The master's side: connected, every reply valid, and the fast replies
  // carry the VL5's ADC channels as the program shows them (the machine
  // file's constant inputs; the noise of input 5 around 0.5 V; the sine of
  // input 3 and the ramp of input 7 within their swings).
  nlohmann::json record;
  const auto fresh = [&] {
    record = nlohmann::json::parse(device.read("/sim/vl5_master.json"), nullptr, false);
    return record.is_object() && record["running"] == true && record["fast_replies"].get<long>() > 0;
  };
  ASSERT_TRUE(test::wait_until(fresh, 10s)) << device.read("/sim/vl5_master.json");
  EXPECT_EQ(record["connect_reply"].get<std::vector<int>>(),
            (std::vector<int>{17, 11, 0, 2, 0, 4, 71, 0, 2, 4, 2, 39, 21}));
  EXPECT_EQ(record["invalid_replies"].get<long>(), 0);
  const std::vector<double> values = record["values"].get<std::vector<double>>();
  ASSERT_EQ(values.size(), 8u);
  struct {
    int channel;
    double volts, within;
  } const inputs[] = {{1, 2.5, 0.02}, {2, -1.25, 0.02}, {3, 0.0, 4.05}, {4, 7.5, 0.02},
                      {5, 0.5, 0.1},  {6, -3.0, 0.02},  {7, 0.0, 5.05}, {8, 9.0, 0.02}};
  for (const auto& input : inputs) {
    EXPECT_NEAR(values[input.channel - 1], input.volts, input.within) << input.channel;
    if (input.within < 0.05) {
      EXPECT_NEAR(values[input.channel - 1],
                  vl5_browser_value(demo.port, "/vl5/adc/channel_" + std::to_string(input.channel)), 0.02)
          << input.channel;
    }
  }

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(Vl5Browser, TheDigitalPinsAndTheDacResetLineFromTheConfigurationTab) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "vl5", {"vl5_pru0", "vl5_pru1"});
  test::copy_browser_application(device);
  const std::string screenshots = std::string(QVA_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(screenshots);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::run_browser_script(device, "vl5_browser.mjs", demo.port, "pins", qva,
                           {screenshots + "/vl5-configuration.png"});
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
