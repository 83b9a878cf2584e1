// A run of the run preset workspace in headless Chromium: the real program
// on the shipped beam-range demo (config/gql.xml), with a detector and the
// 1-beam program "Single" in its database, driven by
// tests/products/gql_run_preset_run_browser.mjs. The pictures are kept in
// the build's "screenshots" folder.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "GqlStore.h"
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

TEST(GqlRunPresetRunBrowser, RestartPromptsTheBeamAndTheRowAndVerdictFollow) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gql", {"ev370_micro_pru0"});
  // The beam's collection starts at once and is short.
  demo.edit(test::DemoRoot::kConfig, "<gql name=\"gql\"/>",
            "<gql name=\"gql\"><run_preset_acquisition><start_trigger><enabled value=\"false\"/></start_trigger>"
            "</run_preset_acquisition><run_preset_settings><numbers_of_sample value=\"20\"/></run_preset_settings>"
            "</gql>");
  {
    SqliteWrapper db(GQL::kDatabasePath);
    test::store_alpha_detector(db);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(gql_schema::create_run_preset_tables(db));
    ASSERT_TRUE(db.exec("INSERT INTO run_preset_rule (run_preset_name, beam_number, data0) VALUES ('Single', 1, 100);"));
  }
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);
  const std::string overview = "/io/gql/run_preset/run_preset_overview/";

  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.set("/gql/detector_data/detector_selection/value", "\"ktsw_detector_0\""));
  ASSERT_TRUE(test::wait_until(
      [&] { return demo.get(overview + "selected_detector_mode/value.json") == "\"Alpha#A1\""; }, 20s));
  // The program chosen as the page chooses it: its option pressed.
  ASSERT_TRUE(live.set("/gql/run_preset/run_preset_overview/run_preset_mode/ktsw_detector_0/value", "true"));
  ASSERT_TRUE(test::wait_until(
      [&] { return demo.get(overview + "selected_run_preset_mode/value.json") == "\"Single\""; }, 20s));
  // The program's expected bar for this detector: 100 MeV lies at channel 41.
  ASSERT_TRUE(test::wait_until([&] { return demo.get(overview + "expected_bars/value.json") == "[41.0]" ||
                                            demo.get(overview + "expected_bars/value.json") == "[41]"; },
                               20s))
      << demo.get(overview + "expected_bars/value.json");

  test::run_browser_script(device, "gql_run_preset_run_browser.mjs", demo.port, "run", qva);
  EXPECT_EQ(demo.get(overview + "beam_complete_status/value.json"), "\"1 / 1\"");
  EXPECT_EQ(demo.number(overview + "run_preset_progress_bar"), 1.0);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
