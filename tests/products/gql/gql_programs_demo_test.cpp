// The run-preset programs through the real program on config/gql.xml in a
// device root of its own, driven over live data on 127.0.0.1: a program
// with a quote in its name is created, listed and offered by the run preset
// workspace, and the sample count, writable only while editing, is kept
// across a restart.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(GqlDemo, AProgramIsCreatedAndTheSampleCountIsKeptAcrossARestart) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gql", {"ev370_micro_pru0"});
  device.write("/root/web/index.html", "<!DOCTYPE html>");
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const std::string node = "/gql/run_preset_settings/";
  const auto json = [&](const std::string& io) { return demo.get("/io" + node + io + "/value.json"); };
  const auto readonly = [&](const std::string& io) { return demo.get("/io" + node + io + "/readonly.json"); };
  const std::string first_option = "/io/gql/run_preset/run_preset_overview/run_preset_mode/ktsw_detector_0/label.json";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());

  ASSERT_TRUE(live.set(node + "run_preset_name_add/value", "\"Day's run\""));
  ASSERT_TRUE(live.set(node + "number_of_beam_runs_add/value", "25"));
  ASSERT_TRUE(test::wait_until([&] { return demo.number("/io" + node + "number_of_beam_runs_add") == 10.0; }, 10s))
      << json("number_of_beam_runs_add");
  ASSERT_TRUE(live.set(node + "new_button/value", "true"));
  ASSERT_TRUE(test::wait_until([&] { return json("text_message") == "\"Success!\""; }, 10s)) << json("text_message");
  EXPECT_EQ(json("run_preset_config1/run_preset_name"), "[\"Day's run\"]");
  EXPECT_EQ(json("run_preset_config1/number_of_beams"), "[10]");
  EXPECT_EQ(demo.get(first_option), "\"Day's run\"");

  // Locked, the sample count refuses a set; Edit opens it.
  EXPECT_EQ(readonly("numbers_of_sample"), "true");
  ASSERT_TRUE(live.set(node + "numbers_of_sample/value", "25"));
  ASSERT_TRUE(live.set(node + "edit_button/value", "true"));
  ASSERT_TRUE(test::wait_until([&] { return readonly("numbers_of_sample") == "false"; }, 10s));
  EXPECT_EQ(json("numbers_of_sample"), "10");
  EXPECT_EQ(readonly("update_button"), "false");
  EXPECT_EQ(demo.get("/io" + node + "run_preset_config2/cell_editable/value.json"), "true");
  ASSERT_TRUE(live.set(node + "numbers_of_sample/value", "25"));
  ASSERT_TRUE(test::wait_until([&] { return json("numbers_of_sample") == "25"; }, 10s)) << json("numbers_of_sample");
  ASSERT_TRUE(live.set(node + "update_button/value", "true"));
  ASSERT_TRUE(test::wait_until([&] { return readonly("numbers_of_sample") == "true"; }, 10s));
  EXPECT_EQ(demo.get("/io" + node + "run_preset_config2/cell_editable/value.json"), "false");
  // The file already holds the count from earlier saves (every bound value
  // at start, the program choice when it follows the new program): only the
  // new count shows that the change was saved.
  EXPECT_TRUE(test::wait_until(
      [&] { return device.read("/root/config/config.json").find("numbers_of_sample\": 25") != std::string::npos; },
      10s))
      << device.read("/root/config/config.json");
  ASSERT_TRUE(qva.signal(SIGTERM));
  ASSERT_EQ(qva.wait(), 0) << qva.out();

  test::ChildProcess again = demo.start();
  ASSERT_TRUE(again.waitForOutput("System Initialized", 60000)) << again.out();
  ASSERT_TRUE(again.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << again.out();
  EXPECT_EQ(json("numbers_of_sample"), "25");
  EXPECT_EQ(readonly("numbers_of_sample"), "true");
  EXPECT_EQ(json("run_preset_config1/run_preset_name"), "[\"Day's run\"]");
  EXPECT_EQ(demo.get(first_option), "\"Day's run\"");
  ASSERT_TRUE(again.signal(SIGTERM));
  EXPECT_EQ(again.wait(), 0) << again.out();
}

}  // namespace
