// The shipped RZ6 demo end to end: the real program on config/rz6.xml, its
// config/rz6.machine.json (two Hall probes behind the simulated I2C switch,
// on the scanning magnet's two fields) and its points in config/rz6.control,
// read and set over HTTP and a live-data session on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

std::string rz6_demo_text(const test::DemoRoot& demo, const std::string& io) {
  const std::string body = demo.get(io + "/value.json");
  return body.size() >= 2 && body.front() == '"' ? body.substr(1, body.size() - 2) : body;
}

TEST(Rz6Demo, ProbesBehindTheSwitchLoadTheirRecordsAndFollowTheScanningMagnet) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "rz6", {"rz6_pru0", "zek5_pru1"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  const std::string product = "/io/rz6";
  const std::string field_b = product + "/adc/channel_1";

  // Probe B, behind port 0, is connected from the start: its record loads,
  // and its field input reads the resting magnet's Y field, 0 G.
  EXPECT_TRUE(test::wait_until([&] { return rz6_demo_text(demo, product + "/probe_b/serial") == "HP-31052"; }, 30s))
      << rz6_demo_text(demo, product + "/probe_b/serial") << "\n" << qva.out();
  EXPECT_EQ(rz6_demo_text(demo, product + "/probe_b/probe_type"), "JQ5-REV2");
  EXPECT_TRUE(test::wait_until([&] { return std::abs(demo.number(field_b)) < 3.0; }, 30s)) << demo.number(field_b);

  // Probe A's connector: its record, and probe B's left as it was.
  ASSERT_EQ(demo.put(product + "/i2c2/i2c_switch/active_port", "\"1\""), 200);
  EXPECT_TRUE(test::wait_until([&] { return rz6_demo_text(demo, product + "/probe_a/serial") == "HP-20417"; }, 30s))
      << rz6_demo_text(demo, product + "/probe_a/serial");
  EXPECT_EQ(rz6_demo_text(demo, product + "/probe_a/probe_type"), "JQ5-REV3");
  EXPECT_EQ(rz6_demo_text(demo, product + "/probe_b/serial"), "HP-31052");

  // The shipped points: pressing start plays them to "completed". The
  // scanning magnet's X field is on probe A, its Y field on probe B: each
  // point's field readback, reported while the point is held, is its target.
  const std::string motion = product + "/motion_controller";
  const std::string live_root = "/rz6/motion_controller/";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.subscribe({live_root + "state/value", live_root + "field_x_readback/value",
                              live_root + "field_y_readback/value", "/rz6/adc/channel_1/value"},
                             true));
  ASSERT_TRUE(test::wait_until([&] { return rz6_demo_text(demo, motion + "/state") == "ready"; }, 30s))
      << rz6_demo_text(demo, motion + "/state") << "\n" << qva.out();
  ASSERT_EQ(demo.put(motion + "/start_button", "true"), 200);
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        const std::vector<std::string>& states = live.texts(live_root + "state/value");
        return !states.empty() && states.back() == "completed";
      },
      60s))
      << rz6_demo_text(demo, motion + "/state") << "\n" << qva.out();
  const auto seen_near = [&](const std::string& path, double target) {
    const std::vector<double>& values = live.numbers(path);
    return std::any_of(values.begin(), values.end(), [target](double v) { return std::abs(v - target) < 3.0; });
  };
  for (const auto& [x, y] : std::initializer_list<std::pair<double, double>>{
           {1000, 500}, {2000, -500}, {-1500, 1000}, {-500, -1500}, {1500, 500}}) {
    EXPECT_TRUE(seen_near(live_root + "field_x_readback/value", x)) << x;
    EXPECT_TRUE(seen_near(live_root + "field_y_readback/value", y)) << y;
  }
  // Probe B's field moved with the magnet and rests at the last point's 500 G.
  EXPECT_GE(live.numbers("/rz6/adc/channel_1/value").size(), 3u);
  EXPECT_NEAR(demo.number(field_b), 500.0, 3.0);
  EXPECT_NEAR(demo.number(product + "/adc/channel_5"), 1500.0, 3.0);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  std::istringstream lines(qva.out());
  std::string line, errors;
  while (std::getline(lines, line))
    if (line.rfind("Error: ", 0) == 0) errors += line + "\n";
  EXPECT_EQ(errors, "");
}

}  // namespace
