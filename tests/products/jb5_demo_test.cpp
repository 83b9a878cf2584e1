// The shipped precision high-voltage supply demo end to end: the real
// program on config/jb5.xml and its board settings, read and set over HTTP
// and live data on 127.0.0.1, the simulated module behind its converter.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <set>
#include <string>

#include "products/DemoRoot.h"
#include "products/LiveSend.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(JB5Demo, TheSupplyRisesToItsCommandIntoTheLoad) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "jb5", {});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  EXPECT_EQ(demo.get("/io/jb5/label.json"), "\"JB5\"");
  EXPECT_EQ(demo.get("/io/jb5/bnc_mode/value.json"), "\"monitor_voltage\"");

  const std::string hv = "/io/jb5/high_voltage/";
  ASSERT_TRUE(test::wait_until([&] { return demo.get(hv + "state/value.json") == "\"ready\""; }, 30s))
      << demo.get(hv + "state/value.json") << "\n" << qva.out();
  EXPECT_GE(demo.number(hv + "maximum_voltage"), 500.0);
  EXPECT_TRUE(test::live_send(demo.port, R"({"event":"set","data":{"/jb5/high_voltage/command_voltage/value":500}})"));
  ASSERT_TRUE(test::wait_until([&] { return demo.number(hv + "command_voltage") == 500.0; }, 10s))
      << demo.get(hv + "command_voltage/value.json");
  ASSERT_EQ(demo.put(hv + "permit/user_command", "true"), 200);

  // The readings on the way up differ; the output settles at 500 V, which
  // draws 50 uA from the 10 MOhm load.
  std::set<double> voltages, currents;
  double voltage = std::nan(""), current = std::nan("");
  EXPECT_TRUE(test::wait_until(
      [&] {
        voltages.insert(voltage = demo.number(hv + "monitor_voltage_internal"));
        currents.insert(current = demo.number(hv + "monitor_current"));
        return std::abs(voltage - 500.0) < 5.0 && std::abs(current - 50.0) < 1.0 && voltages.size() >= 2 &&
               currents.size() >= 2;
      },
      30s))
      << voltage << " V, " << current << " uA\n" << qva.out();
  // The command pin carries 5 V at 100 V/V; the enable pin is high.
  EXPECT_NEAR(demo.number("/io/jb5/i2c1/hv_das/channel_3/dac_command"), 5.0, 0.1);
  EXPECT_EQ(demo.get("/io/jb5/i2c1/hv_das/channel_6/gpo_command/value.json"), "true");

  // The BNC source follows its setting.
  ASSERT_EQ(demo.put("/io/jb5/bnc_mode", "\"monitor_current\""), 200);
  EXPECT_TRUE(test::wait_until([&] { return demo.get("/io/jb5/gpio_1/0/command/value.json") == "true" &&
                                           demo.get("/io/jb5/gpio_1/1/command/value.json") == "false"; }, 10s));

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
