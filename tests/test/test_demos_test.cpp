// The two shipped demonstrations end to end: the real program on
// config/demo/test_table.xml and config/demo/zu8730.xml in a device root of
// its own, on 127.0.0.1. A live-data table subscription sees a row that the
// stand-in of "test_table_pru0" changed, and a change of "test_speed" is
// logged; a live-data client sees line 20 of "gpio_3" move in the ZU8730's
// readback.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

// Whether an "update_table" message carries a row whose second cell the
// stand-in counted up past the fill's 1.
bool carries_counted_row(const std::string& message) {
  const nlohmann::json update = nlohmann::json::parse(message, nullptr, false);
  if (!update.is_object() || update.value("event", "") != "update_table" || !update["data"].is_object()) return false;
  for (const auto& [path, table] : update["data"].items()) {
    if (!table.is_object() || !table.contains("rows")) continue;
    for (const nlohmann::json& row : table["rows"]) {
      if (!row.is_array() || row.size() != 2 || !row[1].is_array() || row[1].size() < 2) continue;
      if (row[1][1].is_number() && row[1][1].get<double>() >= 2) return true;
    }
  }
  return false;
}

TEST(TestTableDemo, ALiveTableSubscriptionSeesARowTheStandInChanged) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "demo/test_table", {"test_table_pru0"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  EXPECT_EQ(demo.number("/io/test_table/shared_table/config/row_count"), 5000);

  test::WebsocketConnection live(demo.port, std::chrono::seconds(10));
  ASSERT_TRUE(live.isOpen());
  ASSERT_TRUE(live.send(R"({"event":"subscribe_table","data":{"/test_table/shared_table":true}})"));
  ASSERT_TRUE(live.send(R"({"event":"set","data":{"/test_table/test_speed/value":250}})"));
  // Each "get" is answered with an "update", then an "update_table" when
  // the table changed: messages are read up to the answer of the last get.
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(live.send(R"({"event":"get"})"));
    for (int i = 0; i < 4; ++i) {
      const std::string message = live.receive();
      ASSERT_FALSE(message.empty()) << "the connection ended";
      if (carries_counted_row(message)) seen = true;
      if (message.find("\"event\": \"update\"") != std::string::npos ||
          message.find("\"event\":\"update\"") != std::string::npos)
        break;
    }
    if (!seen) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(seen) << qva.out();
  EXPECT_TRUE(qva.waitForOutput("test_speed: 250", 10000)) << qva.out();

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(Zu8730Demo, TheReadbackOfGpio3Line20FollowsTheStandIn) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "demo/zu8730", {"zu8730_pru0", "zu8730_pru1"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  test::LiveValues live(demo.port);
  const std::string line = "/zu8730/gpio_3/20/readback/value";
  ASSERT_TRUE(live.subscribe({line}));
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.changed(line);
      },
      30s))
      << live.last() << "\n" << qva.out();

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
