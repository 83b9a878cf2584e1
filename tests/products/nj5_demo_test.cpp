// The shipped NJ5 demo end to end: the real program on config/nj5.xml and
// its config/nj5.machine.json (a 1 MHz input on the eQEP of "qep_0", a slow
// sweep around 2.5 MHz on that of "qep_2"), followed and set over live data
// on 127.0.0.1, the encoder settings read over HTTP.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(Nj5Demo, LiveDataShowsBothFrequenciesAndTheCountingTimeReachesTheCounters) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "nj5", {"nj5_pru0", "nj5_pru1"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  const std::string channel_1 = "/nj5/channel_1/value", channel_2 = "/nj5/channel_2/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.subscribe({channel_1, channel_2, "/nj5/range/value"})) << live.last();
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.near(channel_1, 1.0, 0.001);
      },
      30s))
      << live.last() << "\n" << qva.out();
  // The sweep moves channel 2 between reads, within 2.3 to 2.7 MHz.
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.changed(channel_2);
      },
      30s))
      << live.last();
  const double swept = live.number(channel_2);
  EXPECT_GT(swept, 2.29);
  EXPECT_LT(swept, 2.71);

  EXPECT_EQ(demo.number("/io/nj5/qep_0/unit_period"), 1000000);
  ASSERT_TRUE(live.set("/nj5/range/value", "\"range_3\"")) << live.last();
  EXPECT_TRUE(test::wait_until(
      [&] {
        return demo.number("/io/nj5/qep_0/unit_period") == 10000000 &&
               demo.number("/io/nj5/qep_2/unit_period") == 10000000;
      },
      10s))
      << demo.number("/io/nj5/qep_0/unit_period") << " " << demo.number("/io/nj5/qep_2/unit_period");

  // The counting time is stored (the store saves a change within a second):
  // after a restart it is restored before the encoders are set up, and the
  // counters use it, not the set-up's 10 ms.
  EXPECT_TRUE(test::wait_until(
      [&] { return device.read("/root/config/config.json").find("range_3") != std::string::npos; }, 10s))
      << device.read("/root/config/config.json");
  ASSERT_TRUE(qva.signal(SIGTERM));
  ASSERT_EQ(qva.wait(), 0) << qva.out();
  test::ChildProcess again = demo.start();
  ASSERT_TRUE(again.waitForOutput("System Initialized", 60000)) << again.out();
  ASSERT_TRUE(again.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << again.out();
  EXPECT_EQ(demo.get("/io/nj5/range/value.json"), "\"range_3\"");
  EXPECT_TRUE(test::wait_until(
      [&] {
        return demo.number("/io/nj5/qep_0/unit_period") == 10000000 &&
               demo.number("/io/nj5/qep_2/unit_period") == 10000000;
      },
      10s))
      << demo.number("/io/nj5/qep_0/unit_period") << " " << demo.number("/io/nj5/qep_2/unit_period");
}

}  // namespace
