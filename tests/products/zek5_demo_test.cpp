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

TEST(Zek5Demo, TheSourcesReachTheChannelsOfTheRealProgram) {
  test::DeviceRoot device;
  const unsigned short port = zek5_free_port();
  std::string config = zek5_shipped("config/zek5.xml");
  const std::string shipped_port = "<port value=\"8080\"/>";
  const auto at = config.find(shipped_port);
  ASSERT_NE(at, std::string::npos);
  config.replace(at, shipped_port.size(), "<port value=\"" + std::to_string(port) + "\"/>");
  device.write("/root/config/system.xml", config);
  device.write("/sim/machine.json", zek5_shipped("config/zek5.machine.json"));
  for (const char* name : {"zek5_pru0", "zek5_pru1"}) {
    device.write(std::string("/root/bin/") + name + "_app.bin", sim::PruSubsystem::stubImage(name));
    device.write(std::string("/root/bin/") + name + "_data.bin", std::string(4, '\0'));
  }

  test::ChildProcess qva(test::program_path(), {"--dir", device.path("/root/config"), "system.xml"}, device.dir());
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

}  // namespace
