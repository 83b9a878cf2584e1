// The shipped helium chamber demo end to end: the real program on
// config/ja52.xml with the simulated chamber and oxygen sensor, read over
// HTTP on 127.0.0.1; the sensor silenced through sim/control.json.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(JA52Demo, PurgesToReadyThenVentsWhenTheOxygenSensorFallsSilent) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ja52", {"vl90_pru0"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const auto text = [&demo](const char* io) { return demo.get(std::string("/io/ja52/") + io + "/value.json"); };

  // The automatic start purges.
  ASSERT_TRUE(test::wait_until([&] { return text("command_state") == "\"purge\""; }, 30s)) << qva.out();
  const char* oxygen = "/io/ja52/remote_sensor/luminox/oxygen_percent";
  ASSERT_TRUE(test::wait_until([&] { return demo.number(oxygen) > 0; }, 10s));
  const double first = demo.number(oxygen);
  ASSERT_TRUE(test::wait_until([&] { return demo.number(oxygen) < first; }, 20s)) << first;

  // Below 0.5 % it maintains, the relay closes and the system is ready.
  ASSERT_TRUE(test::wait_until([&] { return text("command_state") == "\"maintain\""; }, 120s))
      << demo.number(oxygen) << "\n" << qva.out();
  EXPECT_LT(demo.number(oxygen), 0.5);
  ASSERT_TRUE(test::wait_until([&] { return text("state") == "\"ready\""; }, 60s)) << qva.out();
  EXPECT_EQ(text("relay/state"), "\"closed\"");
  EXPECT_TRUE(qva.waitForOutput("System ready (0.", 10000)) << qva.out();

  // The sensor falls silent: "ready" ends within about 3 s, and the chamber
  // vents with the supply valve closed.
  device.write("/sim/control.json", R"({"oxygen sensor": {"fault": "silence"}})");
  const auto silenced = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::wait_until([&] { return text("state") != "\"ready\""; }, 15s));
  const auto left = std::chrono::steady_clock::now() - silenced;
  // The watchdog's 3 s from the last line, which came up to a second
  // before the silence, and the time of the reads over HTTP.
  EXPECT_GT(left, 1500ms);
  EXPECT_LT(left, 8s);
  ASSERT_TRUE(test::wait_until([&] { return text("command_state") == "\"vent\""; }, 5s));
  // The relay's permit is revoked: it shows "locked", its command line low.
  EXPECT_TRUE(test::wait_until([&] { return text("gpio/2") == "false"; }, 5s)) << text("relay/state");
  EXPECT_NE(text("relay/state"), "\"closed\"");
  EXPECT_EQ(text("valve_supply/permit/user_command"), "false");
  EXPECT_EQ(text("valve_vent_large/permit/user_command"), "true");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
