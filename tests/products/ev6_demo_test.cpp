// The shipped two-channel integrator demo end to end: the real program on
// config/ev6.xml and its config/ev6.machine.json on 127.0.0.1, its source
// meter driven over HTTP and a dose session run from a live-data session.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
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
  // reads 2 % high. Channel 2 carries a constant 20 nA.
  ASSERT_TRUE(demo.connectSourceMeter("/ev6/calibration/keithley")) << qva.out();
  EXPECT_EQ(ev6_put(port, "calibration/keithley/source_mode/source_current", "true"), 200);
  EXPECT_EQ(ev6_put(port, "calibration/keithley/source_value", "3e-08"), 200);
  EXPECT_EQ(ev6_put(port, "calibration/keithley/output/output_on", "true"), 200);
  double first = std::nan("");
  ASSERT_TRUE(test::wait_until([&] { return std::abs((first = ev6_number(port, "adc/channel_1")) - 30.6) < 0.3; }, 30s))
      << first << "\n" << qva.out();
  EXPECT_NE(ev6_get(port, "adc/channel_1/units.json").find("nA"), std::string::npos);
  double second = std::nan("");
  EXPECT_TRUE(test::wait_until([&] { return std::abs((second = ev6_number(port, "adc/channel_2")) - 20.0) < 0.2; }, 10s))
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

TEST(EV6Demo, ALiveDataSessionDosesTheSimulatedCurrentToItsCharge) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ev6", {"ev6_pru0"});
  const unsigned short port = demo.port;
  demo.moveSourceMeter(52452);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(port), 60000)) << qva.out();

  const std::string channel_1 = "/ev6/adc/channel_1/value";
  const std::string channel_sum = "/ev6/adc/channel_sum/value";
  const std::string controller = "/ev6/ev6_dose_controller/";
  const std::string prescription = controller + "charge_prescription/value";
  const std::string accumulation = controller + "charge_accumulation/value";
  const std::string progress = controller + "point_progress/value";
  const std::string state = controller + "state/value";
  test::LiveValues live(port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.subscribe({channel_1, channel_sum, prescription, accumulation, progress, state}));

  // The demo's constant currents: 30 nA from the source meter into channel 1,
  // whose converter reads 2 % high, and 20 nA into channel 2.
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.near(channel_1, 30.6, 0.3) && live.near(channel_sum, 50.6, 0.5);
      },
      30s))
      << live.number(channel_1) << " " << live.number(channel_sum) << "\n" << live.last() << "\n" << qva.out();
  EXPECT_EQ(demo.get("/io/ev6/adc/channel_1/label.json"), "\"Channel 1\"");
  EXPECT_EQ(demo.get("/io/ev6/adc/channel_sum/label.json"), "\"Channel Sum\"");

  // 60 nC of channel 1's 30.6 nA: some two seconds of dosing.
  ASSERT_TRUE(live.set(prescription, "60"));
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.number(prescription) == 60.0 && live.text(state) == "ready";
      },
      20s))
      << live.number(prescription) << " " << live.text(state);
  ASSERT_TRUE(live.set(controller + "start_button/value", "true"));
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.text(state) == "completed";
      },
      30s))
      << live.text(state) << "\n" << qva.out();
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.near(progress, 1.0, 0.01);
      },
      10s))
      << live.number(progress);

  // The state went through "dosing" before "completed".
  std::vector<std::string> states;
  for (const std::string& text : live.texts(state))
    if (states.empty() || states.back() != text) states.push_back(text);
  const auto dosing = std::find(states.begin(), states.end(), "dosing");
  EXPECT_NE(dosing, states.end()) << ::testing::PrintToString(states);
  EXPECT_NE(std::find(dosing, states.end(), "completed"), states.end()) << ::testing::PrintToString(states);
  // The accumulation rose through the session to the prescription.
  const std::vector<double> charges = live.numbers(accumulation);
  EXPECT_TRUE(std::any_of(charges.begin(), charges.end(), [](double q) { return q > 1.0 && q < 59.0; }))
      << ::testing::PrintToString(charges);
  EXPECT_TRUE(std::is_sorted(charges.begin(), charges.end())) << ::testing::PrintToString(charges);
  EXPECT_NEAR(live.number(accumulation), 60.0, 1.0);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
