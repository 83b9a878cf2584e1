// The shipped two-channel integrator demo end to end: the real program on
// config/ev6.xml and its config/ev6.machine.json, read and pressed over
// HTTP on 127.0.0.1.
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
  const test::DemoRoot demo(device, "ev6", {"ev6_pru0"});
  const unsigned short port = demo.port;
  // The simulated source meter on a free port too, in both files.
  demo.moveSourceMeter(52452);
  test::ChildProcess qva = demo.start();
  // The listener may open after the initialisation's line.
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(port), 60000)) << qva.out();
  // Channel 1 carries the source meter's current: the program's client of
  // the meter, configured for it, sources 30 nA, and the channel's converter
  // reads 2 % high. Channel 2 carries a sine of 20 +- 10 nA.
  ASSERT_EQ(ev6_put(port, "calibration/keithley/enabled", "true"), 200);
  ASSERT_TRUE(test::wait_until(
      [&] { return ev6_get(port, "calibration/keithley/socket/connected/value.json") == "true"; }, 60s))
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

TEST(EV6Demo, ADoseSessionRunsToItsChargeOnTheStandIn) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ev6", {"ev6_pru0"});
  const unsigned short port = demo.port;
  demo.moveSourceMeter(52452);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(port), 60000)) << qva.out();
  // 30 nA from the source meter into channel 1, the controller's scale channel.
  ASSERT_EQ(ev6_put(port, "calibration/keithley/enabled", "true"), 200);
  ASSERT_TRUE(test::wait_until(
      [&] { return ev6_get(port, "calibration/keithley/socket/connected/value.json") == "true"; }, 60s))
      << qva.out();
  EXPECT_EQ(ev6_put(port, "calibration/keithley/source_mode/source_current", "true"), 200);
  EXPECT_EQ(ev6_put(port, "calibration/keithley/source_value", "3e-08"), 200);
  EXPECT_EQ(ev6_put(port, "calibration/keithley/output/output_on", "true"), 200);
  ASSERT_TRUE(test::wait_until([&] { return std::abs(ev6_number(port, "adc/channel_1") - 30.6) < 0.3; }, 30s));
  EXPECT_TRUE(test::wait_until([&] { return ev6_number(port, "adc/channel_sum") > 30.0; }, 10s))
      << ev6_number(port, "adc/channel_sum");

  // 60 nC at about 30 nA: some two seconds of dosing.
  ASSERT_EQ(ev6_put(port, "ev6_dose_controller/charge_prescription", "60"), 200);
  EXPECT_DOUBLE_EQ(ev6_number(port, "ev6_dose_controller/charge_prescription"), 60.0);
  ASSERT_TRUE(test::wait_until(
      [&] { return ev6_get(port, "ev6_dose_controller/state/value.json").find("ready") != std::string::npos; }, 20s))
      << ev6_get(port, "ev6_dose_controller/state/value.json");
  ASSERT_EQ(ev6_put(port, "ev6_dose_controller/start_button", "true"), 200);
  EXPECT_TRUE(test::wait_until(
      [&] { return ev6_get(port, "ev6_dose_controller/state/value.json").find("dosing") != std::string::npos; }, 10s))
      << ev6_get(port, "ev6_dose_controller/state/value.json");
  EXPECT_TRUE(test::wait_until([&] { return ev6_number(port, "ev6_dose_controller/charge_accumulation") > 0.0; }, 10s));
  EXPECT_TRUE(test::wait_until(
      [&] { return ev6_get(port, "ev6_dose_controller/state/value.json").find("completed") != std::string::npos; },
      30s))
      << ev6_get(port, "ev6_dose_controller/state/value.json");
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs(ev6_number(port, "ev6_dose_controller/point_progress") - 1.0) < 0.01; }, 10s))
      << ev6_number(port, "ev6_dose_controller/point_progress");
  EXPECT_NEAR(ev6_number(port, "ev6_dose_controller/charge_accumulation"), 60.0, 1.0);
}

}  // namespace
