// The shipped EY730 demo end to end: the real program on config/ey730.xml
// and its config/ey730.machine.json on 127.0.0.1, followed by a live-data
// session over WebSocket and read and set over HTTP. The dose session itself
// is ey730_browser_test's.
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
#include <sstream>
#include <string>
#include <vector>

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

TEST(Ey730Demo, AtRestTheBeamIsOffAndTheInstrumentIsConfiguredForUse) {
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

  // No session, no beam: the primary dose reads no current (in nA).
  double rest = std::nan("");
  ASSERT_TRUE(test::wait_until(
      [&] {
        poll();
        rest = follower.latest();
        return follower.updates() > 3 && std::abs(rest) < 5.0;
      },
      30s))
      << rest << " over HTTP " << ey730_number(port, "mezzanine/channel_1") << " after " << follower.updates()
      << " updates, the last message " << follower.lastMessage() << " " << live.error.message() << "\n"
      << qva.out();
  EXPECT_NE(ey730_get(port, "mezzanine/channel_1/units.json").find("nA"), std::string::npos);
  EXPECT_NE(ey730_get(port, "mezzanine/channel_1/label.json").find("Primary Dose"), std::string::npos);
  EXPECT_LT(std::abs(ey730_number(port, "mezzanine/channel_2")), 5.0);

  // The shipped spots are loaded, and the settings of the configuration
  // stand after the start passes: FR2 the safety input, its level safe,
  // and the interlocks enabled.
  EXPECT_TRUE(test::wait_until([&] { return ey730_get(port, "dose_controller/points_valid/value.json") == "true"; }, 10s))
      << qva.out();
  EXPECT_EQ(ey730_get(port, "dose_controller/control_point_count/value.json"), "36");
  EXPECT_EQ(ey730_get(port, "fr2/mode/value.json"), "\"pru_input\"");
  EXPECT_EQ(ey730_get(port, "fr2/process_signal/value.json"), "\"in_safety\"");
  EXPECT_TRUE(test::wait_until([&] { return ey730_get(port, "dose_controller/in_safety/digital/value.json") == "true"; }, 10s));
  for (const char* interlock :
       {"stopping_permit/hv_state_interlock", "pausing_permit/hv_state_interlock",
        "stopping_permit/safety_state_interlock", "pausing_permit/safety_state_interlock",
        "stopping_permit/overrange_interlock", "pausing_permit/overrange_interlock",
        "stopping_permit/stopping_overdose_interlock", "pausing_permit/pausing_overdose_interlock",
        "ready_permit/charge_prescription_limit_interlock", "stopping_permit/position_x_interlock",
        "stopping_permit/position_y_interlock", "stopping_permit/sigma_x_interlock",
        "stopping_permit/sigma_y_interlock", "stopping_permit/dose_strip_x_max_interlock",
        "stopping_permit/dose_strip_x_min_interlock", "stopping_permit/dose_strip_y_max_interlock",
        "stopping_permit/dose_strip_y_min_interlock", "stopping_permit/dose_primary_limit_interlock",
        "stopping_permit/pru_synchronized_interlock", "stopping_permit/buffer_overrun_interlock"})
    EXPECT_EQ(ey730_get(port, std::string("dose_controller/") + interlock + "/enabled/value.json"), "true")
        << interlock;
  // The safety input holds no fault; the high voltage, off, does.
  EXPECT_EQ(ey730_get(port, "dose_controller/stopping_permit/safety_state_interlock/value.json"), "0");
  EXPECT_TRUE(test::wait_until(
      [&] { return ey730_get(port, "dose_controller/stopping_permit/hv_state_interlock/value.json") == "1"; }, 10s));

  // The dose controller starts reset, its protected settings open (the
  // stopping permit, revoked by the high voltage off, leaves it "locked").
  auto put = [&](const std::string& path, const std::string& json) {
    return test::HttpConnection(port).request(test::http::verb::put, "/io/ey730/" + path + "/value.json", json).status;
  };
  EXPECT_EQ(ey730_get(port, "dose_controller/pru_command_state/value.json"), "3");
  EXPECT_EQ(ey730_get(port, "dose_controller/state/value.json"), "\"locked\"");
  EXPECT_EQ(ey730_get(port, "mezzanine/range_1/value.json"), "\"1\"");
  ASSERT_EQ(put("dose_controller/reset_button", "true"), 200);
  EXPECT_TRUE(test::wait_until(
      [&] { return ey730_get(port, "dose_controller/pru_command_state/value.json") == "3"; }, 10s));
  // Reset reloads the spots.
  EXPECT_TRUE(test::wait_until(
      [&] { return ey730_get(port, "dose_controller/points_valid/value.json") == "true"; }, 10s));

  // "Primary Dose Range" to "2" (100 kOhm): the simulated lines move.
  EXPECT_EQ(put("mezzanine/range_1", "\"2\""), 200);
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
  EXPECT_LT(std::abs(follower.latest()), 50.0);

  live.close();
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(qva.out().find("Wrong"), std::string::npos) << qva.out();
}

