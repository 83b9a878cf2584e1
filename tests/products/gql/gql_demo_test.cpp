// The shipped beam-range demo end to end: the real program on config/gql.xml
// and its config/gql.machine.json (a beam peaking at channel 60) in a device
// root of its own, read over HTTP and followed over live data on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <string>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

TEST(GqlDemo, TheProductStartsWithItsDatabaseAndFollowsTheBeam) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gql", {"ev370_micro_pru0"});
  // The program watches its web folder.
  device.write("/root/web/index.html", "<!DOCTYPE html>");
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  EXPECT_TRUE(filesystem::exists(device.path("/root/config/gql_database.db")));
  const test::HttpReply page = test::HttpConnection(demo.port).request(test::http::verb::get, "/io/gql.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header(test::http::field::content_type), "text/html");
  EXPECT_EQ(demo.get("/io/gql/operation_mode/label.json"), "\"Develop\"");

  // Channel 60 sits on the peak (100 nA); its noise moves it between updates.
  const std::string peak = "/gql/adc/channel_60/value";
  const std::string tolerance = "/gql/user_tolerances/mean_energy/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.subscribe({peak}));
  ASSERT_TRUE(test::wait_until([&] { live.poll(); return live.numbers(peak).size() >= 2; }, 20s)) << live.last();
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        const auto& seen = live.numbers(peak);
        return seen.size() >= 2 && seen[seen.size() - 1] != seen[seen.size() - 2];
      },
      20s))
      << live.last();
  EXPECT_GT(live.numbers(peak).back(), 50.0);
  EXPECT_LT(live.numbers(peak).back(), 120.0);

  // A tolerance written in develop mode is kept in the "config" store and
  // comes back after a restart.
  ASSERT_TRUE(live.set(tolerance, "4.25"));
  EXPECT_TRUE(test::wait_until([&] { return demo.number("/io/gql/user_tolerances/mean_energy") == 4.25; }, 10s));
  EXPECT_TRUE(test::wait_until(
      [&] { return device.read("/root/config/config.json").find("mean_energy") != std::string::npos; }, 10s))
      << device.read("/root/config/config.json");

  ASSERT_TRUE(qva.signal(SIGTERM));
  ASSERT_EQ(qva.wait(), 0) << qva.out();
  for (const std::string& message : test::log_messages(qva.out()))
    EXPECT_NE(message.rfind("Error: ", 0), 0u) << message;

  test::ChildProcess again = demo.start();
  ASSERT_TRUE(again.waitForOutput("System Initialized", 60000)) << again.out();
  ASSERT_TRUE(again.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << again.out();
  EXPECT_EQ(demo.number("/io/gql/user_tolerances/mean_energy"), 4.25);
  ASSERT_TRUE(again.signal(SIGTERM));
  EXPECT_EQ(again.wait(), 0) << again.out();
}

}  // namespace
