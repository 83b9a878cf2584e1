// The shipped treatment monitor console demo (config/hl340.xml) with its
// simulated treatment control system on Channel Access, run by the real
// program on 127.0.0.1, and a treatment that others try to disturb while it
// runs: the control system's threshold through Channel Access, the PRU's
// program button and the console's count reset through HTTP, the EMO button
// and START through the simulated panel, and a counting firmware that stops
// counting. Whatever happens, the treatment ends at its prescription, and
// the console leaves "ERROR" only by the operator's START.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "products/DemoRoot.h"
#include "products/hl340/Hl340Program.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// A bounded wait whose condition asks the program over HTTP: at most every
// 20 ms, so that the waiting does not load the program it watches.
template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit) {
  return test::wait_until(
      [&] {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
        return false;
      },
      limit);
}

// A short treatment: 15 s of beam at 4000 pulses per second.
constexpr double kPrescription = 60000, kMaxThreshold = 72000, kPulseRate = 4000;

struct Hl340SessionSafety : testing::Test {
  void SetUp() override {
    demo = std::make_unique<test::DemoRoot>(
        device, "hl340", std::vector<std::string>{"hl340_counter_app", "hl340_pru1"}, [](std::string& settings) {
          nlohmann::json machine = nlohmann::json::parse(settings);
          // The key to TREAT; START is pressed by the tests once the
          // console shows "READY", however slow the program was to start.
          machine["hl340 panel"]["script"] = nlohmann::json::parse(
              R"([{"at_s": 0.5, "key": "prep"}, {"at_s": 1.0, "key": "treat"}])");
          nlohmann::json& tcs = machine["treatment control system"];
          tcs["prescription"] = kPrescription;
          tcs["max_threshold"] = kMaxThreshold;
          tcs["pulse_rate"] = kPulseRate;
          settings = machine.dump();
        });
    ca_port = test::DemoRoot::freePort();
    test::start_hl340_program(device, *demo, qva, ca_port);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitState("READY", 90s)) << text("state") << "\n" << qva->out();
  }
  void TearDown() override {
    if (!qva) return;
    qva->signal(SIGTERM);
    EXPECT_EQ(qva->wait(), 0) << qva->out();
  }

  std::string text(const std::string& io) { return demo->get("/io/HL340/" + io + "/value.json"); }
  double number(const std::string& io) { return demo->number("/io/HL340/" + io); }
  bool waitState(const std::string& state, std::chrono::milliseconds limit = 30s) {
    return eventually([&] { return text("state") == "\"" + state + "\""; }, limit);
  }
  // The simulated board takes "sim/control.json" whenever its text changes;
  // it is renamed into place whole.
  void control(const std::string& json) {
    device.write("/sim/control.json.part", json);
    ASSERT_EQ(std::rename(device.path("/sim/control.json.part").c_str(), device.path("/sim/control.json").c_str()), 0);
  }
  // The operator presses START until the console has left `from`, then lets
  // go. The board looks at the file every 100 ms: what must happen with the
  // press (`also`, a member of the same object) goes in the same text.
  void pressStart(const std::string& from, const std::string& also = "") {
    control(R"({"hl340 panel": {"press": "start"})" + (also.empty() ? "" : ", " + also) + "}");
    EXPECT_TRUE(eventually([&] { return text("state") != "\"" + from + "\""; }, 30s)) << text("state");
    control(R"({"hl340 panel": {"release": "start"}})");
  }
  // Puts through the packaged Channel Access client, from 127.0.0.1, which
  // the shipped map grants the control system's names.
  std::string caput(const std::vector<std::string>& items) {
    std::vector<std::string> argv{std::string(QVA_SOURCE_DIR) + "/tests/epics/ca_node_client.py", "put"};
    argv.insert(argv.end(), items.begin(), items.end());
    test::ChildProcess client("/usr/bin/python3", argv, device.dir(), "",
                              {"EPICS_CA_ADDR_LIST=127.0.0.1", "EPICS_CA_AUTO_ADDR_LIST=NO",
                               "EPICS_CA_SERVER_PORT=" + std::to_string(ca_port),
                               "EPICS_CA_REPEATER_PORT=" + std::to_string(test::DemoRoot::freePort())});
    EXPECT_EQ(client.wait(120000).value_or(-1), 0) << client.out() << client.err();
    return client.out() + client.err();
  }
  // The console's output step counts "arm_heartbeat" once per control cycle.
  bool waitCycles(double cycles) {
    const double from = number("arm_heartbeat");
    return eventually([&] { return number("arm_heartbeat") >= from + cycles; }, 30s);
  }

  test::DeviceRoot device;
  std::unique_ptr<test::DemoRoot> demo;
  std::unique_ptr<test::ChildProcess> qva;
  unsigned short ca_port = 0;
};

