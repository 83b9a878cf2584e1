// The shipped VL90 demo end to end: the real program on config/vl90.xml and
// its config/vl90.machine.json, read and set over HTTP and by a live-data
// client on 127.0.0.1. DAC outputs 1, 2 and 8 are wired back to ADC inputs
// 1, 2 and 16; the other inputs have signal sources of their own; pin 3 of
// "din1" follows a level that toggles every second.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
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

double vl90_value(unsigned short port, const std::string& io, const std::string& board = "adc") {
  const test::HttpReply reply =
      test::HttpConnection(port).request(test::http::verb::get, "/io/vl90/" + board + "/" + io + "/value.json");
  if (reply.status != 200 || reply.body.empty()) return std::nan("");
  return std::strtod(reply.body.c_str(), nullptr);
}

int vl90_put(unsigned short port, const std::string& path, const std::string& body) {
  return test::HttpConnection(port).request(test::http::verb::put, "/io/vl90/" + path + "/value.json", body).status;
}

std::string vl90_raw(unsigned input) { return "/vl90/adc/" + std::to_string(input) + "/raw/value"; }

TEST(Vl90Demo, TheRealProgramFollowsItsSourcesLoopBacksAndExpanders) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "vl90", {"vl90_pru0"});
  const unsigned short port = demo.port;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();

  // Input 1 is DAC output 1 at 1.5 V (code 4915) with "exp" x*2; input 2
  // DAC output 2 at 0.8 V with x*10 - 5; input 16 DAC output 8 at -4 V.
  const double one = 4915 / 3276.7;
  double raw = std::nan("");
  ASSERT_TRUE(test::wait_until([&] { return std::abs((raw = vl90_value(port, "1/raw")) - one) < 1e-6; }, 30s))
      << raw << "\n" << qva.out();
  EXPECT_NEAR(vl90_value(port, "1"), 2 * one, 1e-5);
  const double two = 2621 / 3276.7;
  EXPECT_NEAR(vl90_value(port, "2/raw"), two, 1e-6);
  EXPECT_NEAR(vl90_value(port, "2"), two * 10 - 5, 1e-5);

  // The sixteen raw voltages over the live-data protocol.
  test::LiveValues live(port);
  ASSERT_TRUE(live.open());
  std::vector<std::string> paths;
  for (unsigned input = 1; input <= 16; ++input) paths.push_back(vl90_raw(input));
  const std::string din1_pin3 = "/vl90/i2c2/din1/3/value";
  paths.push_back(din1_pin3);
  ASSERT_TRUE(live.subscribe(paths));
  const std::map<unsigned, double> constants = {
      {1, one},   {2, two},   {3, -2.25}, {6, 0.5},  {7, 1.0},   {8, -1.0},   {9, 2.5},
      {10, -2.5}, {11, 3.3},  {12, 5.0},  {13, -5.0}, {14, 7.5}, {15, 10.0}, {16, -13106 / 3276.7}};
  const auto constants_seen = [&] {
    for (const auto& [input, volts] : constants) {
      if (!live.near(vl90_raw(input), volts, 1e-6)) return false;
    }
    return true;
  };
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return constants_seen();
      },
      30s));
  for (const auto& [input, volts] : constants)
    EXPECT_NEAR(live.number(vl90_raw(input)), volts, 1e-6) << input;

  // Input 4 a sine of 1 +- 0.5 V at 0.2 Hz, input 5 a saw tooth of 0 to 2 V
  // over 4 s: both move, and stay within their shapes.
  const auto moved = [&](const std::string& path) {
    const std::vector<double>& seen = live.numbers(path);
    for (double value : seen)
      if (std::abs(value - seen.front()) > 0.05) return true;
    return false;
  };
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return moved(vl90_raw(4)) && moved(vl90_raw(5));
      },
      30s));
  for (double value : live.numbers(vl90_raw(4))) {
    EXPECT_GE(value, 0.5 - 1e-6);
    EXPECT_LE(value, 1.5 + 1e-6);
  }
  for (double value : live.numbers(vl90_raw(5))) {
    EXPECT_GE(value, -1e-6);
    EXPECT_LE(value, 2.0 + 1e-6);
  }

  // A setpoint from the client: output 8 to 3 V (code 9830) on input 16.
  ASSERT_TRUE(live.set("/vl90/dac/8/value", "3.0"));
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.near(vl90_raw(16), 9830 / 3276.7, 1e-6);
      },
      30s))
      << live.number(vl90_raw(16));

  // Pin 3 of "din1" follows the level that toggles every second.
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        const std::vector<double>& seen = live.numbers(din1_pin3);
        int changes = 0;
        for (std::size_t i = 1; i < seen.size(); ++i) changes += seen[i] != seen[i - 1];
        return changes >= 2;
      },
      30s));
  // Its other pins read the model's levels (0xA5): pin 1 high, pin 2 low.
  EXPECT_EQ(demo.get("/io/vl90/i2c2/din1/1/value.json"), "true");
  EXPECT_EQ(demo.get("/io/vl90/i2c2/din1/2/value.json"), "false");

  // An HTTP setpoint of output 1: its read-back and, looped back, input 1.
  EXPECT_EQ(vl90_put(port, "dac/1", "2.5"), 200);
  EXPECT_TRUE(test::wait_until([&] { return std::abs(vl90_value(port, "readback_1", "dac") - 2.49977) < 1e-5; }, 10s))
      << vl90_value(port, "readback_1", "dac");
  EXPECT_TRUE(test::wait_until([&] { return std::abs(vl90_value(port, "1/raw") - 8191 / 3276.7) < 1e-6; }, 10s))
      << vl90_value(port, "1/raw");

  // The page of the bus lists the clock generator and the expanders, but
  // for the two hidden ones (board revision and miscellaneous byte).
  const test::HttpReply bus = test::HttpConnection(port).request(test::http::verb::get, "/io/vl90/i2c2.html");
  ASSERT_EQ(bus.status, 200);
  for (const char* node : {"pru_clock", "din1", "din2", "dout1", "dout2", "transceiver"})
    EXPECT_NE(bus.body.find(std::string("/vl90/i2c2/") + node), std::string::npos) << node;
  for (const char* node : {"rev_level", "u53"})
    EXPECT_EQ(bus.body.find(std::string("/vl90/i2c2/") + node), std::string::npos) << node;

  // The ADC page plots the sixteen raw voltages.
  const test::HttpReply page = test::HttpConnection(port).request(test::http::verb::get, "/io/vl90/adc.html");
  ASSERT_EQ(page.status, 200);
  const std::size_t figure = page.body.find("Measured Input (V)");
  ASSERT_NE(figure, std::string::npos);
  const std::size_t figure_end = page.body.find("</figure>", figure);
  ASSERT_NE(figure_end, std::string::npos);
  std::size_t sources = 0;
  for (std::size_t at_source = page.body.find("<x-data-source", figure); at_source < figure_end;
       at_source = page.body.find("<x-data-source", at_source + 1))
    ++sources;
  EXPECT_EQ(sources, 16u);
  EXPECT_NE(page.body.find("/vl90/adc/16/raw"), std::string::npos);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(qva.out().find("Wrong"), std::string::npos) << qva.out();
}

}  // namespace
