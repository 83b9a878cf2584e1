// The shipped four-channel integrator demos end to end: the real program on
// config/sz8.xml (or config/ey8.xml) and its board settings, read and set
// over HTTP and over live data on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "products/DemoRoot.h"
#include "products/LiveSend.h"
#include "products/LiveValues.h"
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
  ASSERT_TRUE(demo.connectSourceMeter("/sz8/calibration/keithley")) << qva.out();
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

// The program's log messages that are errors.
std::vector<std::string> sz8_errors(const test::ChildProcess& qva) {
  std::vector<std::string> errors;
  for (const std::string& message : qva.messages())
    if (message.rfind("Error: ", 0) == 0) errors.push_back(message);
  return errors;
}

TEST(SZ8Demo, TheFourChannelsFollowTheirCurrentsAndTheBiasSupplyReachesItsCommand) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "sz8", {"sz8_pru0", "zek6_pru0", "zek6_pru1"});
  demo.moveSourceMeter(52451);
  // The device's web folder, which the program watches.
  device.write("/root/web/index.html", "<!DOCTYPE html>");
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  // The inputs of config/sz8.machine.json: channel 1 on the source meter,
  // which the program's client of the meter has source 50 nA (read 2 % high
  // by its converter); channel 2 a sine of 100 +- 50 nA; 20 and 150 nA.
  ASSERT_TRUE(demo.connectSourceMeter("/sz8/calibration/keithley")) << qva.out();
  EXPECT_EQ(sz8_put(demo.port, "calibration/keithley/source_mode/source_current", "true"), 200);
  EXPECT_EQ(sz8_put(demo.port, "calibration/keithley/source_value", "5e-08"), 200);
  EXPECT_EQ(sz8_put(demo.port, "calibration/keithley/output/output_on", "true"), 200);
  const auto channel = [&](int k) { return demo.number("/io/sz8/sz8_adc/channel_" + std::to_string(k)); };
  const double sine = channel(2);
  EXPECT_TRUE(test::wait_until(
      [&] {
        return std::abs(channel(1) - 51.0) < 0.5 && std::abs(channel(2) - sine) > 1.0 && channel(2) > 45.0 &&
               channel(2) < 155.0 && std::abs(channel(3) - 20.0) < 0.2 && std::abs(channel(4) - 150.0) < 1.5;
      },
      30s))
      << channel(1) << " " << channel(2) << " " << channel(3) << " " << channel(4) << "\n"
      << qva.out();
  for (int k = 1; k <= 4; ++k)
    EXPECT_EQ(demo.get("/io/sz8/sz8_adc/channel_" + std::to_string(k) + "/units.json"), "\"nA\"") << k;

  // The same values as a live-data session follows them.
  test::LiveValues live(demo.port);
  const auto path = [](int k) { return "/sz8/sz8_adc/channel_" + std::to_string(k) + "/value"; };
  ASSERT_TRUE(live.subscribe({path(1), path(2), path(3), path(4)}));
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.near(path(1), 51.0, 0.5) && live.changed(path(2)) && live.near(path(3), 20.0, 0.2) &&
               live.near(path(4), 150.0, 1.5);
      },
      30s))
      << live.last();

  // "High Voltage Bias" at -50 V (its full scale at -100 V/V lies beyond):
  // the enable pin (5) goes high, the command DAC (pin 4) carries 0.5 V and
  // the simulated module's output, read back on the internal monitor
  // (pin 1, -500 V/V), settles there.
  const std::string bias = "/io/sz8/bias_voltage/";
  ASSERT_TRUE(test::wait_until([&] { return demo.get(bias + "state/value.json") == "\"ready\""; }, 30s))
      << demo.get(bias + "state/value.json") << "\n" << qva.out();
  EXPECT_LT(demo.number(bias + "maximum_voltage"), -50.0);
  EXPECT_TRUE(test::live_send(demo.port, R"({"event":"set","data":{"/sz8/bias_voltage/command_voltage/value":-50}})"));
  ASSERT_TRUE(test::wait_until([&] { return demo.number(bias + "command_voltage") == -50.0; }, 10s))
      << demo.get(bias + "command_voltage/value.json");
  ASSERT_EQ(demo.put(bias + "permit/user_command", "true"), 200);
  EXPECT_TRUE(test::wait_until(
      [&] { return demo.get("/io/sz8/i2c2/bias_das/channel_6/gpo_command/value.json") == "true"; }, 10s));
  double internal = std::nan("");
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs((internal = demo.number(bias + "monitor_voltage_internal")) + 50.0) < 1.0; }, 20s))
      << internal << "\n" << qva.out();
  EXPECT_NEAR(demo.number("/io/sz8/i2c2/bias_das/channel_5/dac_command"), 0.5, 0.01);
  // 50 V over the module's 10 MOhm load.
  EXPECT_TRUE(test::wait_until([&] { return std::abs(demo.number(bias + "monitor_current") - 5.0) < 0.5; }, 10s))
      << demo.number(bias + "monitor_current");
  EXPECT_TRUE(test::wait_until([&] { return demo.get(bias + "state/value.json") == "\"enabled\""; }, 10s))
      << demo.get(bias + "state/value.json");
  // The board's own supply stays off.
  EXPECT_EQ(demo.get("/io/sz8/i2c2/hv_das/channel_6/gpo_command/value.json"), "false");

  // The product's page shows the bias panel.
  const std::string page = demo.get("/io/sz8.html");
  EXPECT_NE(page.find("High Voltage Bias"), std::string::npos);
  EXPECT_NE(page.find("/sz8/bias_voltage/command_voltage"), std::string::npos);
  EXPECT_NE(page.find("Integration Configuration"), std::string::npos);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  // One error at start: the default address of a node the demo does not declare.
  const std::vector<std::string> errors = sz8_errors(qva);
  ASSERT_EQ(errors.size(), 1u) << qva.out();
  EXPECT_NE(errors[0].find("Field not found"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("sz8_high_voltage"), std::string::npos) << errors[0];
}

TEST(EY8Demo, TheAcquisitionWindowCarriesTheModelAndNoBiasPanelShows) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ey8", {"sz8_pru0", "zek6_pru0", "zek6_pru1"});
  demo.moveSourceMeter(52451);
  // The device's web folder, which the program watches.
  device.write("/root/web/index.html", "<!DOCTYPE html>");
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  EXPECT_EQ(demo.get("/io/ey8/label.json"), "\"EY8\"");
  EXPECT_EQ(demo.get("/io/ey8/sz8_data_acquisition/label.json"), "\"EY8 Acquisition\"");
  EXPECT_EQ(demo.get("/io/ey8/bias_voltage/hidden.json"), "true");
  double fourth = std::nan("");
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs((fourth = demo.number("/io/ey8/sz8_adc/channel_4")) - 150.0) < 1.5; }, 30s))
      << fourth << "\n" << qva.out();
  const std::string page = demo.get("/io/ey8.html");
  EXPECT_NE(page.find("Integration Configuration"), std::string::npos);
  EXPECT_NE(page.find("EY8 Acquisition"), std::string::npos);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  const std::vector<std::string> errors = sz8_errors(qva);
  ASSERT_EQ(errors.size(), 1u) << qva.out();
  EXPECT_NE(errors[0].find("sz8_high_voltage"), std::string::npos) << errors[0];
}

}  // namespace
