// The shipped four-channel integrator demo end to end: the real program on
// config/sz8.xml and its config/sz8.machine.json, read and set over HTTP on
// 127.0.0.1.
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
  const test::DemoRoot demo(device, "sz8", {"sz8_pru0", "zek6_pru0", "zek6_pru1"});
  const unsigned short port = demo.port;
  // The simulated source meter on a free port too, in both files.
  demo.moveSourceMeter(52451);
  test::ChildProcess qva = demo.start();
  // The listener may open after the initialisation's line.
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(port), 60000)) << qva.out();
  // Channel 1 carries the source meter's current: the program's client of
  // the meter, configured for it, sources 50 nA, and the channel's converter
  // reads 2 % high. Channel 2 carries a sine of 100 +- 50 nA.
  ASSERT_EQ(sz8_put(port, "calibration/keithley/enabled", "true"), 200);
  ASSERT_TRUE(test::wait_until(
      [&] { return sz8_get(port, "calibration/keithley/socket/connected/value.json") == "true"; }, 60s))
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
