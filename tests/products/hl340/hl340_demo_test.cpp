// The shipped treatment monitor console demonstration (config/hl340.xml,
// its board settings and its process-variable map) run by the real program
// in a device root of its own on 127.0.0.1: the console's heartbeat and
// power over live data, and the link to the treatment control system over
// Channel Access through the packaged Python client.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "products/hl340/Hl340Program.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct Hl340Demo : testing::Test {
  void SetUp() override {
    // The browser application's folder, which the program watches.
    device.write("/root/web/index.html", "<!DOCTYPE html>");
    ca_port = test::DemoRoot::freePort();
    test::start_hl340_program(device, demo, qva, ca_port);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(qva->waitForOutput("System Initialized", 60000)) << qva->out();
  }
  void TearDown() override {
    if (!qva) return;
    qva->signal(SIGTERM);
    EXPECT_EQ(qva->wait(), 0) << qva->out();
    // The write gate's refusals of the writes these tests try are expected.
    for (const std::string& message : qva->messages())
      if (message.find(" refused: ") == std::string::npos) EXPECT_NE(message.rfind("Error: ", 0), 0u) << message;
  }

  struct Run {
    int status = -1;
    std::string out;
    bool has(const std::string& line) const { return out.find(line + "\n") != std::string::npos; }
  };
  // One run of the packaged Channel Access client on 127.0.0.1.
  Run python(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{std::string(QVA_SOURCE_DIR) + "/tests/epics/ca_node_client.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    test::ChildProcess client("/usr/bin/python3", argv, device.dir(), "",
                              {"EPICS_CA_ADDR_LIST=127.0.0.1", "EPICS_CA_AUTO_ADDR_LIST=NO",
                               "EPICS_CA_SERVER_PORT=" + std::to_string(ca_port),
                               "EPICS_CA_REPEATER_PORT=" + std::to_string(test::DemoRoot::freePort())});
    Run run;
    run.status = client.wait(120000).value_or(-1);
    run.out = client.out() + client.err();
    return run;
  }
  double number(const std::string& io) { return demo.number("/io/HL340/" + io); }

  test::DeviceRoot device;
  // Without the simulated treatment control system: these tests write its
  // IOs themselves.
  test::DemoRoot demo{device, "hl340", {"hl340_counter_app", "hl340_pru1"}, [](std::string& settings) {
                        nlohmann::json machine = nlohmann::json::parse(settings);
                        EXPECT_EQ(machine.erase("treatment control system"), 1u);
                        settings = machine.dump();
                      }};
  unsigned short ca_port = 0;
  std::unique_ptr<test::ChildProcess> qva;
};

TEST_F(Hl340Demo, TheArmHeartbeatRisesAndTheConsoleRunsOnExternalPower) {
  test::LiveValues live(demo.port);
  const std::string heartbeat = "/HL340/arm_heartbeat/value";
  const std::string power = "/HL340/power_state/value";
  ASSERT_TRUE(live.subscribe({heartbeat, power}));
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        const auto& seen = live.numbers(heartbeat);
        return seen.size() >= 2 && seen.back() > seen.front() && live.number(power) == 1.0;
      },
      30s))
      << live.last();
  EXPECT_EQ(demo.get("/io/HL340/state_power/value.json"), "\"ready\"");
}

TEST_F(Hl340Demo, TheControlSystemWritesItsIOsThroughTheMapOnlyAndReadsTheConsole) {
  // Granted to 127.0.0.1 through the mapped names.
  Run run = python({"put", ":CONTROL_SYSTEM_HEARTBEAT=41", ":MAX_THRESHOLD=12.5"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.has("put :CONTROL_SYSTEM_HEARTBEAT ok")) << run.out;
  EXPECT_TRUE(run.has("put :MAX_THRESHOLD ok")) << run.out;
  EXPECT_TRUE(test::wait_until([&] { return number("control_system_heartbeat") == 41.0; }, 10s));
  EXPECT_EQ(number("dose/max_threshold"), 12.5);

  // The same IOs through their paths: refused.
  run = python({"put", "HL340/control_system_heartbeat=7", "HL340/dose/max_threshold=99"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.has("put HL340/control_system_heartbeat refused put returned 'Write access denied'")) << run.out;
  EXPECT_TRUE(run.has("put HL340/dose/max_threshold refused put returned 'Write access denied'")) << run.out;

  // A live-data session writes neither.
  {
    test::LiveValues live(demo.port);
    ASSERT_TRUE(live.set("/HL340/control_system_heartbeat/value", "8"));
    ASSERT_TRUE(live.set("/HL340/dose/max_threshold/value", "98"));
    const std::string heartbeat = "/HL340/arm_heartbeat/value";
    ASSERT_TRUE(live.subscribe({heartbeat}));
    // The sets went before this answer on the same session.
    EXPECT_TRUE(test::wait_until(
        [&] {
          live.poll();
          return !live.numbers(heartbeat).empty();
        },
        10s));
  }
  EXPECT_EQ(number("control_system_heartbeat"), 41.0);
  EXPECT_EQ(number("dose/max_threshold"), 12.5);

  // The console's outputs read and monitor. Without the control system's
  // heartbeat the console falls into its error and stays there, which holds
  // the functional state still; it is read once the console is there, as
  // on an idle host the error comes after the writes above.
  EXPECT_TRUE(test::wait_until([&] { return demo.get("/io/HL340/state/value.json") == "\"ERROR\""; }, 60s))
      << demo.get("/io/HL340/state/value.json");
  run = python({"get", ":ARM_HEARTBEAT", ":FUNC_STATE"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("get :ARM_HEARTBEAT None"), std::string::npos) << run.out;
  const double func_state = number("func_state");
  ASSERT_TRUE(func_state >= 0 && func_state <= 4) << func_state;
  EXPECT_TRUE(run.has("get :FUNC_STATE " + std::to_string(static_cast<int>(func_state)))) << run.out;
  run = python({"monitor", ":ARM_HEARTBEAT", "3"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_GE(test::count_of(run.out, "monitor "), 3) << run.out;
}

}  // namespace
