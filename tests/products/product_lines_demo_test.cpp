// The lines, pins and relay settings a shipped product drives or reads for
// its own logic, tried by an outside writer: the real program on
// config/<product>.xml, written over HTTP PUT and live data on 127.0.0.1.
// Each write is refused and the line stays as the product drives it; a board
// that binds no line leaves its lines to its users.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "sim/MachineControl.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct Line {
  // Below /io, without "/value.json".
  std::string path;
  // The JSON text to write; empty for the opposite of a boolean's value.
  std::string value = {};
};

struct OwnedLines {
  const char* demo;
  std::vector<std::string> firmware;
  std::vector<Line> lines;
};

void PrintTo(const OwnedLines& product, std::ostream* out) { *out << product.demo; }

std::string other_than(const Line& line, const std::string& json) {
  if (!line.value.empty()) return line.value;
  return json == "true" ? "false" : "true";
}

bool accepted(int status) { return status >= 200 && status < 300; }

class ProductLines : public testing::TestWithParam<OwnedLines> {};

TEST_P(ProductLines, AnOutsideWriteOfAnOwnedLineIsRefusedAndTheLineStaysAsDriven) {
  const OwnedLines& product = GetParam();
  test::DeviceRoot device;
  const test::DemoRoot demo(device, product.demo, product.firmware);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  for (const Line& line : product.lines) {
    const std::string before = demo.get("/io/" + line.path + "/value.json");
    ASSERT_FALSE(before.empty()) << line.path;
    const int status = demo.put("/io/" + line.path, other_than(line, before));
    EXPECT_FALSE(accepted(status)) << line.path << " answered " << status;
    EXPECT_EQ(demo.get("/io/" + line.path + "/value.json"), before) << line.path;
  }
  // Over live data too: the session handles its messages in order, so the
  // answer to the "get" that follows a "set" comes after the set was taken
  // or refused.
  test::LiveValues live(demo.port);
  std::vector<std::string> followed;
  for (const Line& line : product.lines) followed.push_back("/" + line.path + "/value");
  ASSERT_TRUE(live.subscribe(followed));
  for (const Line& line : product.lines) {
    const std::string before = demo.get("/io/" + line.path + "/value.json");
    ASSERT_TRUE(live.set("/" + line.path + "/value", other_than(line, before))) << line.path;
    live.poll();
    ASSERT_FALSE(live.last().empty()) << line.path;
    EXPECT_EQ(demo.get("/io/" + line.path + "/value.json"), before) << line.path;
  }

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, ProductLines,
    testing::Values(
        // The room select command lines and an input the room decode reads.
        OwnedLines{"tku", {}, {{"tku/gpio_2/22/command"}, {"tku/gpio_2/24/command"}, {"tku/gpio_2/1/output_enable"}}},
        // The active-low high-voltage enable, high while "hv_enable" is false.
        OwnedLines{"torva", {"torva_pru0", "torva_pru1"}, {{"torva/gpio_1/0/command"}, {"torva/gpio_1/0/output_enable"}}},
        // The three emergency-off inputs.
        OwnedLines{"hl340",
                   {"hl340_counter_app", "hl340_pru1"},
                   {{"HL340/gpio_1/31/output_enable"}, {"HL340/gpio_1/30/output_enable"}, {"HL340/gpio_1/5/output_enable"}}},
        // The front ends' range lines.
        OwnedLines{"nz8", {"nz8_pru0", "zek5_pru1"}, {{"nz8/gpio_0/10/command"}, {"nz8/gpio_1/12/command"}}},
        // The range lines and the test line.
        OwnedLines{"ev6", {"ev6_pru0"}, {{"ev6/gpio_0/31/command"}, {"ev6/gpio_1/28/command"}, {"ev6/gpio_1/17/command"}}},
        // The gate input.
        OwnedLines{"lku", {"lku_pru0", "lku_pru1"}, {{"lku/gpio_2/11/output_enable"}}},
        // The Vigilo's beam signal and its relay A's coil polarity.
        OwnedLines{"gy730",
                   {"ey730_pru0", "zek6_pru1"},
                   {{"gy730/ft1"}, {"gy730/ft1/mode", "\"input\""}, {"gy730/relay_a/permit/inverted_output"}}}),
    [](const testing::TestParamInfo<OwnedLines>& info) { return std::string(info.param.demo); });

TEST(ProductLines, ABoardThatBindsNoLineLeavesItsLinesToItsUsers) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "system", {"hello"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  EXPECT_TRUE(accepted(demo.put("/io/board/gpio_2/22/output_enable", "true")));
  EXPECT_TRUE(accepted(demo.put("/io/board/gpio_2/22/command", "true")));
  EXPECT_EQ(demo.get("/io/board/gpio_2/22/command/value.json"), "true");
  EXPECT_TRUE(test::wait_until([&] { return demo.get("/io/board/gpio_2/22/readback/value.json") == "true"; }, 10s));

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(ProductLines, TheTkuTripsWhenTheRoomReadbackIsNotTheRoomCommanded) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "tku", {});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  const std::string readback = "/tku/room_select_readback/value", interlock = "/tku/room_select_interlock/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.subscribe({readback, interlock}));
  ASSERT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.number(readback) == 0 && live.number(interlock) == 0;
      },
      30s))
      << live.last() << "\n" << qva.out();

  // Readback bit 0 held high on the board: the accelerator shows room 1
  // while room 0 is commanded.
  device.write(sim::MachineControl::kFile,
               R"({"signal sources": {"tku/stuck_readback": {"kind": "constant", "value": 3.3}},)"
               R"( "gpio inputs": {"gpio2/1": "tku/stuck_readback"}})");
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.number(readback) == 1 && live.number(interlock) == 1;
      },
      30s))
      << live.last() << "\n" << qva.out();
  EXPECT_EQ(demo.get("/io/tku/room_internal_command/value.json"), "0");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
