// The shipped treatment monitor console demonstration with its simulated
// treatment control system, run by the real program in a device root of its
// own on 127.0.0.1: the control system's fault switches as the console
// shows them over HTTP once the operator script has turned the key to TREAT.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "products/DemoRoot.h"
#include "products/hl340/Hl340Program.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct FaultCase {
  const char* name;
  const char* setting;
  nlohmann::json value;
  const char* state;    // the console's state at TREAT
  const char* message;  // its "error_message", "" for none
  double authorization_code;
  double max_threshold;
};

struct Hl340ControlSystemFaults : testing::TestWithParam<FaultCase> {
  void SetUp() override {
    const FaultCase& k = GetParam();
    demo = std::make_unique<test::DemoRoot>(device, "hl340", std::vector<std::string>{"hl340_counter_app", "hl340_pru1"},
                                            [&k](std::string& settings) {
                                              nlohmann::json machine = nlohmann::json::parse(settings);
                                              ASSERT_TRUE(machine.contains("treatment control system"));
                                              machine["treatment control system"][k.setting] = k.value;
                                              settings = machine.dump();
                                            });
    test::start_hl340_program(device, *demo, qva);
  }
  void TearDown() override {
    if (!qva) return;
    qva->signal(SIGTERM);
    EXPECT_EQ(qva->wait(), 0) << qva->out();
  }
  std::string text(const std::string& io) { return demo->get("/io/HL340/" + io + "/value.json"); }
  double number(const std::string& io) { return demo->number("/io/HL340/" + io); }

  test::DeviceRoot device;
  std::unique_ptr<test::DemoRoot> demo;
  std::unique_ptr<test::ChildProcess> qva;
};

TEST_P(Hl340ControlSystemFaults, TheConsoleAtTreatShowsTheFault) {
  const FaultCase& k = GetParam();
  ASSERT_TRUE(test::wait_until([&] { return number("key_position_int") == 2.0; }, 60s)) << qva->out();
  const std::string state = std::string("\"") + k.state + "\"";
  EXPECT_TRUE(test::wait_until([&] { return text("state") == state; }, 30s)) << text("state") << "\n" << qva->out();
  EXPECT_EQ(number("treatment_controller/authorization_code"), k.authorization_code);
  EXPECT_EQ(number("dose/max_threshold"), k.max_threshold);
  if (*k.message) {
    EXPECT_EQ(text("error_message"), std::string("\"") + k.message + "\"");
  }
  // No beam was asked for.
  EXPECT_EQ(number("dose/delivered_dose"), 0.0);
  EXPECT_EQ(text("treatment_controller/state"), "\"idle\"");
}

INSTANTIATE_TEST_SUITE_P(
    Switches, Hl340ControlSystemFaults,
    testing::Values(
        // The link fails: the console's error line, whatever else holds.
        FaultCase{"SilentHeartbeat", "silent_heartbeat", true, "ERROR", "TCS communication failure", 1, 24000},
        // Not authorised: the key at TREAT asks to go back to PREP.
        FaultCase{"ThresholdOf0", "max_threshold", 0, "GO_TO_PREP", "", 1, 0},
        FaultCase{"AuthorizationCode2", "authorization_code", 2, "GO_TO_PREP", "", 2, 24000}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
