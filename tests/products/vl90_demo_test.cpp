// The shipped VL90 demo end to end: the real program on config/vl90.xml and
// its config/vl90.machine.json, read and set over HTTP on 127.0.0.1. DAC
// outputs 1 and 2 are wired back to ADC inputs 1 and 2.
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

double vl90_value(unsigned short port, const std::string& io, const std::string& board = "adc") {
  const test::HttpReply reply =
      test::HttpConnection(port).request(test::http::verb::get, "/io/vl90/" + board + "/" + io + "/value.json");
  if (reply.status != 200 || reply.body.empty()) return std::nan("");
  return std::strtod(reply.body.c_str(), nullptr);
}

int vl90_put(unsigned short port, const std::string& path, const std::string& body) {
  return test::HttpConnection(port).request(test::http::verb::put, "/io/vl90/" + path + "/value.json", body).status;
}

TEST(Vl90Demo, TheInputVoltagesReachTheChannelsOfTheRealProgram) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "vl90", {"vl90_pru0"});
  const unsigned short port = demo.port;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  // Input 1 is DAC output 1 at 1.5 V (code 4915) with "exp" x*2; input 3 a
  // constant -2.25 V without expression; input 2 DAC output 2 at 0.8 V with
  // x*10 - 5.
  const double one = 4915 / 3276.7;
  double raw = std::nan("");
  ASSERT_TRUE(test::wait_until([&] { return std::abs((raw = vl90_value(port, "1/raw")) - one) < 1e-6; }, 30s))
      << raw << "\n" << qva.out();
  EXPECT_NEAR(vl90_value(port, "1"), 2 * one, 1e-5);
  EXPECT_NEAR(vl90_value(port, "3/raw"), -2.25, 1e-6);
  EXPECT_NEAR(vl90_value(port, "3"), -2.25, 1e-6);
  const double two = 2621 / 3276.7;
  EXPECT_NEAR(vl90_value(port, "2/raw"), two, 1e-6);
  EXPECT_NEAR(vl90_value(port, "2"), two * 10 - 5, 1e-5);
  EXPECT_NEAR(vl90_value(port, "4/raw"), 0.0, 1e-9);  // an open input

  // A new setpoint: its read-back and, looped back, the ADC input.
  EXPECT_EQ(vl90_put(port, "dac/1", "2.5"), 200);
  EXPECT_TRUE(test::wait_until([&] { return std::abs(vl90_value(port, "readback_1", "dac") - 2.49977) < 1e-5; }, 10s))
      << vl90_value(port, "readback_1", "dac");
  EXPECT_TRUE(test::wait_until([&] { return std::abs(vl90_value(port, "1/raw") - 8191 / 3276.7) < 1e-6; }, 10s))
      << vl90_value(port, "1/raw");
  EXPECT_NEAR(vl90_value(port, "1"), 2 * 8191 / 3276.7, 1e-5);

  // The page plots the sixteen raw voltages.
  const test::HttpReply page = test::HttpConnection(port).request(test::http::verb::get, "/io/vl90/adc.html");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Measured Input (V)"), std::string::npos);
  const std::size_t figure = page.body.find("Measured Input (V)");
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
