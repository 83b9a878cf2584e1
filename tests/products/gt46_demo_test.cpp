// The shipped power distribution demo end to end: the real program on
// config/gt46.xml and its board settings (loads plugged into ports 1 to 6),
// driven over live data and read over HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "products/DemoRoot.h"
#include "products/LiveSend.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(GT46Demo, PressingAPortsSwitchPowersThePort) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gt46", {});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const std::string port = "/io/gt46/port_node_3/";
  EXPECT_EQ(demo.get(port + "switch_port/label.json"), "\"Port 3\"");
  EXPECT_EQ(demo.get(port + "switch_port/color.json"), "\"red\"");
  // Port 3's load is plugged in: its jack (channel 16 of control_1) reads true.
  EXPECT_TRUE(test::wait_until([&] { return demo.get("/io/gt46/i2c2/control_1/16/value.json") == "true"; }, 20s))
      << demo.get("/io/gt46/i2c2/control_1/16/value.json") << "\n" << qva.out();
  EXPECT_EQ(demo.get("/io/gt46/gpio_1/14/readback/value.json"), "false");

  EXPECT_TRUE(test::live_send(demo.port, R"({"event":"set","data":{"/gt46/port_node_3/switch_port/value":true}})"));
  EXPECT_TRUE(test::wait_until(
      [&] {
        return demo.get("/io/gt46/gpio_1/14/readback/value.json") == "true" &&
               demo.get(port + "switch_port/color.json") == "\"green\"";
      },
      10s))
      << demo.get("/io/gt46/gpio_1/14/readback/value.json") << " " << demo.get(port + "switch_port/color.json");
  EXPECT_EQ(demo.get("/io/gt46/gpio_1/14/command/value.json"), "true");
  // Port 12's sense line reads high: no overcurrent.
  EXPECT_EQ(demo.get("/io/gt46/port_node_12/overcurrent/value.json"), "false");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
