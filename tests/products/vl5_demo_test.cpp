// The shipped VL5 demo end to end: the real program on config/vl5.xml and
// its config/vl5.machine.json, read and set over HTTP and followed by a
// live-data session on 127.0.0.1, and the simulated loop master's record.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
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

  // The loop master of the machine file runs the VL5 over its fiber loop at
  // the address of the board's switches, ramps the VL5's analog output 1,
  // which drives the DAC's "Analog Output 1", and toggles its "Dout_1"
  // every second.
  const std::string dac = "/io/vl5/dac/";
  EXPECT_EQ(vl5_text(port, "/io/vl5/loop/vl5_fiber/address/value.json"), "5");
  EXPECT_NE(vl5_text(port, "/io/vl5/loop.html").find("VL5 Fiber"), std::string::npos);
  EXPECT_EQ(vl5_text(port, dac + "channel_1/label.json"), "\"Analog Output 1\"");
  EXPECT_EQ(vl5_text(port, "/io/vl5/dout1/label.json"), "\"Dout_1\"");
  test::LiveValues live(port);
  const std::string ramp = "/vl5/dac/channel_1/value";
  const std::string dout = "/vl5/dout1/value";
  ASSERT_TRUE(live.subscribe({ramp, dout}));
  const auto rises = [](const std::vector<double>& values) {
    int count = 0;
    for (std::size_t i = 1; i < values.size(); ++i) count += values[i] > values[i - 1];
    return count;
  };
  const auto switches = [](const std::vector<double>& values) {
    int count = 0;
    for (std::size_t i = 1; i < values.size(); ++i) count += values[i] != values[i - 1];
    return count;
  };
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return rises(live.numbers(ramp)) >= 5 && switches(live.numbers(dout)) >= 2;
      },
      60s))
      << live.last() << "\n" << qva.out();
  // The ramp's steps are the master's: 0.01 V every 100 ms, never a jump
  // but where the ramp starts again.
  const std::vector<double>& steps = live.numbers(ramp);
  int small = 0;
  for (std::size_t i = 1; i < steps.size(); ++i) small += std::abs(steps[i] - steps[i - 1]) < 0.2;
  EXPECT_GE(small + 1, static_cast<int>(steps.size()) - 1);

  // The master's record: connected, and its fast replies carry the VL5's
  // ADC channel 1, a constant 2.5 V.
  nlohmann::json record;
  EXPECT_TRUE(test::wait_until(
      [&] {
        record = nlohmann::json::parse(device.read("/sim/vl5_master.json"), nullptr, false);
        return record.is_object() && record.value("running", false) && record.value("fast_replies", 0) > 0 &&
               record.contains("values") && std::abs(record["values"][0].get<double>() - 2.5) < 0.01;
      },
      20s))
      << record.dump();
  EXPECT_EQ(record["connect_reply"].size(), 13u);
  EXPECT_EQ(record["invalid_replies"].get<int>(), 0);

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
