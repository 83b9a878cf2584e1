// The shipped EKU demo end to end: the real program on config/eku.xml and its
// config/eku.machine.json (four port expander models on "/dev/i2c1", twelve
// interlock relays on slow sources with hard relay 2's B contact welded open,
// the room select bits stepping through the rooms), followed over live data
// on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(EkuDemo, TheRoomStepsThePairsFollowTheRelaysAndTheWeldedRelayFaults) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "eku", {});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  const std::string room = "/eku/room_selected/value";
  const std::string hard_0 = "/eku/hard_0/state/value", hard_0_a = "/eku/hard_0/sense_a/value";
  const std::string weld_0 = "/eku/hard_0/weld_detect_interlock/value";
  const std::string hard_2 = "/eku/hard_2/state/value", weld_2 = "/eku/hard_2/weld_detect_interlock/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.subscribe({room, hard_0, hard_0_a, weld_0, hard_2, weld_2})) << live.last();

  // The room steps through 0 to 3 (every 2 s) between reads.
  std::set<double> rooms;
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        for (double value : live.numbers(room)) rooms.insert(value);
        return rooms.size() == 4;
      },
      60s))
      << live.last() << "\n" << qva.out();
  EXPECT_EQ(*rooms.begin(), 0);
  EXPECT_EQ(*rooms.rbegin(), 3);

  // Hard relay 0 opens and closes (closed 6 s of 10): its pair follows.
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        const auto& seen = live.texts(hard_0);
        return std::count(seen.begin(), seen.end(), "open") > 0 && std::count(seen.begin(), seen.end(), "closed") > 0;
      },
      60s))
      << live.last();
  EXPECT_TRUE(live.changed(hard_0_a));
  // Its contacts are read one after the other, so a read can catch the pair
  // between them in "fault" for an instant; the weld-detect interlock waits
  // out its condition time and never trips on a sound relay.
  EXPECT_FALSE(live.numbers(weld_0).empty());
  for (double fault : live.numbers(weld_0)) EXPECT_EQ(fault, 0);

  // Hard relay 2, closed for 20 s of 25 with B welded open: "fault", and
  // after a second of it the weld-detect interlock is in fault.
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.text(hard_2) == "fault" && live.number(weld_2) == 1;
      },
      60s))
      << live.last();
  EXPECT_EQ(demo.get("/io/eku/hard_2/state/color.json"), "\"red\"");

  // The expanders answer; the LEDs are off; the cables and the supply good.
  for (int n = 1; n <= 4; ++n)
    EXPECT_EQ(demo.get("/io/eku/i2c1/port_expander_" + std::to_string(n) + "/connected/value.json"), "true") << n;
  for (int pin = 6; pin <= 8; ++pin)
    EXPECT_EQ(demo.get("/io/eku/i2c1/port_expander_3/" + std::to_string(pin) + "/value.json"), "false") << pin;
  EXPECT_EQ(demo.get("/io/eku/signal_in_disconnected/value.json"), "false");
  EXPECT_EQ(demo.get("/io/eku/power_fault_24v_interlock/value.json"), "0");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(EkuDemo, ExpandersThatNeverAnswerOrStopAnsweringTripTheirSupervisions) {
  test::DeviceRoot device;
  // Expander 1 (hard relays 0 to 3) is not on the bus at all.
  const test::DemoRoot demo(device, "eku", {}, [](std::string& settings) {
    const std::string chip = R"({"kind": "pcf8574", "address": 32, "name": "eku/port_expander_1"},)";
    const auto at = settings.find(chip);
    ASSERT_NE(at, std::string::npos);
    settings.erase(at, chip.size());
  });
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  const std::string hard_0 = "/eku/hard_0/state/value", weld_0 = "/eku/hard_0/weld_detect_interlock/value";
  const std::string hard_5 = "/eku/hard_5/state/value", weld_5 = "/eku/hard_5/weld_detect_interlock/value";
  const std::string cable = "/eku/signal_in_disconnect_interlock/value";
  const std::string supply = "/eku/power_fault_24v_interlock/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.subscribe({hard_0, weld_0, hard_5, weld_5, cable, supply})) << live.last();

  // Never answered: its relays are unsupervised, a fault, and their
  // weld-detect interlocks trip after their second.
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.text(hard_0) == "fault" && live.number(weld_0) == 1;
      },
      30s))
      << live.last();
  EXPECT_EQ(demo.get("/io/eku/i2c1/port_expander_1/connected/value.json"), "false");
  // Expander 3 answers: its cable and supply supervisions are healthy.
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.number(cable) == 0 && live.number(supply) == 0 && live.text(hard_5) != "";
      },
      30s))
      << live.last();
  EXPECT_NE(live.text(hard_5), "fault");

  // Expander 3 stops answering, as an unplugged chip: the cable and the
  // supply read as faults and relay 5 is unsupervised.
  device.write("/sim/control.json", R"({"i2c": {"/dev/i2c1": {"33": {"no answer": true}}}})");
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.number(cable) == 1 && live.number(supply) == 1 && live.text(hard_5) == "fault" &&
               live.number(weld_5) == 1;
      },
      30s))
      << live.last() << "\n" << qva.out();
  EXPECT_EQ(demo.get("/io/eku/i2c1/port_expander_3/connected/value.json"), "false");
  EXPECT_EQ(demo.get("/io/eku/signal_in_disconnected/value.json"), "true");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
