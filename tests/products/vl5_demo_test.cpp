// The shipped VL5 demo end to end: the real program on config/vl5.xml and
// its config/vl5.machine.json, read and set over HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

std::string vl5_text(unsigned short port, const std::string& path) {
  const test::HttpReply reply = test::HttpConnection(port).request(test::http::verb::get, path);
  return reply.status == 200 ? reply.body : std::string();
}

double vl5_number(unsigned short port, const std::string& path) {
  const std::string body = vl5_text(port, path);
  return body.empty() ? std::nan("") : std::strtod(body.c_str(), nullptr);
}

int vl5_put(unsigned short port, const std::string& path, const std::string& json) {
  return test::HttpConnection(port).request(test::http::verb::put, path, json).status;
}

TEST(Vl5Demo, InputsAndRangesOfTheRealProgram) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "vl5", {"vl5_pru0", "vl5_pru1"});
  const unsigned short port = demo.port;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  const std::string adc = "/io/vl5/adc/";
  // Input 1 is a constant 2.5 V, input 2 -1.25 V, input 8 9 V (+-10 V range).
  double first = std::nan("");
  ASSERT_TRUE(test::wait_until(
      [&] { return std::abs((first = vl5_number(port, adc + "channel_1/value.json")) - 2.5) < 0.01; }, 30s))
      << first << "\n" << qva.out();
  // The channels settle one after another: a slow machine may show channel 1
  // before the others.
  for (const auto& [channel, volts] : {std::pair<std::string, double>{"channel_2", -1.25}, {"channel_8", 9.0}}) {
    double reading = std::nan("");
    EXPECT_TRUE(test::wait_until(
        [&] { return std::abs((reading = vl5_number(port, adc + channel + "/value.json")) - volts) < 0.01; }, 30s))
        << channel << " reads " << reading;
  }
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs(vl5_number(port, adc + "channel_1/raw/value.json") - 2.5) < 0.01; }, 10s));
  EXPECT_NEAR(vl5_number(port, adc + "conversion_frequency/value.json"), 10000.0, 1.0);

  const std::string page = vl5_text(port, "/io/vl5/adc.html");
  EXPECT_NE(page.find("Calibrated Plot"), std::string::npos);
  EXPECT_NE(page.find("Raw Voltage Plot"), std::string::npos);

  // +-5 V: input 8 (9 V) is beyond the range and flagged; input 1 still reads.
  ASSERT_EQ(vl5_put(port, adc + "range/value.json", "\"range_0\""), 200);
  EXPECT_EQ(vl5_text(port, "/io/vl5/gpio_1/6/command/value.json"), "false");
  EXPECT_TRUE(test::wait_until([&] { return vl5_text(port, adc + "channel_8/overrange/value.json") == "true"; }, 10s));
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs(vl5_number(port, adc + "channel_1/value.json") - 2.5) < 0.01; }, 10s));
  ASSERT_EQ(vl5_put(port, adc + "over_sample/value.json", "\"6\""), 200);
  EXPECT_EQ(vl5_text(port, "/io/vl5/gpio_1/7/command/value.json"), "false");
  EXPECT_EQ(vl5_text(port, "/io/vl5/gpio_1/2/command/value.json"), "true");
  EXPECT_EQ(vl5_text(port, "/io/vl5/gpio_1/3/command/value.json"), "true");
  EXPECT_EQ(vl5_text(port, adc + "channel_4/frontend/value.json"), "\"6\"");

  // The loop master of the machine file runs the VL5 over its fiber loop and
  // ramps the VL5's analog output 1, which drives the DAC's "Analog Output 1".
  const std::string dac = "/io/vl5/dac/";
  const std::string fiber = "/io/vl5/loop/vl5_fiber/";
  double ramp = std::nan("");
  ASSERT_TRUE(test::wait_until([&] { return !std::isnan(ramp = vl5_number(port, fiber + "analog_out_1/value.json")); },
                               30s))
      << qva.out();
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs(vl5_number(port, fiber + "analog_out_1/value.json") - ramp) > 0.1; }, 20s));
  EXPECT_TRUE(test::wait_until(
      [&] {
        return std::abs(vl5_number(port, dac + "channel_1/value.json") -
                        vl5_number(port, fiber + "analog_out_1/value.json")) < 0.02;
      },
      10s));
  // The output reads back, through the firmware's DAC service, the code it output.
  double readback = std::nan("");
  EXPECT_TRUE(test::wait_until(
      [&] {
        readback = vl5_number(port, dac + "channel_1/readback/value.json");
        return std::abs(readback - vl5_number(port, dac + "channel_1/value.json")) < 0.02;
      },
      20s))
      << readback << "\n" << qva.out();

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(qva.out().find("Wrong"), std::string::npos) << qva.out();
}

}  // namespace
