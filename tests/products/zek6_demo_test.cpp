// The shipped demo end to end: the real program on config/zek6.xml and its
// config/zek6.machine.json, read over HTTP and followed over live data on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

// The current of a channel in nA, NaN when it cannot be read.
double channel_value(unsigned short port, const std::string& channel) {
  const test::HttpReply reply =
      test::HttpConnection(port).request(test::http::verb::get, "/io/zek6/adc/" + channel + "/value.json");
  if (reply.status != 200 || reply.body.empty()) return std::nan("");
  return std::strtod(reply.body.c_str(), nullptr);
}

TEST(Zek6Demo, TheBeamReachesTheChannelsOfTheRealProgram) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "zek6", {"zek6_pru0", "zek6_pru1"});
  const unsigned short port = demo.port;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  // Channel 127 reads input 64 of the X plane (table D), the middle of the
  // demo's X beam of 100 nA, whose centre swings 24 inputs either side (width
  // 10: at least 5.6 nA there); channel 130 reads input 60 of the Y plane,
  // the middle of its 80 nA beam swinging 20 inputs (width 7). Noise of
  // 0.5 nA on every input.
  double first = std::nan("");
  ASSERT_TRUE(test::wait_until([&] { return (first = channel_value(port, "channel_127")) > 4.0; }, 30s))
      << first << "\n" << qva.out();
  EXPECT_LT(first, 105.0);
  double second = first;
  EXPECT_TRUE(test::wait_until([&] { return (second = channel_value(port, "channel_127")) != first; }, 10s));
  EXPECT_GT(second, 4.0);
  EXPECT_LT(second, 105.0);
  EXPECT_LT(channel_value(port, "channel_130"), 85.0);
  // Far from both centres: little more than noise.
  EXPECT_LT(std::abs(channel_value(port, "channel_20")), 5.0) << "input 0";

  // The calibration's universal test fixture is served in the device root
  // under the host name that the configuration gives its Qnet client.
  EXPECT_TRUE(filesystem::exists(device.path("/net/universal-test/io/universal_test/zek6_channel/value.json")));
  const test::HttpReply host = test::HttpConnection(port).request(
      test::http::verb::get, "/io/zek6/zek6_calibration/qnet_client/hostname/value.json");
  EXPECT_NE(host.body.find("universal-test"), std::string::npos) << host.status << " " << host.body;

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(qva.out().find("Wrong"), std::string::npos) << qva.out();
}
// The simulated source meter on a free port, so that demos running side by
// side do not share one.
void source_meter_on_a_free_port(std::string& settings) {
  const std::string shipped = R"("port": 52450)";
  const auto at = settings.find(shipped);
  ASSERT_NE(at, std::string::npos) << settings;
  settings.replace(at, shipped.size(), R"("port": )" + std::to_string(test::DemoRoot::freePort()));
}

TEST(Zek6Demo, TheFitFollowsTheMovingBeamAndRelayADrivesItsLine) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "zek6", {"zek6_pru0", "zek6_pru1"}, source_meter_on_a_free_port);
  // The program watches its browser application, as under `make run`.
  test::copy_browser_application(device);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(test::wait_until([&] { return !demo.get("/io/zek6/gaussian_fit_x/mean/value.json").empty(); }, 30s))
      << qva.out();

  const std::string mean = "/zek6/gaussian_fit_x/mean/value";
  const std::string channel = "/zek6/adc/channel_64/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.subscribe({mean, channel}));
  // The centre of the X beam swings between inputs 40 and 88 in 20 s.
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.changed(mean) && live.changed(channel) && live.numbers(mean).size() >= 5;
      },
      30s))
      << live.numbers(mean).size() << " means, " << live.numbers(channel).size() << " channel values\n"
      << qva.out();
  for (double m : live.numbers(mean)) {
    EXPECT_GE(m, 1.0);
    EXPECT_LE(m, 128.0);
  }

  // Opened, the inverted output holds the coil line high; closed from the
  // browser, low.
  ASSERT_TRUE(test::wait_until([&] { return demo.get("/io/zek6/relay_a/state/value.json") == "\"opened\""; }, 30s))
      << demo.get("/io/zek6/relay_a/state/value.json");
  EXPECT_TRUE(test::wait_until([&] { return demo.get("/io/zek6/gpio_1/7/readback/value.json") == "true"; }, 10s));
  EXPECT_EQ(demo.put("/io/zek6/relay_a/permit/user_command", "true"), 200);
  EXPECT_TRUE(test::wait_until([&] { return demo.get("/io/zek6/relay_a/state/value.json") == "\"closed\""; }, 10s));
  EXPECT_TRUE(test::wait_until([&] { return demo.get("/io/zek6/gpio_1/7/readback/value.json") == "false"; }, 10s))
      << demo.get("/io/zek6/gpio_1/7/command/value.json");
  EXPECT_EQ(demo.get("/io/zek6/gpio_1/6/readback/value.json"), "true");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  for (const std::string& message : test::log_messages(qva.out()))
    EXPECT_NE(message.rfind("Error: ", 0), 0u) << message;
}

}  // namespace
