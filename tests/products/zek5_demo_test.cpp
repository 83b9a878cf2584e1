// The shipped demo end to end: the real program on config/zek5.xml and its
// config/zek5.machine.json, read over HTTP on 127.0.0.1.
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

unsigned short zek5_free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

std::string zek5_shipped(const std::string& file) {
  std::string text;
  EXPECT_TRUE(filesystem::read_file(std::string(QVA_SOURCE_DIR) + "/" + file, text)) << file;
  return text;
}

// An IO's value under /zek5/adc, NaN when it cannot be read.
double zek5_value(unsigned short port, const std::string& io) {
  const test::HttpReply reply =
      test::HttpConnection(port).request(test::http::verb::get, "/io/zek5/adc/" + io + "/value.json");
  if (reply.status != 200 || reply.body.empty()) return std::nan("");
  return std::strtod(reply.body.c_str(), nullptr);
}

// The shipped demo in a fresh device root, served on a free port.
struct Zek5DemoRoot {
  test::DeviceRoot device;
  unsigned short port = zek5_free_port();

  // `extra`: members added to the machine file's object.
  explicit Zek5DemoRoot(const std::string& extra = "") {
    std::string config = zek5_shipped("config/zek5.xml");
    const std::string shipped_port = "<port value=\"8080\"/>";
    const auto at = config.find(shipped_port);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
      config.replace(at, shipped_port.size(), "<port value=\"" + std::to_string(port) + "\"/>");
    device.write("/root/config/system.xml", config);
    std::string machine = zek5_shipped("config/zek5.machine.json");
    if (!extra.empty()) machine.insert(machine.find('{') + 1, "\n  " + extra + ",");
    device.write("/sim/machine.json", machine);
    for (const char* name : {"zek5_pru0", "zek5_pru1"}) {
      device.write(std::string("/root/bin/") + name + "_app.bin", sim::PruSubsystem::stubImage(name));
      device.write(std::string("/root/bin/") + name + "_data.bin", std::string(4, '\0'));
    }
  }
  test::ChildProcess start() {
    return test::ChildProcess(test::program_path(), {"--dir", device.path("/root/config"), "system.xml"},
                              device.dir());
  }
  // The body of a GET under /io, empty when there is no reply.
  std::string get(const std::string& target) const {
    const test::HttpReply reply = test::HttpConnection(port).request(test::http::verb::get, "/io/" + target);
    return reply.status == 200 ? reply.body : std::string();
  }
};

TEST(Zek5Demo, TheSourcesReachTheChannelsOfTheRealProgram) {
  Zek5DemoRoot demo;
  const unsigned short port = demo.port;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  // Input 8 is a sine of 0.5 V about 2.5 V; input 6 steps between -4 V and
  // 4 V; input 3 is a sine of 1 V about -2 V.
  double eight = std::nan("");
  ASSERT_TRUE(test::wait_until([&] { return (eight = zek5_value(port, "channel_8")) > 1.0; }, 30s))
      << eight << "\n" << qva.out();
  EXPECT_NEAR(eight, 2.5, 0.6);
  EXPECT_DOUBLE_EQ(zek5_value(port, "sample_period"), 0.0001) << "10 kSa/s";
  EXPECT_NEAR(std::abs(zek5_value(port, "channel_6")), 4.0, 0.05);
  EXPECT_NEAR(zek5_value(port, "channel_3"), -2.0, 1.1);
  // The sines move; the raw codes follow the inputs too.
  const double first = zek5_value(port, "channel_1");
  EXPECT_TRUE(test::wait_until([&] { return zek5_value(port, "channel_1") != first; }, 10s));
  EXPECT_TRUE(test::wait_until([&] { return std::abs(zek5_value(port, "channel_6/raw")) > 3.9; }, 10s));
  // Two spikes a second are injected.
  EXPECT_TRUE(test::wait_until([&] { return zek5_value(port, "conversion_period_spikes") >= 1.0; }, 20s))
      << qva.out();

  const test::HttpReply page = test::HttpConnection(port).request(test::http::verb::get, "/io/zek5/adc.html");
  EXPECT_EQ(page.status, 200);
  for (const char* part : {"Calibrated Plot", "Raw Voltage Plot", "/zek5/adc/channel_8", "/zek5/adc/channel_8/raw"})
    EXPECT_NE(page.body.find(part), std::string::npos) << part;

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(qva.out().find("Wrong"), std::string::npos) << qva.out();
}

