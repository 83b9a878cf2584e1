// The shipped four-channel integrator demo end to end: the real program on
// config/sz8.xml and its config/sz8.machine.json, read and set over HTTP on
// 127.0.0.1.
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

unsigned short sz8_free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

std::string sz8_shipped(const std::string& file) {
  std::string text;
  EXPECT_TRUE(filesystem::read_file(std::string(QVA_SOURCE_DIR) + "/" + file, text)) << file;
  return text;
}

std::string sz8_get(unsigned short port, const std::string& path) {
  const test::HttpReply reply = test::HttpConnection(port).request(test::http::verb::get, "/io/sz8/" + path);
  return reply.status == 200 ? reply.body : std::string();
}

double sz8_number(unsigned short port, const std::string& path) {
  const std::string body = sz8_get(port, path + "/value.json");
  return body.empty() ? std::nan("") : std::strtod(body.c_str(), nullptr);
}

int sz8_put(unsigned short port, const std::string& path, const std::string& body) {
  return test::HttpConnection(port).request(test::http::verb::put, "/io/sz8/" + path + "/value.json", body).status;
}

TEST(SZ8Demo, ChannelsShowTheSourceCurrentsOfTheRealProgram) {
  test::DeviceRoot device;
  const unsigned short port = sz8_free_port();
  std::string config = sz8_shipped("config/sz8.xml");
  const std::string shipped_port = "<port value=\"8080\"/>";
  const auto at = config.find(shipped_port);
  ASSERT_NE(at, std::string::npos);
  config.replace(at, shipped_port.size(), "<port value=\"" + std::to_string(port) + "\"/>");
  // The simulated source meter on a free port too, in both files.
  const std::string meter = std::to_string(sz8_free_port());
  const std::string shipped_meter = "<port value=\"52451\"/>";
  const auto meter_at = config.find(shipped_meter);
  ASSERT_NE(meter_at, std::string::npos);
  config.replace(meter_at, shipped_meter.size(), "<port value=\"" + meter + "\"/>");
  std::string machine = sz8_shipped("config/sz8.machine.json");
  const std::string machine_meter = "\"port\": 52451";
  const auto machine_at = machine.find(machine_meter);
  ASSERT_NE(machine_at, std::string::npos);
  machine.replace(machine_at, machine_meter.size(), "\"port\": " + meter);
  device.write("/root/config/system.xml", config);
  device.write("/sim/machine.json", machine);
  for (const char* name : {"sz8_pru0", "zek6_pru0", "zek6_pru1"}) {
    device.write(std::string("/root/bin/") + name + "_app.bin", sim::PruSubsystem::stubImage(name));
    device.write(std::string("/root/bin/") + name + "_data.bin", std::string(4, '\0'));
  }

  test::ChildProcess qva(test::program_path(), {"--dir", device.path("/root/config"), "system.xml"}, device.dir());
  // The listener may open after the initialisation's line.
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(port), 60000)) << qva.out();
  // Channel 1 carries the source meter's current: the program's client of
  // the meter, configured for it, sources 50 nA, and the channel's converter
  // reads 2 % high. Channel 2 carries a sine of 100 +- 50 nA.
  ASSERT_EQ(sz8_put(port, "calibration/keithley/enabled", "true"), 200);
  ASSERT_TRUE(test::wait_until(
      [&] { return sz8_get(port, "calibration/keithley/socket/connected/value.json") == "true"; }, 30s))
      << qva.out();
  EXPECT_EQ(sz8_put(port, "calibration/keithley/source_mode/source_current", "true"), 200);
  EXPECT_EQ(sz8_put(port, "calibration/keithley/source_value", "5e-08"), 200);
  EXPECT_EQ(sz8_put(port, "calibration/keithley/output/output_on", "true"), 200);
  double first = std::nan("");
  ASSERT_TRUE(test::wait_until([&] { return std::abs((first = sz8_number(port, "sz8_adc/channel_1")) - 51.0) < 0.5; }, 30s))
      << first << "\n" << qva.out();
  EXPECT_NE(sz8_get(port, "sz8_adc/channel_1/units.json").find("nA"), std::string::npos);
  const double sine = sz8_number(port, "sz8_adc/channel_2");
  EXPECT_TRUE(test::wait_until([&] { return std::abs(sz8_number(port, "sz8_adc/channel_2") - sine) > 0.1; }, 10s));

  // Sample units in pC.
  EXPECT_EQ(sz8_put(port, "sz8_adc/adc_unit", "\"adc_unit_pC\""), 200);
  EXPECT_TRUE(test::wait_until(
      [&] { return sz8_get(port, "sz8_adc/channel_1/units.json").find("pC") != std::string::npos; }, 10s));

  // The integration capacitor drives the range lines (range_7: all three high).
  EXPECT_EQ(sz8_put(port, "sz8_adc/external_integrators/range", "\"range_7\""), 200);
  EXPECT_TRUE(test::wait_until(
      [&] {
        return sz8_get(port, "gpio_1/12/readback/value.json") == "true" &&
               sz8_get(port, "gpio_0/26/readback/value.json") == "true" &&
               sz8_get(port, "gpio_0/27/readback/value.json") == "true";
      },
      10s));

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
