// The beam plot workspace's windows in headless Chromium: the real program
// on the shipped beam-range demo (config/gql.xml), with a detector and three
// stored beams in its database, driven by
// tests/products/gql_beam_plot_browser.mjs. The pictures are kept in the
// build's "screenshots" folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>

#include "GqlStore.h"
#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_schema.h"
#include "sql/SqliteWrapper.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "products/LiveValues.h"

namespace {

// A detector of 60 + k MeV at channel k and three stored beams of it, each
// with its sum row; a reference beam that the list leaves out.
void store_beam_plot_database() {
  SqliteWrapper db(GQL::kDatabasePath);
  test::store_alpha_detector(db);
  if (::testing::Test::HasFatalFailure()) return;
  struct Beam {
    const char* time;
    const char* name;
    const char* type;
    double centre;
  } beams[] = {{"2025-03-01 09:00:00.000000", "2025-03-01_#1", "Normal", 50.0},
               {"2025-03-02 09:00:00.000000", "2025-03-02_#1", "Normal", 55.0},
               {"2025-03-03 09:00:00.000000", "2025-03-03_#1", "Normal", 62.0},
               {"2025-03-04 09:00:00.000000", "2025-03-04_#1", "Master", 60.0}};
  for (const Beam& b : beams) {
    ASSERT_TRUE(db.exec("INSERT INTO gql_main (collect_time, name, detector, beam_type, nominal_energy, mean_energy, "
                        "d80, energy_spread, peak_percentage, total_charge, result) VALUES (?, ?, 'Alpha#A1', ?, ?, "
                        "?, 5.0, 1.5, 40.0, 2.0, 'n/a');",
                        {b.time, b.name, b.type, 60.0 + b.centre, 59.0 + b.centre}));
    std::string data = "INSERT INTO gql_main_data (name, collect_time, timestamp";
    SqliteWrapper::Values row{b.name, b.time, std::string("SUM")};
    std::string slots = "?, ?, ?";
    for (unsigned k = 0; k < 128; ++k) {
      data += ", " + gql_schema::data_column(k);
      slots += ", ?";
      row.emplace_back(40.0 * std::exp(-0.5 * std::pow((k - b.centre) / 6.0, 2.0)));
    }
    ASSERT_TRUE(db.exec(data + ") VALUES (" + slots + ");", row));
  }
}

TEST(GqlBeamPlotBrowser, TheBarFigureTheBeamListAndANewBeam) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gql", {"ev370_micro_pru0"});
  // A short collection that starts at once.
  demo.edit(test::DemoRoot::kConfig, "<gql name=\"gql\"/>",
            "<gql name=\"gql\"><adc><data_acquisition><buffer_size value=\"40\"/><start_trigger><enabled "
            "value=\"false\"/></start_trigger></data_acquisition></adc></gql>");
  store_beam_plot_database();
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);

  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  // The stored detector chosen, as an operator does: the list follows it.
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.set("/gql/detector_data/detector_selection/value", "\"ktsw_detector_0\""));
  ASSERT_TRUE(test::wait_until(
      [&] { return demo.get("/io/gql/beam_plot/beam_plot_detailed/selected_detector_mode/value.json") == "\"Alpha#A1\""; },
      std::chrono::seconds(20)));
  ASSERT_TRUE(test::wait_until(
      [&] { return demo.number("/io/gql/beam_plot/beam_plot_detailed/rows") == 3.0; }, std::chrono::seconds(20)));

  test::run_browser_script(device, "gql_beam_plot_browser.mjs", demo.port, "windows", qva);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
