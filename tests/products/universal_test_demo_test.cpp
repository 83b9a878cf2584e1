// The shipped universal test fixture demo end to end: the real program on
// config/universal_test.xml and its expander models, routed over live data
// and read over HTTP on 127.0.0.1; and the same program as the peer of a
// Qnet client, reached through the file view of its IO server.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/QNetClient.h"
#include "products/DemoRoot.h"
#include "products/LiveSend.h"
#include "std/filesystem.h"
#include "support/ChildProcess.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(UniversalTestDemo, AZek6ChannelSetOverLiveDataShowsOnTheExpanderLines) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "universal_test", {});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  EXPECT_EQ(demo.get("/io/universal_test/zek6_enable/value.json"), "false");
  EXPECT_EQ(demo.get("/io/universal_test/i2c2/control_1/15/label.json"), "\"Mux 1 128 Ena\"");

  EXPECT_TRUE(test::live_send(
      demo.port, R"({"event":"set","data":{"/universal_test/zek6_enable/value":true,"/universal_test/zek6_channel/value":200}})"));
  // Channel 200: 199 is 0b11000111, in the upper half of the multiplexers.
  const std::string expander = "/io/universal_test/i2c2/control_1/";
  const char* expected[][2] = {{"1", "true"},  {"2", "true"},  {"3", "true"},  {"4", "false"},
                               {"5", "false"}, {"6", "false"}, {"7", "true"},  {"8", "true"},
                               {"14", "true"}, {"15", "false"}, {"16", "true"}};
  EXPECT_TRUE(test::wait_until(
      [&] {
        for (const auto& [channel, value] : expected)
          if (demo.get(expander + channel + "/value.json") != value) return false;
        return true;
      },
      10s))
      << qva.out();
  for (const auto& [channel, value] : expected)
    EXPECT_EQ(demo.get(expander + channel + "/value.json"), value) << "channel " << channel;
  EXPECT_EQ(demo.get("/io/universal_test/zek6_channel/value.json"), "200");
  EXPECT_EQ(demo.get("/io/universal_test/i2c2/control_1/connected/value.json"), "true");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

struct UniversalTestPeer : test::ClockedTest {};

// The demo as another controller: its device root is "/net/peer" of this
// one, and a Qnet client drives it as the calibrations do.
TEST_F(UniversalTestPeer, AQnetClientDrivesTheFixtureOfAnotherProcess) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "universal_test", {});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  if (qva.out().find("The file view of /io is not mounted") != std::string::npos) {
    qva.signal(SIGTERM);
    qva.wait();
    GTEST_SKIP() << "/dev/fuse cannot be used here: no process reaches another's IO server";
  }
  ASSERT_TRUE(filesystem::create_dir(device.path("/net")));
  ASSERT_EQ(::symlink(device.dir().c_str(), device.path("/net/peer").c_str()), 0);
  test::TestRoot root;
  QNetClient client(test::named(&root, "qnet_client").set("hostname/value", "peer"));
  client.init();

  std::string text;
  ASSERT_TRUE(test::wait_until([&] { return client.readValueJSON("/universal_test/zek6_enable", text); }, 20s))
      << qva.out();
  EXPECT_EQ(text, "false");
  EXPECT_TRUE(client.writeValueJSON("/universal_test/source", "\"external\""));
  EXPECT_TRUE(client.writeValueJSON("/universal_test/zek6_enable", "true"));
  EXPECT_TRUE(client.writeValueJSON("/universal_test/zek6_channel", "300"));
  ASSERT_TRUE(client.readValueJSON("/universal_test/zek6_channel", text));
  EXPECT_EQ(text, "256");
  EXPECT_EQ(demo.get("/io/universal_test/source/value.json"), "\"external\"");
  EXPECT_EQ(demo.get("/io/universal_test/i2c2/control_1/14/value.json"), "true") << "Mux 129 256 Ena";
  EXPECT_EQ(demo.get("/io/universal_test/i2c2/control_3/1/value.json"), "true") << "Source In Ena";
  client.stop();

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
