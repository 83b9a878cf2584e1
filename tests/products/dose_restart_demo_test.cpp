// A dose session cut short by a crash: the real program on a shipped demo
// (config/ev6.xml, nz8.xml, ey730.xml) is killed (SIGKILL) in the middle of
// a session and started again on the same device root. The charge the
// accumulation store had saved comes back, is not overwritten by the new
// firmware's empty block, and is named in the controller's notifications; a
// Start from there doses only what is left of the prescription, and only
// the operator's Reset lets the carried charge go.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct RestartedDemo {
  const char* name;
  std::vector<std::string> firmware;
  // The controller's node path below /io, without a trailing "/".
  std::string controller;
  // nC: the session's prescription, and the stored charge at which the
  // program is killed.
  double prescription;
  double kill_at;
  // Brings a started program to where a session can start (the high
  // voltage on, a setting); run after each start.
  std::function<void(const test::DemoRoot&)> prepare;
};

// A program killed outright leaves its file views mounted in the device
// root; the restart on the root takes them down, and this does where a test
// ends before it, so that the root can be removed.
class ViewsUnmounted {
 public:
  explicit ViewsUnmounted(const test::DeviceRoot& device) : device_(device) {}
  ~ViewsUnmounted() {
    std::ifstream mounts("/proc/self/mounts");
    std::vector<std::string> below;
    for (std::string line; std::getline(mounts, line);) {
      std::istringstream fields(line);
      std::string source, target;
      fields >> source >> target;
      if (target.rfind(device_.dir() + "/", 0) == 0) below.push_back(target);
    }
    for (auto at = below.rbegin(); at != below.rend(); ++at) ::umount2(at->c_str(), MNT_DETACH);
  }

 private:
  const test::DeviceRoot& device_;
};

// The stored "charge_accumulation" of the controller, NaN while the store
// holds none.
double stored_charge(const test::DeviceRoot& device, const std::string& controller) {
  const nlohmann::json store = nlohmann::json::parse(device.read("/root/config/accumulation.json"), nullptr, false);
  if (!store.is_object()) return std::nan("");
  const auto at = store.find(controller + "/charge_accumulation");
  return at != store.end() && at->is_number() ? at->get<double>() : std::nan("");
}

class DoseRestartDemo : public ::testing::Test {
 protected:
  // The run of the whole case: a session killed at `kill_at`, the restart,
  // the remainder dosed and the Reset.
  void run(const RestartedDemo& demo_case) {
    test::DeviceRoot device;
    const ViewsUnmounted views(device);
    const test::DemoRoot demo(device, demo_case.name, demo_case.firmware);
    const std::string io = "/io" + demo_case.controller + "/";
    const std::string live_path = demo_case.controller + "/";
    const auto value = [&](const std::string& child) { return demo.get(io + child + "/value.json"); };
    const auto start_program = [&](test::ChildProcess& qva) {
      ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
      ASSERT_TRUE(test::wait_until([&] { return !value("state").empty(); }, 30s)) << qva.out();
      demo_case.prepare(demo);
    };

    // The first session, killed part-way.
    double stored = std::nan("");
    {
      test::ChildProcess qva = demo.start();
      start_program(qva);
      if (HasFatalFailure()) return;
      ASSERT_EQ(demo.put(io + "charge_prescription", std::to_string(demo_case.prescription)), 200);
      ASSERT_TRUE(test::wait_until([&] { return value("state") == "\"ready\""; }, 60s)) << value("state") << "\n"
                                                                                       << qva.out();
      ASSERT_EQ(demo.put(io + "start_button", "true"), 200);
      ASSERT_TRUE(test::wait_until(
          [&] {
            stored = stored_charge(device, demo_case.controller);
            return stored >= demo_case.kill_at;
          },
          60s))
          << stored << " " << value("state") << " " << value("charge_accumulation") << "\n" << qva.out();
      ASSERT_EQ(value("state"), "\"dosing\"") << "the session ended before the kill";
      const double shown = demo.number(io + "charge_accumulation");
      ASSERT_TRUE(qva.signal(SIGKILL));
      EXPECT_EQ(qva.wait(), 128 + SIGKILL);
      stored = stored_charge(device, demo_case.controller);
      std::printf("%s: killed at %.3f nC shown, %.3f nC stored, prescription %.1f nC\n", demo_case.name, shown, stored,
                  demo_case.prescription);
      ASSERT_GT(stored, 0.0);
      ASSERT_LT(stored, demo_case.prescription);
    }

    // The restart on the same root: the charge comes back and stays.
    test::ChildProcess qva = demo.start();
    start_program(qva);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(qva.waitForOutput("Interrupted Session", 10000)) << qva.out();
    test::LiveValues live(demo.port);
    ASSERT_TRUE(live.open());
    const std::string accumulation = live_path + "charge_accumulation/value";
    const std::string state = live_path + "state/value";
    ASSERT_TRUE(live.subscribe({accumulation, state}));
    // Several periodic reads of the firmware's block go by.
    ASSERT_TRUE(test::wait_until(
        [&] {
          live.poll();
          return live.numbers(accumulation).size() + live.texts(state).size() >= 2 && live.text(state) == "ready";
        },
        60s))
        << live.last();
    const double restored = demo.number(io + "charge_accumulation");
    EXPECT_NEAR(restored, stored, 1e-3);

    // A Start doses the rest: the accumulation ends at the prescription.
    ASSERT_EQ(demo.put(io + "start_button", "true"), 200);
    ASSERT_TRUE(test::wait_until(
        [&] {
          live.poll();
          return live.text(state) == "completed";
        },
        60s))
        << live.text(state) << " " << live.number(accumulation) << "\n" << qva.out();
    double final_charge = std::nan("");
    EXPECT_TRUE(test::wait_until(
        [&] {
          final_charge = demo.number(io + "charge_accumulation");
          return std::abs(final_charge - demo_case.prescription) < 0.02 * demo_case.prescription;
        },
        10s))
        << final_charge;
    live.poll();
    const std::vector<double>& seen = live.numbers(accumulation);
    const double lowest = seen.empty() ? std::nan("") : *std::min_element(seen.begin(), seen.end());
    std::printf("%s: restored %.3f nC, after the Start %.3f nC for %.1f nC prescribed (lowest shown %.3f nC)\n",
                demo_case.name, restored, final_charge, demo_case.prescription, lowest);

    // The operator's Reset lets it go.
    ASSERT_EQ(demo.put(io + "reset_button", "true"), 200);
    EXPECT_TRUE(test::wait_until([&] { return demo.number(io + "charge_accumulation") == 0.0; }, 10s))
        << demo.number(io + "charge_accumulation");

    ASSERT_TRUE(qva.signal(SIGTERM));
    EXPECT_EQ(qva.wait(), 0) << qva.out();
  }
};

