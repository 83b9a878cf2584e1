// The shipped RU5 demo end to end: the real program on config/ru5.xml and
// its config/ru5.machine.json, read and set over HTTP on 127.0.0.1.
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

std::string ru5_text(unsigned short port, const std::string& path) {
  const test::HttpReply reply = test::HttpConnection(port).request(test::http::verb::get, path);
  return reply.status == 200 ? reply.body : std::string();
}

double ru5_number(unsigned short port, const std::string& path) {
  const std::string body = ru5_text(port, path);
  return body.empty() ? std::nan("") : std::strtod(body.c_str(), nullptr);
}

int ru5_put(unsigned short port, const std::string& path, const std::string& json) {
  return test::HttpConnection(port).request(test::http::verb::put, path, json).status;
}

TEST(Ru5Demo, ProbeAndSecondInputAcquisitionAndMonitorOutput) {
  test::DeviceRoot device;
  // The inputs on their own signal sources (the calibration's demo test
  // drives them through the source meter).
  const test::DemoRoot demo(device, "ru5", {"ru5_pru0"}, test::DemoRoot::withoutSourceMeter);
  // The meter's client, enabled by the demo, finds nothing on a free port.
  demo.edit(test::DemoRoot::kConfig, "<port value=\"52452\"/>",
            "<port value=\"" + std::to_string(test::DemoRoot::freePort()) + "\"/>");
  const unsigned short port = demo.port;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  const std::string adc = "/io/ru5/adc/";
  // The probe is a sine of 0.5 V about 1.5 V, the second input -0.75 V.
  double probe = std::nan("");
  ASSERT_TRUE(test::wait_until(
      [&] { return std::abs((probe = ru5_number(port, adc + "channel_1/value.json")) - 1.5) < 0.55; }, 30s))
      << probe << "\n" << qva.out();
  EXPECT_NEAR(ru5_number(port, adc + "channel_2/value.json"), -0.75, 0.01);
  EXPECT_TRUE(test::wait_until([&] { return ru5_number(port, adc + "channel_1/value.json") != probe; }, 10s));
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs(ru5_number(port, adc + "channel_2/raw/value.json") + 0.75) < 0.01; }, 10s));
  // The clock generator runs at "150000": about 150.6 kHz, as the PRU measures it.
  EXPECT_NEAR(ru5_number(port, adc + "conversion_frequency/value.json"), 150000.0, 0.5);
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs(ru5_number(port, adc + "conversion_period/value.json") - 6.64) < 0.01; }, 10s))
      << ru5_number(port, adc + "conversion_period/value.json");

  const std::string page = ru5_text(port, "/io/ru5.html");
  EXPECT_NE(page.find("series-configuration"), std::string::npos);
  EXPECT_NE(page.find("/ru5/i2c2/conversion_clock/clock"), std::string::npos);

  // One burst of the data acquisition records both inputs.
  const std::string window = adc + "data_acquisition/";
  ASSERT_EQ(ru5_put(port, window + "start_trigger/enabled/value.json", "false"), 200);
  ASSERT_EQ(ru5_put(port, window + "collect_button/value.json", "true"), 200);
  EXPECT_TRUE(test::wait_until([&] { return ru5_number(port, window + "sample_count/value.json") >= 1000; }, 20s))
      << ru5_text(port, window + "sample_count/value.json");
  EXPECT_EQ(ru5_text(port, window + "config/column_names/value.json"), R"(["time","channel_1","channel_2"])");

  // "Monitor Out": the firmware's DAC service outputs the code and reads it back.
  ASSERT_EQ(ru5_put(port, "/io/ru5/dac/channel_1/value.json", "2.5"), 200);
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs(ru5_number(port, "/io/ru5/dac/channel_1/readback/value.json") - 2.5) < 0.01; }, 20s))
      << ru5_text(port, "/io/ru5/dac/channel_1/readback/value.json");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(qva.out().find("Wrong"), std::string::npos) << qva.out();
}

// The shipped demo as a new user starts it: with nothing enabled or pressed
// both inputs read the source meter's 1.5 V through the client that the
// configuration enables; a level written to the client moves them.
TEST(Ru5Demo, AFreshDemosInputsReadTheSourceMeterWithNothingDone) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ru5", {"ru5_pru0"});
  demo.moveSourceMeter(52452);
  const unsigned short port = demo.port;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  const std::string adc = "/io/ru5/adc/";
  double probe = std::nan("");
  ASSERT_TRUE(test::wait_until(
      [&] { return std::abs((probe = ru5_number(port, adc + "channel_1/raw/value.json")) - 1.5) < 0.01; }, 30s))
      << probe << "\n" << qva.out();
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs(ru5_number(port, adc + "channel_2/raw/value.json") - 1.5) < 0.01; }, 10s));
  EXPECT_EQ(ru5_put(port, "/io/ru5/calibration/keithley/source_value/value.json", "0.5"), 200);
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs((probe = ru5_number(port, adc + "channel_1/raw/value.json")) - 0.5) < 0.01; }, 10s))
      << probe;
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
