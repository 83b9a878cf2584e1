// The real program on the shipped ten-loop controller configuration, on the
// simulated AM572x: a live-data client runs the loopback tests of loop 10
// (in loopback in the configuration's board settings) and loop 1 (whose line
// carries a simulated instrument, which returns none of the loop's bytes).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "products/DemoRoot.h"
#include "products/LiveSend.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/ScopedMachine.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

std::string sw910_get(unsigned short port, const std::string& target) {
  test::HttpConnection client(port);
  return client.request(test::http::verb::get, target).body;
}

TEST(SW910Program, LoopbackTestsThroughLiveData) {
  test::DeviceRoot device;
  const test::ScopedMachine am572x("TI-DRA74X-AM572X-EVM");
  test::DemoRoot demo(device, "sw910", {"sw910_watchdog", "sw910_pru0", "sw910_pru1"});
  const unsigned short port = demo.port;

  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(port), 60000)) << qva.out();

  const std::string loop10 = "/sw910/loop_10/loopback_test";
  const std::string loop1 = "/sw910/loop_1/loopback_test";
  ASSERT_TRUE(test::live_send(port, R"({"event":"set","data":{")" + loop10 + R"(/start_button/value":true}})"));
  EXPECT_TRUE(test::wait_until([&] { return sw910_get(port, "/io" + loop10 + "/state/value.json").find("pass") != std::string::npos; }, 30s))
      << sw910_get(port, "/io" + loop10 + "/state/value.json") << sw910_get(port, "/io" + loop10 + "/message/value.json");

  ASSERT_TRUE(test::live_send(port, R"({"event":"set","data":{")" + loop1 + R"(/start_button/value":true}})"));
  EXPECT_TRUE(test::wait_until([&] { return sw910_get(port, "/io" + loop1 + "/state/value.json").find("fail") != std::string::npos; }, 30s))
      << sw910_get(port, "/io" + loop1 + "/state/value.json");
  EXPECT_NE(sw910_get(port, "/io" + loop1 + "/message/value.json").find("Message timed out"), std::string::npos);

  qva.signal(SIGTERM);
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
