// The NW5 demo's gain calibration end to end: the real program on
// config/nw5.xml and its config/nw5.machine.json (the simulated source meter
// wired to the input, range "4" made 1 % high), driven by a live-data client
// on 127.0.0.1 as the calibration page drives it. The meter and the web
// server listen on free ports.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/PruSubsystem.h"
#include "std/filesystem.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

unsigned short nw5demo_free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

std::string nw5demo_shipped(const std::string& file) {
  std::string text;
  EXPECT_TRUE(filesystem::read_file(std::string(QVA_SOURCE_DIR) + "/" + file, text)) << file;
  return text;
}

void nw5demo_replace(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

std::string nw5demo_get(unsigned short port, const std::string& path) {
  const test::HttpReply reply = test::HttpConnection(port).request(test::http::verb::get, "/io/nw5/" + path);
  return reply.status == 200 ? reply.body : std::string();
}

double nw5demo_number(unsigned short port, const std::string& path) {
  const std::string body = nw5demo_get(port, path + "/value.json");
  return body.empty() ? std::nan("") : std::strtod(body.c_str(), nullptr);
}

// One "set" message to the live-data endpoint, every step bounded.
bool nw5demo_live_set(unsigned short port, const std::string& path, const std::string& json_value) {
  namespace beast = boost::beast;
  const std::string message = R"({"event":"set","data":{"/nw5/)" + path + R"(/value":)" + json_value + "}}";
  boost::asio::io_context io;
  beast::websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).expires_after(10s);
  bool done = false;
  beast::error_code result;
  beast::get_lowest_layer(ws).async_connect(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), [&](beast::error_code ec) {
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

TEST(Nw5CalibrationDemo, TheInputsGainRunFitsTheResistancesThroughTheMeter) {
  test::DeviceRoot device;
  const unsigned short port = nw5demo_free_port();
  const unsigned short meter_port = nw5demo_free_port();
  std::string config = nw5demo_shipped("config/nw5.xml");
  nw5demo_replace(config, "<port value=\"8080\"/>", "<port value=\"" + std::to_string(port) + "\"/>");
  nw5demo_replace(config, "<port value=\"52451\"/>", "<port value=\"" + std::to_string(meter_port) + "\"/>");
  device.write("/root/config/system.xml", config);
  nlohmann::json machine = nlohmann::json::parse(nw5demo_shipped("config/nw5.machine.json"));
  ASSERT_EQ(machine["source meter"]["port"], 52451);
  machine["source meter"]["port"] = meter_port;
  machine["nw5"]["resistance_errors"] = {0, 0, 0, 0, 0.01, 0, 0, 0};
  device.write("/sim/machine.json", machine.dump());
  for (const char* name : {"nw5_pru0", "nw5_pru1"}) {
    device.write(std::string("/root/bin/") + name + "_app.bin", sim::PruSubsystem::stubImage(name));
    device.write(std::string("/root/bin/") + name + "_data.bin", std::string(4, '\0'));
  }

  test::ChildProcess qva(test::program_path(), {"--dir", device.path("/root/config"), "system.xml"}, device.dir());
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(port), 30000)) << qva.out();
  // Samples of 200 ms at the run's averaging of 50000, and points of 2 s.
  ASSERT_TRUE(nw5demo_live_set(port, "adc/conversion_frequency", "250000"));
  ASSERT_TRUE(nw5demo_live_set(port, "calibration/measured_input/measurement_duration", "2"));
  ASSERT_TRUE(test::wait_until([&] { return nw5demo_number(port, "adc/conversion_frequency") == 250000.0; }, 10s));

  // The operator enables the meter and makes it a current source, output on.
  const std::string meter = "calibration/keithley/";
  ASSERT_TRUE(nw5demo_live_set(port, meter + "enabled", "true"));
  ASSERT_TRUE(test::wait_until([&] { return nw5demo_get(port, meter + "socket/connected/value.json") == "true"; }, 20s))
      << qva.out();
  ASSERT_TRUE(nw5demo_live_set(port, meter + "source_mode/source_current", "true"));
  ASSERT_TRUE(nw5demo_live_set(port, meter + "output/output_on", "true"));

  const std::string sequence = "adc/channels1/calibrate_input_sequence/";
  auto resistances = [&] {
    std::vector<double> ohms;
    for (int range = 0; range < 8; ++range)
      ohms.push_back(nw5demo_number(port, "adc/channels1/frontend/" + std::to_string(range) + "/resistance"));
    return ohms;
  };
  const std::vector<double> nominal = {50e6, 50e6, 5e6, 5e6, 500e3, 50e3, 5e3, 500};
  ASSERT_EQ(resistances(), nominal);
  ASSERT_TRUE(nw5demo_live_set(port, sequence + "start_button", "true"));
  ASSERT_TRUE(test::wait_until([&] { return nw5demo_get(port, sequence + "state/value.json") == "\"running\""; }, 10s));
  ASSERT_TRUE(test::wait_until([&] { return nw5demo_get(port, sequence + "state/value.json") != "\"running\""; }, 240s));
  EXPECT_EQ(nw5demo_get(port, sequence + "state/value.json"), "\"complete\"") << qva.out();
  std::vector<double> fitted = resistances();
  ASSERT_EQ(fitted.size(), 8u);
  for (std::size_t range = 0; range < 8; ++range) {
    const double simulated = nominal[range] * (range == 4 ? 1.01 : 1.0);
    EXPECT_NEAR(fitted[range], simulated, 0.002 * simulated) << range;
  }
  EXPECT_EQ(nw5demo_get(port, "adc/adc_unit/value.json"), "\"na\"");

  // The meter's port closed: the run fails at the connection and keeps the resistances.
  ASSERT_TRUE(nw5demo_live_set(port, meter + "enabled", "false"));
  ASSERT_TRUE(nw5demo_live_set(port, meter + "port", std::to_string(nw5demo_free_port())));
  ASSERT_TRUE(test::wait_until([&] { return nw5demo_get(port, meter + "socket/connected/value.json") == "false"; }, 10s));
  ASSERT_TRUE(nw5demo_live_set(port, sequence + "start_button", "true"));
  ASSERT_TRUE(test::wait_until([&] { return nw5demo_get(port, sequence + "state/value.json") == "\"failed\""; }, 60s))
      << nw5demo_get(port, sequence + "state/value.json");
  EXPECT_EQ(resistances(), fitted);
  EXPECT_EQ(nw5demo_get(port, "adc/adc_unit/value.json"), "\"na\"");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
