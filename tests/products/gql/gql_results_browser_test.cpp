// The results workspace's windows in headless Chromium: the real program on
// the shipped beam-range demo (config/gql.xml), with a detector and one
// stored beam of three samples in its database, driven by
// tests/products/gql_results_browser.mjs, which also downloads the beam's
// export file through the export button. The pictures are kept in the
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
#include "products/LiveValues.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_schema.h"
#include "sql/SqliteWrapper.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

// A detector of 60 + k MeV at channel k and one beam of it: three samples
// of one bump, 10, 20 and 30 high, and their sum row.
void store_results_database() {
  SqliteWrapper db(GQL::kDatabasePath);
  test::store_alpha_detector(db);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string time = "2025-04-01 09:00:00.000000";
  const std::string name = "2025-04-01_#1";
  ASSERT_TRUE(db.exec("INSERT INTO gql_main (collect_time, update_time, name, detector, beam_type, sample_count, "
                      "nominal_energy, mean_energy, d80, energy_spread, peak_percentage, total_charge, result, "
                      "expected_energy, user_tolerances_energy) VALUES (?, ?, ?, 'Alpha#A1', 'Normal', 4, 120.0, "
                      "120.0, 5.0, 1.5, 40.0, 2.0, 'Pass', 120.0, 1.0);",
                      {time, time, name}));
  std::string snapshot =
      "INSERT INTO gql_beam_detector (collected_time, nickname, serial_number, variant, suppressed_channels";
  SqliteWrapper::Values calibration{time};
  std::string snapshot_marks = "?, 'Alpha', 'A1', 'High', ''";
  for (unsigned k = 0; k < 128; ++k) {
    snapshot += ", " + gql_schema::calibration_column(k);
    snapshot_marks += ", ?";
    calibration.emplace_back(60.0 + k);
  }
  ASSERT_TRUE(db.exec(snapshot + ") VALUES (" + snapshot_marks + ");", calibration));
  const struct {
    const char* timestamp;
    double height;
  } rows[] = {{"1.000", 10.0}, {"2.000", 20.0}, {"3.000", 30.0}, {"SUM", 60.0}};
  for (const auto& r : rows) {
    std::string data = "INSERT INTO gql_main_data (name, collect_time, timestamp";
    SqliteWrapper::Values row{name, time, std::string(r.timestamp)};
    std::string slots = "?, ?, ?";
    for (unsigned k = 0; k < 128; ++k) {
      data += ", " + gql_schema::data_column(k);
      slots += ", ?";
      row.emplace_back(r.height * std::exp(-0.5 * std::pow((k - 60.0) / 6.0, 2.0)));
    }
    ASSERT_TRUE(db.exec(data + ") VALUES (" + slots + ");", row));
  }
}

TEST(GqlResultsBrowser, TheBeamsBarsItsSamplesAndASampleDeleted) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gql", {"ev370_micro_pru0"});
  store_results_database();
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);

  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  // The stored detector chosen and the beam picked from the beam list, as
  // an operator does: the results workspace loads it.
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.set("/gql/detector_data/detector_selection/value", "\"ktsw_detector_0\""));
  ASSERT_TRUE(test::wait_until(
      [&] { return demo.number("/io/gql/beam_plot/beam_plot_detailed/rows") == 1.0; }, std::chrono::seconds(20)));
  ASSERT_TRUE(live.set("/gql/beam_plot/beam_plot_detailed/selected_row_index/value", "0"));
  ASSERT_TRUE(test::wait_until(
      [&] { return demo.number("/io/gql/results/result_detailed/rows") == 4.0; }, std::chrono::seconds(20)));

  test::run_browser_script(device, "gql_results_browser.mjs", demo.port, "windows", qva);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
