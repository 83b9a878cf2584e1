// The shipped interlock tester demo end to end: the real program on
// config/yz3.xml and its simulated equipment under test, its test started
// over live data and followed there and over HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(YZ3Demo, StartTestShowsProgressThenPassedWhileTheInterlocksTrip) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "yz3", {"zek6_pru0", "zek6_pru1"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  // After the start-up trip the equipment agrees with the closed loops.
  ASSERT_TRUE(test::wait_until([&] { return demo.get("/io/yz3/test_status/value.json") == "\"Null\""; }, 30s))
      << qva.out();
  ASSERT_TRUE(test::wait_until(
      [&] {
        return demo.get("/io/yz3/measured_status/value.json") == "true" &&
               demo.get("/io/yz3/expected_status/value.json") == "true";
      },
      20s));

  test::LiveValues live(demo.port);
  std::vector<std::string> paths = {"/yz3/test_status/value"};
  for (int n = 1; n <= 8; ++n) paths.push_back("/yz3/interlock_" + std::to_string(n) + "/value");
  // A loop's trip can begin and end between two polls: every change counts.
  ASSERT_TRUE(live.subscribe(paths, true));
  live.poll();
  ASSERT_TRUE(live.set("/yz3/test_button/value", "true"));
  ASSERT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.text("/yz3/test_status/value") == "passed";
      },
      30s))
      << live.last() << "\n" << qva.out();
  const std::vector<std::string>& statuses = live.texts("/yz3/test_status/value");
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "progress"), statuses.end());
  // The last loop's interlock follows its line at the next poll, which may
  // come after the status.
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        for (int n = 1; n <= 8; ++n)
          if (live.number("/yz3/interlock_" + std::to_string(n) + "/value") != 1.0) return false;
        return true;
      },
      10s))
      << live.last();
  for (int n = 1; n <= 8; ++n) {
    const std::string path = "/yz3/interlock_" + std::to_string(n) + "/value";
    EXPECT_TRUE(live.changed(path)) << path;
    EXPECT_EQ(live.number(path), 1.0) << path;
  }
  EXPECT_EQ(demo.get("/io/yz3/test_status/color.json"), "\"green\"");
  EXPECT_EQ(demo.get("/io/yz3/test_state/value.json"), "1");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
