// The shipped RZ6 demo end to end: the real program on config/rz6.xml and
// its config/rz6.machine.json (two Hall probes behind the simulated I2C
// switch), read and set over HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>

#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

std::string rz6_demo_text(const test::DemoRoot& demo, const std::string& io) {
  const std::string body = demo.get(io + "/value.json");
  return body.size() >= 2 && body.front() == '"' ? body.substr(1, body.size() - 2) : body;
}

TEST(Rz6Demo, ProbesBehindTheSwitchLoadTheirRecords) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "rz6", {"rz6_pru0", "zek5_pru1"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  const std::string product = "/io/rz6";
  const std::string field_b = product + "/adc/channel_1";

  // Probe B, behind port 0, is connected from the start: its record loads,
  // and its field input follows its own field (a sine of 800 G).
  EXPECT_TRUE(test::wait_until([&] { return rz6_demo_text(demo, product + "/probe_b/serial") == "HP-31052"; }, 30s))
      << rz6_demo_text(demo, product + "/probe_b/serial") << "\n" << qva.out();
  EXPECT_EQ(rz6_demo_text(demo, product + "/probe_b/probe_type"), "JQ5-REV2");
  double first = std::nan("");
  ASSERT_TRUE(test::wait_until(
      [&] {
        first = demo.number(field_b);
        return std::isfinite(first) && std::abs(first) <= 805.0;
      },
      30s))
      << first;
  EXPECT_TRUE(test::wait_until([&] { return demo.number(field_b) != first; }, 10s));

  // Probe A's connector: its record, and probe B's left as it was.
  ASSERT_EQ(demo.put(product + "/i2c2/i2c_switch/active_port", "\"1\""), 200);
  EXPECT_TRUE(test::wait_until([&] { return rz6_demo_text(demo, product + "/probe_a/serial") == "HP-20417"; }, 30s))
      << rz6_demo_text(demo, product + "/probe_a/serial");
  EXPECT_EQ(rz6_demo_text(demo, product + "/probe_a/probe_type"), "JQ5-REV3");
  EXPECT_EQ(rz6_demo_text(demo, product + "/probe_b/serial"), "HP-31052");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  std::istringstream lines(qva.out());
  std::string line, errors;
  while (std::getline(lines, line))
    if (line.rfind("Error: ", 0) == 0) errors += line + "\n";
  EXPECT_EQ(errors, "");
}

}  // namespace
