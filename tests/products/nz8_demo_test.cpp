// The shipped NZ8 demo end to end: the real program on config/nz8.xml and
// its config/nz8.machine.json on 127.0.0.1: the four quadrant currents of the
// simulated chamber in nA, the beam position changing sign as the beam
// circles, and a range switch that drives the range lines while the currents
// keep their magnitude.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// The chamber's 2 uA spread over four quadrants: each between 0.2 and 0.8 uA.
constexpr double kNz8DemoLowNa = 150.0, kNz8DemoHighNa = 850.0;

TEST(Nz8Demo, TheChamberCurrentsThePositionAndARangeSwitch) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "nz8", {"nz8_pru0", "zek5_pru1"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  std::vector<std::string> currents;
  for (int i = 1; i <= 4; ++i) currents.push_back("/nz8/adc/channel_" + std::to_string(i) + "/value");
  const std::string position_x = "/nz8/quadrant_detector/position_x/value";
  const std::string lines[3] = {"/nz8/gpio_0/10/readback/value", "/nz8/gpio_1/12/readback/value",
                                "/nz8/gpio_1/13/readback/value"};
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  std::vector<std::string> paths = currents;
  paths.push_back(position_x);
  paths.push_back("/nz8/range/value");
  for (const std::string& line : lines) paths.push_back(line);
  ASSERT_TRUE(live.subscribe(paths));
  const auto poll_until = [&](const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
    return test::wait_until(
        [&] {
          live.poll();
          return condition();
        },
        limit);
  };
  const auto currents_in_band = [&] {
    for (const std::string& path : currents) {
      const double na = live.number(path);
      if (!(na > kNz8DemoLowNa && na < kNz8DemoHighNa)) return false;
    }
    return true;
  };

  // Range "4": the currents in nA, of the chamber's magnitude.
  ASSERT_TRUE(poll_until(currents_in_band)) << live.last() << "\n" << qva.out();
  ASSERT_TRUE(poll_until([&] { return live.number(lines[2]) == 1.0; })) << live.last();
  EXPECT_EQ(live.number(lines[0]), 0.0);
  EXPECT_EQ(live.number(lines[1]), 0.0);

  // The beam circles once every 10 s: X takes both signs.
  ASSERT_TRUE(poll_until([&] { return live.number(position_x) > 0.1; }, 20s)) << live.last();
  ASSERT_TRUE(poll_until([&] { return live.number(position_x) < -0.1; }, 20s)) << live.last();

  // Range "5": lines 1, 0, 1, and the currents keep their magnitude.
  ASSERT_TRUE(live.set("/nz8/range/value", "\"5\""));
  EXPECT_TRUE(poll_until([&] { return live.number(lines[0]) == 1.0 && live.number(lines[2]) == 1.0; }))
      << live.last();
  EXPECT_EQ(live.number(lines[1]), 0.0);
  EXPECT_TRUE(poll_until(currents_in_band)) << live.last();
  EXPECT_EQ(demo.get("/io/nz8/adc/channel_1/frontend/value.json"), "\"5\"");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(qva.out().find("Error: sim/machine.json"), std::string::npos) << qva.out();
}

}  // namespace
