// The legacy instruments demo end to end: the real program on
// config/legacy.xml with config/legacy.machine.json and the shipped legacy
// system file, on 127.0.0.1: the load once the board's network is up, the
// EV9100's inputs and the BK790's state seen by a live-data session, and a
// "Legacy Reset" over HTTP.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <string>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/CapturedOutput.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(LegacyDemo, TheDevicesAreReadyAndTheEV9100sInputsMove) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "legacy", {});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Legacy System Hardware Opened", 60000)) << qva.out();
  const auto messages = test::log_messages(qva.out());
  EXPECT_TRUE(test::in_order(messages, {"Starting rpcbind", "Host command not run: rpcbind iL > /dev/null 2>&1",
                                        "Calling loadSystem()", "Legacy System Constructed", "Legacy System Loaded",
                                        "Starting RPC host", "Legacy System Started", "Opening Connection for BK790",
                                        "Opening Connection for EV9100", "Opening Connection for BK730",
                                        "Opening Connection for Board 1", "Opening Connection for Board 2",
                                        "Legacy System Hardware Opened"}))
      << qva.out();

  const std::string input = "/legacy_system/ev9100/in/data_in/1/value";
  const std::string bk790 = "/legacy_system/bk790/state/value";
  const std::string ev9100 = "/legacy_system/ev9100/state/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.subscribe({input, bk790, ev9100}));
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.changed(input) && live.text(bk790) == "ready" && live.text(ev9100) == "ready";
      },
      60s))
      << live.last() << "\n" << qva.out();
  // The sine of the first input, about 2 V in amplitude.
  EXPECT_LE(std::abs(live.number(input)), 2.01);

  // "Legacy Reset" closes the connections and loads again.
  EXPECT_EQ(demo.put("/io/legacy_system/restart_system_button", "true"), 200);
  ASSERT_TRUE(qva.waitForOutput("Legacy System Hardware Opened", 60000, 2)) << qva.out();
  EXPECT_TRUE(test::in_order(test::log_messages(qva.out()),
                             {"Legacy System Hardware Opened", "Closing Legacy Device Connections",
                              "Stopping Legacy System", "Starting rpcbind", "Legacy System Hardware Opened"}));

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_TRUE(test::in_order(test::log_messages(qva.out()), {"Closing Legacy Device Connections",
                                                             "Clearing Hardware Pointers", "Clearing System"}));
}

}  // namespace
