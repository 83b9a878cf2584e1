// The shipped EY730 demo end to end: the real program on config/ey730.xml
// and its config/ey730.machine.json on 127.0.0.1, followed by a live-data
// session over WebSocket and set over HTTP.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kEy730DoseValue = "/ey730/mezzanine/channel_1/value";

std::string ey730_get(unsigned short port, const std::string& path) {
  const test::HttpReply reply = test::HttpConnection(port).request(test::http::verb::get, "/io/ey730/" + path);
  return reply.status == 200 ? reply.body : std::string();
}

double ey730_number(unsigned short port, const std::string& path) {
  const std::string body = ey730_get(port, path + "/value.json");
  return body.empty() ? std::nan("") : std::strtod(body.c_str(), nullptr);
}

// The latest primary dose that the live-data client received, with a count
// of the updates that carried it.
class Ey730DoseFollower {
 public:
  void take(const std::string& message) {
    const std::string& text = message;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_message_ = text.substr(0, 300);
    }
    const std::string key = std::string("\"") + kEy730DoseValue + "\":";
    const auto at = text.find(key);
    if (at == std::string::npos) return;
    auto start = text.find_first_not_of('[', at + key.size());
    if (start == std::string::npos) return;
    const double value = std::strtod(text.c_str() + start, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    latest_ = value;
    ++updates_;
  }
  double latest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
  }
  std::string lastMessage() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_message_;
  }
  int updates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return updates_;
  }

 private:
  std::mutex mutex_;
  std::string last_message_;
  double latest_ = std::nan("");
  int updates_ = 0;
};

// A live-data session over WebSocket whose every wait is bounded: each
// operation runs the client's own loop for at most its limit.
class Ey730LiveData {
 public:
  explicit Ey730LiveData(unsigned short port) : port_(port), ws_(io_) {}

  bool open() {
    error = perform([&](auto handler) {
      boost::beast::get_lowest_layer(ws_).async_connect(
          boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_), handler);
    });
    if (error) return false;
    error = perform([&](auto handler) { ws_.async_handshake("127.0.0.1:" + std::to_string(port_), "/", handler); });
    return !error;
  }
  bool send(const std::string& text) {
    ws_.text(true);
    error = perform([&](auto handler) { ws_.async_write(boost::asio::buffer(text), handler); });
    return !error;
  }
  std::optional<std::string> receive() {
    boost::beast::flat_buffer buffer;
    error = perform([&](auto handler) { ws_.async_read(buffer, handler); });
    if (error) return std::nullopt;
    return boost::beast::buffers_to_string(buffer.data());
  }
  void close() {
    perform([&](auto handler) { ws_.async_close(boost::beast::websocket::close_code::normal, handler); });
  }

  boost::beast::error_code error;

 private:
  template <class Start>
  boost::beast::error_code perform(Start start) {
    std::optional<boost::beast::error_code> result;
    start([&result](boost::beast::error_code ec, auto&&...) { result = ec; });
    io_.restart();
    io_.run_for(5s);
    if (!result) {
      boost::beast::get_lowest_layer(ws_).cancel();
      io_.restart();
      io_.run_for(1s);
      return boost::asio::error::timed_out;
    }
    return *result;
  }

  unsigned short port_;
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
};

TEST(Ey730Demo, ThePrimaryDoseOfTheRealProgramFollowsItsSource) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ey730", {"ey730_pru0", "zek6_pru1"});
  const unsigned short port = demo.port;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();

  // The web server listens shortly after the start passes.
  ASSERT_TRUE(test::wait_until([&] { return !ey730_get(port, "mezzanine/channel_1/units.json").empty(); }, 30s));
  Ey730LiveData live(port);
  ASSERT_TRUE(live.open()) << live.error.message();
  ASSERT_TRUE(live.send(std::string(R"({"event":"subscribe","data":{")") + kEy730DoseValue + R"(":false}})"));
  Ey730DoseFollower follower;
  // One "get" a poll, each answered by an "update" with what changed.
  auto poll = [&] {
    if (!live.send(R"({"event":"get"})")) return;
    if (auto message = live.receive()) follower.take(*message);
  };

  // A slow sine of 3 to 7 uA on range "1" (1 MOhm), in nA.
  double first = std::nan("");
  ASSERT_TRUE(test::wait_until(
      [&] {
        poll();
        return (first = follower.latest()) > 2900 && first < 7100;
      },
      30s))
      << first << " over HTTP " << ey730_number(port, "mezzanine/channel_1") << " after " << follower.updates()
      << " updates, the last message " << follower.lastMessage() << " " << live.error.message() << "\n"
      << qva.out();
  EXPECT_NE(ey730_get(port, "mezzanine/channel_1/units.json").find("nA"), std::string::npos);
  EXPECT_NE(ey730_get(port, "mezzanine/channel_1/label.json").find("Primary Dose"), std::string::npos);
  double second = first;
  EXPECT_TRUE(test::wait_until(
      [&] {
        poll();
        return std::abs((second = follower.latest()) - first) > 1.0;
      },
      10s))
      << first << " " << second;
  EXPECT_GT(second, 2900);
  EXPECT_LT(second, 7100);
  // The secondary dose: 2 uA.
  EXPECT_TRUE(test::wait_until([&] { return std::abs(ey730_number(port, "mezzanine/channel_2") - 2000.0) < 1.0; }, 10s))
      << ey730_number(port, "mezzanine/channel_2");

  // "Primary Dose Range" to "2" (100 kOhm): the simulated lines move, the
  // dose stays the source's current.
  EXPECT_EQ(test::HttpConnection(port)
                .request(test::http::verb::put, "/io/ey730/mezzanine/range_1/value.json", "\"2\"")
                .status,
            200);
  EXPECT_TRUE(test::wait_until([&] { return ey730_get(port, "gpio_0/26/readback/value.json") == "true"; }, 10s));
  EXPECT_EQ(ey730_get(port, "gpio_1/12/readback/value.json"), "false");
  EXPECT_EQ(ey730_get(port, "mezzanine/channel_1/frontend/value.json"), "\"2\"");
  const int updates = follower.updates();
  ASSERT_TRUE(test::wait_until(
      [&] {
        poll();
        return follower.updates() > updates + 5;
      },
      10s));
  EXPECT_GT(follower.latest(), 2900);
  EXPECT_LT(follower.latest(), 7100);

  live.close();
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(qva.out().find("Wrong"), std::string::npos) << qva.out();
}

}  // namespace
