// The real program on the shipped ten-loop controller configuration, on the
// simulated AM572x: a live-data client runs the loopback tests of loop 10
// (in loopback in the configuration's board settings) and loop 1 (whose line
// carries a simulated instrument, which returns none of the loop's bytes).
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <csignal>

#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/ScopedMachine.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

// One text message to the live-data endpoint, every step bounded.
bool sw910_live_set(unsigned short port, const std::string& message) {
  namespace beast = boost::beast;
  boost::asio::io_context io;
  beast::websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).expires_after(10s);
  bool done = false;
  beast::error_code result;
  beast::get_lowest_layer(ws).async_connect(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
      [&](beast::error_code ec) {
        if (ec) {
          result = ec;
          done = true;
          return;
        }
        ws.async_handshake("127.0.0.1:" + std::to_string(port), "/", [&](beast::error_code ec) {
          if (ec) {
            result = ec;
            done = true;
            return;
          }
          ws.async_write(boost::asio::buffer(message), [&](beast::error_code ec, std::size_t) {
            result = ec;
            done = true;
          });
        });
      });
  io.run_for(15s);
  if (!done) return false;
  // Let the program read the message before the connection goes.
  io.restart();
  ws.async_close(beast::websocket::close_code::normal, [](beast::error_code) {});
  io.run_for(5s);
  return !result;
}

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
  ASSERT_TRUE(sw910_live_set(port, R"({"event":"set","data":{")" + loop10 + R"(/start_button/value":true}})"));
  EXPECT_TRUE(test::wait_until([&] { return sw910_get(port, "/io" + loop10 + "/state/value.json").find("pass") != std::string::npos; }, 30s))
      << sw910_get(port, "/io" + loop10 + "/state/value.json") << sw910_get(port, "/io" + loop10 + "/message/value.json");

  ASSERT_TRUE(sw910_live_set(port, R"({"event":"set","data":{")" + loop1 + R"(/start_button/value":true}})"));
  EXPECT_TRUE(test::wait_until([&] { return sw910_get(port, "/io" + loop1 + "/state/value.json").find("fail") != std::string::npos; }, 30s))
      << sw910_get(port, "/io" + loop1 + "/state/value.json");
  EXPECT_NE(sw910_get(port, "/io" + loop1 + "/message/value.json").find("Message timed out"), std::string::npos);

  qva.signal(SIGTERM);
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