TEST_F(Hl340SessionSafety, ATreatmentKeepsItsDoseThroughEverySetPressAndResetAndEndsAtItsPrescription) {
  // Thresholds the error 300 could never trip on are refused; the value the
  // control system gave stays.
  caput({":MAX_THRESHOLD=inf", ":MAX_THRESHOLD=1e308", ":MAX_THRESHOLD=-5"});
  EXPECT_TRUE(qva->waitForOutput("Error: /HL340/dose/max_threshold refused ", 10000, 3)) << qva->out();
  EXPECT_EQ(number("dose/max_threshold"), kMaxThreshold);

  pressStart("READY");
  ASSERT_TRUE(waitState("IRRADIATING")) << text("state") << "\n" << qva->out();
  ASSERT_TRUE(eventually([&] { return number("dose/delivered_dose") > 0; }, 30s));

  // The EMO button pressed and released during the beam: "ERROR", and the
  // console stays there once the button is released.
  control(R"({"hl340 panel": {"emo": "pressed"}})");
  ASSERT_TRUE(waitState("ERROR")) << text("state");
  EXPECT_EQ(text("error_message"), "\"EMO button pressed\"");
  // A count reset while the beam may still be on: refused, the dose kept.
  const double before_reset = number("dose/delivered_dose");
  EXPECT_EQ(demo->put("/io/HL340/count_reset", "false"), 200);
  EXPECT_TRUE(qva->waitForOutput("Error: /HL340/dose reset refused", 10000)) << qva->out();
  EXPECT_GE(number("dose/delivered_dose"), before_reset);
  control(R"({"hl340 panel": {"emo": "released"}})");
  ASSERT_TRUE(eventually([&] { return text("gpio_1/31/readback") == "true"; }, 30s));
  ASSERT_TRUE(waitCycles(50));
  EXPECT_EQ(text("state"), "\"ERROR\"") << "the release alone leaves the error";

  // The operator's START resumes the treatment.
  pressStart("ERROR");
  ASSERT_TRUE(eventually(
      [&] {
        const std::string state = text("state");
        return state == "\"IRRADIATING\"" || state == "\"COMPLETE\"";
      },
      30s))
      << text("state");

  if (text("state") == "\"IRRADIATING\"") {
    // A raise of the threshold during the beam: refused.
    caput({":MAX_THRESHOLD=100000"});
    EXPECT_TRUE(qva->waitForOutput("Error: /HL340/dose/max_threshold refused 100000", 10000)) << qva->out();
    EXPECT_EQ(number("dose/max_threshold"), kMaxThreshold);
    // The PRU reloaded under the treatment: refused, the dose kept.
    const double before_program = number("dose/delivered_dose");
    EXPECT_EQ(demo->put("/io/HL340/pruss/program_button", "true"), 200);
    EXPECT_TRUE(qva->waitForOutput("Error: /HL340/pruss program refused", 10000)) << qva->out();
    EXPECT_EQ(qva->out().find("Programming PRU Completed"), std::string::npos);
    EXPECT_GE(number("dose/delivered_dose"), before_program);
  }

  // The control system stops at its prescription, counted once.
  ASSERT_TRUE(waitState("COMPLETE", 60s)) << text("state") << "\n" << qva->out();
  EXPECT_EQ(text("treatment_controller/state"), "\"complete\"");
  const double delivered = number("dose/delivered_dose");
  EXPECT_GE(delivered, kPrescription);
  EXPECT_LE(delivered, kPrescription * 1.02);
  // The reset of a finished treatment is the console's own, with the beam off.
  EXPECT_EQ(demo->put("/io/HL340/count_reset", "false"), 200);
  EXPECT_TRUE(eventually([&] { return number("dose/delivered_dose") == 0; }, 10s));
}

TEST_F(Hl340SessionSafety, AFirmwareThatStopsCountingDuringTheBeamRaisesTheCounterError) {
  pressStart("READY", R"("hl340 counter": {"counting": false})");
  ASSERT_TRUE(waitState("ERROR", 30s)) << text("state") << "\n" << qva->out();
  EXPECT_EQ(text("error_message"), "\"Counter hardware failure\"");
  EXPECT_EQ(number("dose/delivered_dose"), 0);
  EXPECT_GT(number("dose/hl340_counters3/count"), 0) << "the eQEP counted the beam";
  for (const char* relay : {"relay_a", "relay_b"})
    EXPECT_TRUE(eventually([&] { return text(std::string(relay) + "/permit/user_command") == "false"; }, 10s))
        << relay;
}

}  // namespace