TEST_F(DoseRestartDemo, EV6) {
  // Channel 1's 30.6 nA: a 150 nC session of some five seconds.
  run({"ev6", {"ev6_pru0"}, "/ev6/ev6_dose_controller", 150.0, 45.0, [](const test::DemoRoot&) {}});
}

TEST_F(DoseRestartDemo, NZ8) {
  // The dose channel, one quadrant of the 2 uA beam, in the units of its
  // lookup table; 3000 nC take some six seconds.
  run({"nz8", {"nz8_pru0", "zek5_pru1"}, "/nz8/dose_controller", 3000.0, 800.0, [](const test::DemoRoot& demo) {
         ASSERT_EQ(demo.put("/io/nz8/adc_unit", "\"ua\""), 200);
       }});
}

// The EY730 doses spot by spot from the first spot on: its firmware cannot
// take up a plan in the middle. The carried charge comes back as on the
// others; a Start over it is refused, rather than dosing the whole plan
// again, until the operator's Reset.
TEST_F(DoseRestartDemo, EY730) {
  test::DeviceRoot device;
  const ViewsUnmounted views(device);
  const test::DemoRoot demo(device, "ey730", {"ey730_pru0", "zek6_pru1"});
  const std::string controller = "/ey730/dose_controller";
  const std::string io = "/io" + controller + "/";
  const auto value = [&](const std::string& child) { return demo.get(io + child + "/value.json"); };
  // The high voltage on and settled, the controller ready.
  const auto start_program = [&](test::ChildProcess& qva) {
    ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
    ASSERT_TRUE(test::wait_until([&] { return value("points_valid") == "true"; }, 30s)) << qva.out();
    ASSERT_EQ(demo.put("/io/ey730/high_voltage/permit/user_command", "true"), 200);
    ASSERT_TRUE(test::wait_until(
        [&] {
          return std::abs(demo.number("/io/ey730/high_voltage/monitor_voltage_internal") - 100.0) < 1.0 &&
                 value("state") == "\"ready\"";
        },
        60s))
        << value("state") << "\n" << qva.out();
  };

  double stored = std::nan("");
  {
    test::ChildProcess qva = demo.start();
    start_program(qva);
    if (HasFatalFailure()) return;
    ASSERT_EQ(demo.put(io + "start_button", "true"), 200);
    ASSERT_TRUE(test::wait_until(
        [&] {
          stored = stored_charge(device, controller);
          return stored >= 300.0;
        },
        60s))
        << stored << " " << value("state") << "\n" << qva.out();
    ASSERT_EQ(value("state"), "\"dosing\"");
    ASSERT_TRUE(qva.signal(SIGKILL));
    EXPECT_EQ(qva.wait(), 128 + SIGKILL);
    stored = stored_charge(device, controller);
    std::printf("ey730: killed with %.3f nC stored of 3600 nC\n", stored);
    ASSERT_GT(stored, 0.0);
  }

  test::ChildProcess qva = demo.start();
  start_program(qva);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(qva.waitForOutput("Interrupted Session", 10000)) << qva.out();
  EXPECT_NEAR(demo.number(io + "charge_accumulation"), stored, 1e-3);
  // Refused at once, in the press.
  ASSERT_EQ(demo.put(io + "start_button", "true"), 200);
  EXPECT_EQ(value("pru_command_state"), "3");
  EXPECT_TRUE(qva.waitForOutput("nC of an interrupted session are on record", 10000)) << qva.out();
  EXPECT_NEAR(demo.number(io + "charge_accumulation"), stored, 1e-3);

  // The Reset lets it go, and the plan can start again.
  ASSERT_EQ(demo.put(io + "reset_button", "true"), 200);
  EXPECT_TRUE(test::wait_until([&] { return demo.number(io + "charge_accumulation") == 0.0; }, 10s))
      << demo.number(io + "charge_accumulation");
  ASSERT_TRUE(test::wait_until([&] { return value("state") == "\"ready\"" && value("points_valid") == "true"; }, 30s))
      << value("state");
  ASSERT_EQ(demo.put(io + "start_button", "true"), 200);
  EXPECT_EQ(value("pru_command_state"), "1");
  ASSERT_EQ(demo.put(io + "stop_button", "true"), 200);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
