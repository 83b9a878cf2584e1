// The shipped TKU demo end to end: the real program on config/tku.xml and its
// config/tku.machine.json (six port expander models on "/dev/i2c2", the
// simulated accelerator's room switch and beam stops, healthy faults),
// followed over live data on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(TkuDemo, ARoomButtonSwitchesTheRoomTheStopsTravelAndNothingTrips) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "tku", {});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  const std::string command = "/tku/room_select_command/value", readback = "/tku/room_select_readback/value";
  const std::string stop_0 = "/tku/beam_stop_room_0/state/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.subscribe({command, readback, stop_0})) << live.last();

  // The button of room 2: the lines switch, and the accelerator answers on
  // its selected and readback lines after its delay.
  ASSERT_TRUE(live.set("/tku/room_internal_select/2/value", "true"));
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.number(readback) == 2 && live.number(command) == 2;
      },
      30s))
      << live.last() << "\n" << qva.out();
  EXPECT_EQ(demo.get("/io/tku/room_internal_command/value.json"), "2");
  EXPECT_EQ(demo.get("/io/tku/gpio_2/24/command/value.json"), "true");
  EXPECT_EQ(demo.get("/io/tku/gpio_2/22/command/value.json"), "false");

  // Stop 0's command rises every 10 s: it goes "opening", then "open".
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        const auto& seen = live.texts(stop_0);
        const auto opening = std::find(seen.begin(), seen.end(), "opening");
        return opening != seen.end() && std::find(opening, seen.end(), "open") != seen.end();
      },
      60s))
      << live.last();
  for (const std::string& state : live.texts(stop_0)) EXPECT_NE(state, "error");

  // The expanders answer; the faults are healthy, no interlock in fault.
  for (const char* expander : {"transceiver_commands", "beam_stop_pos", "beam_stop", "faults", "oled_ctl", "switches"})
    EXPECT_EQ(demo.get(std::string("/io/tku/i2c2/") + expander + "/connected/value.json"), "true") << expander;
  EXPECT_EQ(demo.get("/io/tku/connector_state/value.json"), "\"connected\"");
  EXPECT_EQ(demo.get("/io/tku/beam_stop_relay_state/value.json"), "\"closed\"");
  EXPECT_EQ(demo.get("/io/tku/room_select_mode/value.json"), "\"internal\"");
  for (const char* interlock : {"power_relay_24v_interlock", "power_beam_stop_24v_interlock",
                                "signal_connection_interlock", "beam_stop_relay_state_interlock",
                                "hard_interlock_interlock", "soft_interlock_interlock", "room_select_interlock"})
    EXPECT_EQ(demo.get(std::string("/io/tku/") + interlock + "/value.json"), "0") << interlock;

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(TkuDemo, AFaultsExpanderThatStopsAnsweringTripsItsSupervisions) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "tku", {});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  const std::string connector = "/tku/connector_state/value", relay = "/tku/beam_stop_relay_state/value";
  const std::string cable = "/tku/signal_connection_interlock/value", hard = "/tku/hard_interlock_interlock/value";
  const std::string supply = "/tku/power_relay_24v_interlock/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.subscribe({connector, relay, cable, hard, supply})) << live.last();
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.text(connector) == "connected" && live.number(cable) == 0 &&
               demo.get("/io/tku/i2c2/faults/connected/value.json") == "true";
      },
      30s))
      << live.last();

  // The "faults" expander stops answering, as an unplugged chip: its pins
  // keep their healthy levels, but what they supervise reads as faults.
  device.write("/sim/control.json", R"({"i2c": {"/dev/i2c2": {"36": {"no answer": true}}}})");
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.text(connector) == "disconnect" && live.number(cable) == 1 && live.number(hard) == 1 &&
               live.number(supply) == 1;
      },
      30s))
      << live.last() << "\n" << qva.out();
  EXPECT_EQ(demo.get("/io/tku/i2c2/faults/connected/value.json"), "false");
  EXPECT_EQ(demo.get("/io/tku/i2c2/faults/4/value.json"), "false");
  EXPECT_EQ(demo.get("/io/tku/beam_stop_relay_state/value.json"), "\"weld_closed\"");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