// The README's steps on a fresh root: the controller comes up reset (so the
// protected settings are open), a Start is refused while the high voltage
// is off and while the plan would dose more than the prescription the page
// shows, and with the high voltage on the shipped plan doses that
// prescription. Then a plan whose spots each end within one sample, faster
// than the board's samples follow them: the controller still reaches the
// state its firmware reports, and Stop and Reset work.
TEST(Ey730Demo, AFreshRootDosesThePrescriptionItShowsAndEveryFinishedSessionCanBeReset) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ey730", {"ey730_pru0", "zek6_pru1"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const std::string controller = "/io/ey730/dose_controller/";
  const auto value = [&](const std::string& io) { return demo.get(controller + io + "/value.json"); };
  const auto command = [&] { return value("pru_command_state"); };
  const auto press = [&](const std::string& button) { return demo.put(controller + button, "true"); };

  // At rest: reset commanded, "locked" (the high voltage is off).
  ASSERT_TRUE(test::wait_until([&] { return value("points_valid") == "true" && value("state") == "\"locked\""; }, 30s))
      << value("state") << " " << value("points_valid") << "\n" << qva.out();
  EXPECT_EQ(command(), "3");
  EXPECT_EQ(demo.put("/io/ey730/mezzanine/range_1", "\"1\""), 200);
  // The page's prescription is the shipped plan's total.
  double plan = 0;
  {
    std::istringstream csv(device.read("/root/config/control/control_points.csv"));
    std::string line;
    std::getline(csv, line);
    while (std::getline(csv, line)) {
      std::istringstream cells(line);
      std::string cell;
      for (int column = 0; column <= 6 && std::getline(cells, cell, ','); ++column)
        if (column == 6) plan += std::strtod(cell.c_str(), nullptr) * 1e9;
    }
  }
  EXPECT_NEAR(plan, 3600.0, 1e-6);
  EXPECT_EQ(demo.number(controller + "charge_prescription"), 3600.0);
  EXPECT_EQ(demo.number("/io/ey730/high_voltage/command_voltage"), 100.0);

  // The high voltage off: a Start is refused (the button is disabled), the
  // controller left reset.
  press("start_button");
  EXPECT_EQ(command(), "3");

  // The high voltage on, settled at 100 V.
  ASSERT_EQ(demo.put("/io/ey730/high_voltage/permit/user_command", "true"), 200);
  ASSERT_TRUE(test::wait_until(
      [&] {
        return std::abs(demo.number("/io/ey730/high_voltage/monitor_voltage_internal") - 100.0) < 1.0 &&
               value("state") == "\"ready\"";
      },
      60s))
      << demo.number("/io/ey730/high_voltage/monitor_voltage_internal") << " " << value("state");
  // A prescription below the plan: refused.
  ASSERT_EQ(demo.put(controller + "charge_prescription", "1000"), 200);
  ASSERT_EQ(press("start_button"), 200);
  EXPECT_EQ(command(), "3");
  EXPECT_TRUE(qva.waitForOutput("start refused: the control points add up to", 10000)) << qva.out();
  ASSERT_EQ(demo.put(controller + "charge_prescription", "3600"), 200);

  // The shipped plan to its prescription.
  ASSERT_EQ(press("start_button"), 200);
  EXPECT_EQ(command(), "1");
  ASSERT_TRUE(test::wait_until([&] { return value("state") == "\"completed\""; }, 120s))
      << value("state") << " at point " << value("control_point_index") << "\n" << qva.out();
  double charge = std::nan("");
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs((charge = demo.number(controller + "charge_accumulation")) - 3600.0) < 72.0; }, 10s))
      << charge;

  // Spots of 1 pC each, done within one conversion, so that the board's
  // samples see the spot number jump.
  ASSERT_EQ(press("reset_button"), 200);
  ASSERT_EQ(command(), "3");
  {
    std::istringstream csv(test::DemoRoot::shipped("config/ey730.control/control_points.csv"));
    std::string line, tiny;
    for (int row = 0; row < 9 && std::getline(csv, line); ++row) {
      if (row > 0) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
        cells[6] = "1e-12";
        line.clear();
        for (std::size_t c = 0; c < cells.size(); ++c) line += (c ? "," : "") + cells[c];
      }
      tiny += line + "\n";
    }
    device.write("/root/config/control/control_points.csv", tiny);
  }
  ASSERT_EQ(press("reset_button"), 200);
  ASSERT_TRUE(test::wait_until(
      [&] { return value("control_point_count") == "8" && value("points_valid") == "true" && value("state") == "\"ready\""; },
      30s))
      << value("control_point_count") << " " << value("state");
  ASSERT_EQ(press("start_button"), 200);
  // The firmware ends the session within microseconds; the controller
  // follows it to its state.
  std::string state;
  ASSERT_TRUE(test::wait_until(
      [&] {
        state = value("state");
        return state == "\"completed\"" || state == "\"stopped\"";
      },
      20s))
      << state << " firmware state " << value("pru_state") << " ARM state " << value("arm_state") << "\n"
      << qva.out();
  EXPECT_EQ(value("pru_state"), state == "\"completed\"" ? "4" : "3") << state;
  // Stop and Reset answer; the protected settings open again.
  // (Stop is disabled over a finished session; a press changes nothing.)
  press("stop_button");
  EXPECT_NE(value("state"), "\"dosing\"");
  ASSERT_EQ(press("reset_button"), 200);
  EXPECT_EQ(command(), "3");
  EXPECT_EQ(demo.put("/io/ey730/mezzanine/range_1", "\"2\""), 200);
  EXPECT_EQ(demo.get("/io/ey730/mezzanine/range_1/value.json"), "\"2\"");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