TEST(Zek5Demo, RelayAClosesFromTheBrowser) {
  Zek5DemoRoot demo;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  // Opened, the inverted output holds the coil line high.
  ASSERT_TRUE(test::wait_until([&] { return demo.get("zek5/relay_a/state/value.json") == "\"opened\""; }, 30s))
      << demo.get("zek5/relay_a/state/value.json") << "\n" << qva.out();
  EXPECT_TRUE(test::wait_until([&] { return demo.get("zek5/gpio_1/7/readback/value.json") == "true"; }, 10s));
  const test::HttpReply set = test::HttpConnection(demo.port)
                                  .request(test::http::verb::put, "/io/zek5/relay_a/permit/user_command/value.json", "true");
  EXPECT_EQ(set.status, 200) << set.body;
  EXPECT_TRUE(test::wait_until([&] { return demo.get("zek5/relay_a/state/value.json") == "\"closed\""; }, 10s))
      << demo.get("zek5/relay_a/state/value.json");
  EXPECT_EQ(demo.get("zek5/gpio_1/7/command/value.json"), "false");
  EXPECT_TRUE(test::wait_until([&] { return demo.get("zek5/gpio_1/7/readback/value.json") == "false"; }, 10s));
  EXPECT_EQ(demo.get("zek5/relay_b/state/value.json"), "\"opened\"");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(Zek5Demo, TheExpansionPortShowsItsPinsAndSensor) {
  Zek5DemoRoot demo;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  // The BME280 of the demo's i2c2 reads 23.5 °C, 98500 Pa and 35 %RH.
  double temperature = std::nan("");
  ASSERT_TRUE(test::wait_until(
      [&] {
        temperature = std::strtod(demo.get("zek5/i2c2/environmental_sensor/temperature/value.json").c_str(), nullptr);
        return std::abs(temperature - 23.5) < 0.5;
      },
      30s))
      << temperature << "\n" << qva.out();
  EXPECT_NEAR(std::strtod(demo.get("zek5/i2c2/environmental_sensor/humidity/value.json").c_str(), nullptr), 35.0, 1.0);
  const test::HttpReply page =
      test::HttpConnection(demo.port).request(test::http::verb::get, "/io/zek5/digital_expansion.html");
  EXPECT_EQ(page.status, 200);
  for (const char* part : {"D1", "D2", "D3", "D4", "/zek5/i2c2/environmental_sensor/temperature",
                           "/zek5/i2c2/environmental_sensor/pressure"})
    EXPECT_NE(page.body.find(part), std::string::npos) << part;

  // D1 as a general output, set true, drives gpio_0 line 22 high.
  EXPECT_EQ(demo.get("zek5/gpio_0/22/readback/value.json"), "false");
  auto put = [&](const std::string& target, const std::string& body) {
    return test::HttpConnection(demo.port).request(test::http::verb::put, "/io/" + target, body).status;
  };
  EXPECT_EQ(put("zek5/digital_expansion/d1/mode/value.json", "\"output\""), 200);
  EXPECT_TRUE(test::wait_until([&] { return put("zek5/digital_expansion/d1/value.json", "true") == 200; }, 10s));
  EXPECT_TRUE(test::wait_until([&] { return demo.get("zek5/gpio_0/22/readback/value.json") == "true"; }, 10s))
      << demo.get("zek5/digital_expansion/d1/value.json");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(Zek5Demo, AnAnalogOutputSlewsToItsVoltageAndLoopsBackToAnInput) {
  Zek5DemoRoot demo(R"("wiring": [{"from": "zek5/out1", "to": "zek5/in8"}])");
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  auto number = [&](const std::string& target) {
    const std::string body = demo.get(target);
    return body.empty() ? std::nan("") : std::strtod(body.c_str(), nullptr);
  };
  ASSERT_TRUE(test::wait_until([&] { return std::abs(number("zek5/adc/channel_8/value.json")) < 0.01; }, 30s))
      << number("zek5/adc/channel_8/value.json") << "\n" << qva.out();
  const test::HttpReply set =
      test::HttpConnection(demo.port).request(test::http::verb::put, "/io/zek5/dac/channel_1/value.json", "2.5");
  EXPECT_EQ(set.status, 200) << set.body;
  EXPECT_TRUE(test::wait_until([&] { return std::abs(number("zek5/dac/channel_1/readback/value.json") - 2.5) < 0.01; },
                               20s))
      << number("zek5/dac/channel_1/readback/value.json");
  // Output 1 drives input 8 of the ADC.
  EXPECT_TRUE(test::wait_until([&] { return std::abs(number("zek5/adc/channel_8/value.json") - 2.5) < 0.01; }, 20s))
      << number("zek5/adc/channel_8/value.json");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
