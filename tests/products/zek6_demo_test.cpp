// The shipped demo end to end: the real program on config/zek6.xml and its
// config/zek6.machine.json, read over HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "products/DemoRoot.h"
#include "std/filesystem.h"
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
  // Channel 127 reads input 64 of the X plane (table D), the centre of the
  // demo's X beam of 100 nA; channel 130 reads input 60 of the Y plane, the
  // centre of its 80 nA beam. Noise of 0.5 nA on every input.
  double first = std::nan("");
  ASSERT_TRUE(test::wait_until([&] { return (first = channel_value(port, "channel_127")) > 0; }, 30s))
      << first << "\n" << qva.out();
  EXPECT_NEAR(first, 100.0, 5.0);
  double second = first;
  EXPECT_TRUE(test::wait_until([&] { return (second = channel_value(port, "channel_127")) != first; }, 10s));
  EXPECT_NEAR(second, 100.0, 5.0);
  EXPECT_NEAR(channel_value(port, "channel_130"), 80.0, 5.0);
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

}  // namespace
