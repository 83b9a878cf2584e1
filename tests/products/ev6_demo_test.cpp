// The shipped two-channel integrator demo end to end: the real program on
// config/ev6.xml and its config/ev6.machine.json, read and pressed over
// HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "sim/PruSubsystem.h"
#include "std/filesystem.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

unsigned short ev6_free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

std::string ev6_shipped(const std::string& file) {
  std::string text;
  EXPECT_TRUE(filesystem::read_file(std::string(QVA_SOURCE_DIR) + "/" + file, text)) << file;
  return text;
}

std::string ev6_get(unsigned short port, const std::string& path) {
  const test::HttpReply reply = test::HttpConnection(port).request(test::http::verb::get, "/io/ev6/" + path);
  return reply.status == 200 ? reply.body : std::string();
}

double ev6_number(unsigned short port, const std::string& path) {
  const std::string body = ev6_get(port, path + "/value.json");
  return body.empty() ? std::nan("") : std::strtod(body.c_str(), nullptr);
}

int ev6_put(unsigned short port, const std::string& path, const std::string& body) {
  return test::HttpConnection(port).request(test::http::verb::put, "/io/ev6/" + path + "/value.json", body).status;
}

TEST(EV6Demo, ChannelsShowTheSourceCurrentsAndTheResetSecond) {
  test::DeviceRoot device;
  const unsigned short port = ev6_free_port();
  std::string config = ev6_shipped("config/ev6.xml");
  const std::string shipped_port = "<port value=\"8080\"/>";
  const auto at = config.find(shipped_port);
  ASSERT_NE(at, std::string::npos);
  config.replace(at, shipped_port.size(), "<port value=\"" + std::to_string(port) + "\"/>");
  // The simulated source meter on a free port too, in both files.
  const std::string meter = std::to_string(ev6_free_port());
  const std::string shipped_meter = "<port value=\"52452\"/>";
  const auto meter_at = config.find(shipped_meter);
  ASSERT_NE(meter_at, std::string::npos);
  config.replace(meter_at, shipped_meter.size(), "<port value=\"" + meter + "\"/>");
  std::string machine = ev6_shipped("config/ev6.machine.json");
  const std::string machine_meter = "\"port\": 52452";
  const auto machine_at = machine.find(machine_meter);
  ASSERT_NE(machine_at, std::string::npos);
  machine.replace(machine_at, machine_meter.size(), "\"port\": " + meter);
  device.write("/root/config/system.xml", config);
  device.write("/sim/machine.json", machine);
  device.write("/root/bin/ev6_pru0_app.bin", sim::PruSubsystem::stubImage("ev6_pru0"));
  device.write("/root/bin/ev6_pru0_data.bin", std::string(4, '\0'));

  test::ChildProcess qva(test::program_path(), {"--dir", device.path("/root/config"), "system.xml"}, device.dir());
  // The listener may open after the initialisation's line.
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(port), 60000)) << qva.out();
  // Channel 1 carries the source meter's current: the program's client of
  // the meter, configured for it, sources 30 nA, and the channel's converter
  // reads 2 % high. Channel 2 carries a sine of 20 +- 10 nA.
  ASSERT_EQ(ev6_put(port, "calibration/keithley/enabled", "true"), 200);
  ASSERT_TRUE(test::wait_until(
      [&] { return ev6_get(port, "calibration/keithley/socket/connected/value.json") == "true"; }, 30s))
      << qva.out();
  EXPECT_EQ(ev6_put(port, "calibration/keithley/source_mode/source_current", "true"), 200);
  EXPECT_EQ(ev6_put(port, "calibration/keithley/source_value", "3e-08"), 200);
  EXPECT_EQ(ev6_put(port, "calibration/keithley/output/output_on", "true"), 200);
  double first = std::nan("");
  ASSERT_TRUE(test::wait_until([&] { return std::abs((first = ev6_number(port, "adc/channel_1")) - 30.6) < 0.3; }, 30s))
      << first << "\n" << qva.out();
  EXPECT_NE(ev6_get(port, "adc/channel_1/units.json").find("nA"), std::string::npos);
  double second = std::nan("");
  EXPECT_TRUE(test::wait_until(
      [&] {
        second = ev6_number(port, "adc/channel_2");
        return second > 9.5 && second < 30.5;
      },
      10s))
      << second;
  EXPECT_NEAR(ev6_number(port, "adc/conversion_period"), 1000.0, 1.0);

  // The reset: the converter at 10 kHz (the timer at half of it, so the
  // stand-in measures a 100 us period) for a second, then back. Each press
  // extends the second, so a slow read still finds it.
  EXPECT_TRUE(test::wait_until(
      [&] {
        EXPECT_EQ(ev6_put(port, "adc/external_integrators/reset", "true"), 200);
        return std::abs(ev6_number(port, "adc/conversion_period") - 100.0) < 1.0;
      },
      10s));
  EXPECT_TRUE(test::wait_until([&] { return std::abs(ev6_number(port, "adc/conversion_period") - 1000.0) < 1.0; }, 10s));
  EXPECT_DOUBLE_EQ(ev6_number(port, "adc/integration_frequency"), 1000.0);
  EXPECT_TRUE(test::wait_until([&] { return std::abs(ev6_number(port, "adc/channel_1") - 30.6) < 0.3; }, 10s));

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
