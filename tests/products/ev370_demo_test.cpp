// The shipped EV370 demo end to end: the real program on
// config/ev370_micro.xml and its config/ev370_micro.machine.json, read over
// HTTP on 127.0.0.1.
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

unsigned short ev370_free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

std::string ev370_shipped(const std::string& file) {
  std::string text;
  EXPECT_TRUE(filesystem::read_file(std::string(QVA_SOURCE_DIR) + "/" + file, text)) << file;
  return text;
}

double ev370_value(unsigned short port, const std::string& io) {
  const test::HttpReply reply =
      test::HttpConnection(port).request(test::http::verb::get, "/io/ev370/adc/" + io + "/value.json");
  if (reply.status != 200 || reply.body.empty()) return std::nan("");
  return std::strtod(reply.body.c_str(), nullptr);
}

TEST(Ev370Demo, TheBeamReachesTheChannelsOfTheRealProgram) {
  test::DeviceRoot device;
  const unsigned short port = ev370_free_port();
  std::string config = ev370_shipped("config/ev370_micro.xml");
  const std::string shipped_port = "<port value=\"8080\"/>";
  const auto at = config.find(shipped_port);
  ASSERT_NE(at, std::string::npos);
  config.replace(at, shipped_port.size(), "<port value=\"" + std::to_string(port) + "\"/>");
  device.write("/root/config/system.xml", config);
  device.write("/sim/machine.json", ev370_shipped("config/ev370_micro.machine.json"));
  device.write("/root/bin/ev370_micro_pru0_app.bin", sim::PruSubsystem::stubImage("ev370_micro_pru0"));
  device.write("/root/bin/ev370_micro_pru0_data.bin", std::string(4, '\0'));

  test::ChildProcess qva(test::program_path(), {"--dir", device.path("/root/config"), "system.xml"}, device.dir());
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  // Channel 127 reads input 64, the centre of the demo's 100 nA beam.
  double first = std::nan("");
  ASSERT_TRUE(test::wait_until([&] { return (first = ev370_value(port, "channel_127")) > 0; }, 30s))
      << first << "\n" << qva.out();
  EXPECT_NEAR(first, 100.0, 5.0);
  double second = first;
  EXPECT_TRUE(test::wait_until([&] { return (second = ev370_value(port, "channel_127")) != first; }, 10s));
  EXPECT_NEAR(second, 100.0, 5.0);
  // The whole beam: 100 nA x 12 inputs x sqrt(2 pi).
  EXPECT_NEAR(ev370_value(port, "channel_sum"), 3008.0, 100.0);
  EXPECT_NEAR(ev370_value(port, "integration_period"), 500.0, 1.0);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
