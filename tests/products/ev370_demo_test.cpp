// The shipped EV370 demo end to end: the real program on
// config/ev370_micro.xml and its config/ev370_micro.machine.json, read over
// HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

double ev370_value(unsigned short port, const std::string& io) {
  const test::HttpReply reply =
      test::HttpConnection(port).request(test::http::verb::get, "/io/ev370/adc/" + io + "/value.json");
  if (reply.status != 200 || reply.body.empty()) return std::nan("");
  return std::strtod(reply.body.c_str(), nullptr);
}

TEST(Ev370Demo, TheBeamReachesTheChannelsOfTheRealProgram) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ev370_micro", {"ev370_micro_pru0"});
  const unsigned short port = demo.port;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  // Channel 127 reads input 64, the centre of the demo's 100 nA beam.
  double first = std::nan("");
  ASSERT_TRUE(test::wait_until([&] { return (first = ev370_value(port, "channel_127")) > 0; }, 30s))
      << first << "\n" << qva.out();
  EXPECT_NEAR(first, 100.0, 5.0);
  double second = first;
  EXPECT_TRUE(test::wait_until([&] { return (second = ev370_value(port, "channel_127")) != first; }, 10s));
  EXPECT_NEAR(second, 100.0, 5.0);
  // The whole beam: 100 nA x 12 inputs x sqrt(2 pi).
  EXPECT_NEAR(ev370_value(port, "channel_sum"), 3008.0, 100.0);
  EXPECT_NEAR(ev370_value(port, "integration_period"), 500.0, 1.0);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
