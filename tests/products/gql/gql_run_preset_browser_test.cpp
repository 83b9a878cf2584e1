// The run preset workspace's program choice in headless Chromium: the real
// program on the shipped beam-range demo (config/gql.xml), with a detector,
// two programs and one stored run of "Day's run" in its database, driven by
// tests/products/gql_run_preset_browser.mjs. The operator chooses the
// program in the page; after a restart the choice is still there and the
// overview's window shows the stored run's beams. The pictures are kept in
// the build's "screenshots" folder.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_schema.h"
#include "sql/SqliteWrapper.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

void store_run_preset_database() {
  SqliteWrapper db(GQL::kDatabasePath);
  ASSERT_TRUE(gql_schema::create_detector_tables(db));
  ASSERT_TRUE(gql_schema::create_beam_tables(db));
  ASSERT_TRUE(gql_schema::create_run_preset_tables(db));
  ASSERT_TRUE(db.exec("INSERT INTO gql_detector (nickname, serial_number, variant) VALUES ('Alpha', 'A1', 1);"));
  ASSERT_TRUE(db.exec("INSERT INTO run_preset_rule (run_preset_name, beam_number, data0, data1, data2) VALUES "
                      "('Alpha', 3, 70, 100, 150), ('Day''s run', 2, 80, 120, 0);"));
  const std::string run = "Day's run_2026-03-04_#1";
  ASSERT_TRUE(db.exec("INSERT INTO run_preset (name, result, beam_number, beam_complete, update_time, detector, "
                      "mode_name) VALUES (?, 'Pass', 2, 2, '2026-03-04 10:05:00.000000', 'Alpha#A1', ?);",
                      {run, std::string("Day's run")}));
  const struct {
    const char* time;
    const char* name;
    double nominal;
    double mean;
    int order;
  } beams[] = {{"2026-03-04 10:01:00.000000", "2026-03-04_#1", 80, 80.4, 1},
               {"2026-03-04 10:03:00.000000", "2026-03-04_#2", 120, 119.7, 2}};
  for (const auto& b : beams)
    ASSERT_TRUE(db.exec("INSERT INTO gql_main (collect_time, name, beam_type, detector, nominal_energy, mean_energy, "
                        "centroid, sigma, amplitude, theoretical_sigma, sample_count, result, order_number, "
                        "run_preset_name) VALUES (?, ?, 'Run Preset', 'Alpha#A1', ?, ?, 60, 4, 30, 3.5, 10, 'Pass', "
                        "?, ?);",
                        {b.time, b.name, b.nominal, b.mean, b.order, run}));
}

TEST(GqlRunPresetBrowser, TheProgramChosenInThePageIsKeptAcrossARestart) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gql", {"ev370_micro_pru0"});
  store_run_preset_database();
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);
  const std::string overview = "/io/gql/run_preset/run_preset_overview/";

  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  // The stored detector chosen, as an operator does.
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.set("/gql/detector_data/detector_selection/value", "\"ktsw_detector_0\""));
  ASSERT_TRUE(test::wait_until(
      [&] { return demo.get(overview + "selected_detector_mode/value.json") == "\"Alpha#A1\""; }, 20s));

  test::run_browser_script(device, "gql_run_preset_browser.mjs", demo.port, "choose", qva);
  EXPECT_EQ(demo.get(overview + "selected_run_preset_mode/value.json"), "\"Day's run\"");
  ASSERT_TRUE(test::wait_until(
      [&] { return device.read("/root/config/config.json").find("Day's run") != std::string::npos; }, 20s))
      << device.read("/root/config/config.json");
  ASSERT_TRUE(qva.signal(SIGTERM));
  ASSERT_EQ(qva.wait(), 0) << qva.out();

  test::ChildProcess again = demo.start();
  ASSERT_TRUE(again.waitForOutput("System Initialized", 60000)) << again.out();
  ASSERT_TRUE(again.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << again.out();
  EXPECT_EQ(demo.get(overview + "selected_run_preset_mode/value.json"), "\"Day's run\"");
  EXPECT_EQ(demo.get(overview + "run_preset_mode/value.json"), "\"ktsw_detector_1\"");
  EXPECT_EQ(demo.get(overview + "beam_complete_status/value.json"), "\"2 / 2\"");
  test::run_browser_script(device, "gql_run_preset_browser.mjs", demo.port, "restored", again);
  ASSERT_TRUE(again.signal(SIGTERM));
  EXPECT_EQ(again.wait(), 0) << again.out();
}

}  // namespace
