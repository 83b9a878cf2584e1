// The shipped demonstrations of the small nodes end to end, the real
// program in a device root of its own on 127.0.0.1: config/demo/components.xml
// (a live-data client sees the example count and its analog value follow,
// cannot set that value, and reads the MessagePack bytes of "msg" while
// they are no UTF-8) and config/demo/overload.xml (the load runs, and the
// program still starts and stops).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(ComponentsDemo, TheExampleCountsAndTheMessageOfRawBytesReachesALiveClient) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "demo/components", {});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  EXPECT_TRUE(qva.waitForOutput("Started: /test_msgpack", 10000)) << qva.out();
  EXPECT_TRUE(qva.waitForOutput("Msg size: 6", 10000)) << qva.out();
  EXPECT_TRUE(qva.waitForOutput("Malloc monitor: leakMemFunc", 10000)) << qva.out();
  EXPECT_TRUE(qva.waitForOutput("System heap memory usage: ", 10000)) << qva.out();

  const std::string counter = "/example/my_counter/value";
  const std::string analog = "/example/my_analog/value";
  const std::string msg = "/test_msgpack/msg/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.subscribe({counter, analog, msg}));
  // The counter rises once a second, and the analog value is half of it.
  ASSERT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.number(counter) >= 3 && live.number(analog) == live.number(counter) / 2;
      },
      60s))
      << live.last() << "\n" << qva.out();
  const double reached = live.number(counter);

  // A write from outside does not reach the read-only analog value.
  ASSERT_TRUE(live.set(analog, "999"));
  ASSERT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.number(counter) >= reached + 2;
      },
      60s))
      << live.last() << "\n" << qva.out();
  const auto& analogs = live.numbers(analog);
  EXPECT_EQ(std::count(analogs.begin(), analogs.end(), 999.0), 0) << live.last();
  EXPECT_GT(live.number(analog), reached / 2);

  // 300 packs as 0xCD 0x01 0x2C, true as 0xC3, the four 10s as line feeds:
  // bytes that are no UTF-8, which the client still reads.
  const std::string replacement = "\xEF\xBF\xBD";
  ASSERT_TRUE(live.set("/test_msgpack/var_int/value", "300"));
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.text(msg) == replacement + "\x01," + replacement + "\n\n\n\n";
      },
      30s))
      << live.last() << "\n" << qva.out();
  EXPECT_TRUE(qva.waitForOutput("Msg size: 8", 10000)) << qva.out();
  EXPECT_NE(demo.get("/io/test_msgpack.html"), "");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(OverloadDemoExclusive, TheLoadRunsAndTheProgramStillStartsAndStops) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "demo/overload", {});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out().substr(0, 20000);
  EXPECT_TRUE(qva.waitForOutput("Starting Overload", 10000, 2)) << qva.out().substr(0, 20000);
  // A line is a text of 10,000,000,000 steps: it takes a while.
  std::string line = "Random";
  for (int i = 0; i < 100; ++i) line.push_back(i % 2 == 0 ? 'A' : 'a');
  EXPECT_TRUE(qva.waitForOutput(line, 300000))
      << qva.out().substr(0, 20000);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out().substr(0, 20000);
  const std::string out = qva.out();
  EXPECT_EQ(occurrences(out, "Starting Overload"), 2u);
  EXPECT_NE(out.find("Exit Normally"), std::string::npos) << out.substr(out.size() > 20000 ? out.size() - 20000 : 0);
}

}  // namespace
