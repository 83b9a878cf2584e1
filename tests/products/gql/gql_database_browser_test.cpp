// The database workspace's windows in headless Chromium: the real program on
// the shipped beam-range demo (config/gql.xml), with a detector and three
// stored beams with their detector snapshots in its database, driven by
// tests/products/gql_database_browser.mjs: the search and detail view, and
// the beam-run file's export download and its upload. The pictures are kept
// in the build's "screenshots" folder.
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

// Two beams named "evening run" on two days and one "morning run", each
// with its sum row of one bump and the detector snapshot of 60 + k MeV.
void store_database_workspace_beams() {
  SqliteWrapper db(GQL::kDatabasePath);
  test::store_alpha_detector(db);
  if (::testing::Test::HasFatalFailure()) return;
  const struct {
    const char* time;
    const char* name;
    const char* result;
    double centre;
  } beams[] = {{"2025-05-01 18:00:00.000000", "evening run", "Pass", 58.0},
               {"2025-05-02 08:00:00.000000", "morning run", "Fail", 64.0},
               {"2025-05-02 18:00:00.000000", "evening run", "Pass", 60.0}};
  for (const auto& b : beams) {
    ASSERT_TRUE(db.exec("INSERT INTO gql_main (collect_time, update_time, name, detector, beam_type, sample_count, "
                        "nominal_energy, mean_energy, d80, energy_spread, peak_percentage, total_charge, centroid, "
                        "sigma, amplitude, result, expected_energy, expected_d80, user_tolerances_energy, "
                        "user_tolerances_d80) VALUES (?, ?, ?, 'Alpha#A1', 'Normal', 1, 120.0, ?, 5.0, 1.5, 40.0, "
                        "2.0, ?, 6.0, 40.0, ?, 120.0, 5.0, 1.0, 0.5);",
                        {b.time, b.time, b.name, 60.0 + b.centre, b.centre + 1.0, b.result}));
    std::string snapshot =
        "INSERT INTO gql_beam_detector (collected_time, nickname, serial_number, variant, suppressed_channels";
    SqliteWrapper::Values calibration{b.time};
    std::string snapshot_marks = "?, 'Alpha', 'A1', 'High', ''";
    for (unsigned k = 0; k < 128; ++k) {
      snapshot += ", " + gql_schema::calibration_column(k);
      snapshot_marks += ", ?";
      calibration.emplace_back(60.0 + k);
    }
    ASSERT_TRUE(db.exec(snapshot + ") VALUES (" + snapshot_marks + ");", calibration));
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

TEST(GqlDatabaseBrowser, ASearchByNameAndAChosenRowFillTheDetails) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gql", {"ev370_micro_pru0"});
  store_database_workspace_beams();
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);

  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  // The stored detector chosen, as an operator does: the overview follows.
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.set("/gql/detector_data/detector_selection/value", "\"ktsw_detector_0\""));
  ASSERT_TRUE(test::wait_until(
      [&] { return demo.number("/io/gql/database/database_overview/rows") == 3.0; }, std::chrono::seconds(20)));

  test::run_browser_script(device, "gql_database_browser.mjs", demo.port, "search", qva);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(GqlDatabaseBrowser, AnUploadedBeamRunFileIsListedAndAChosenBeamDownloadsItsExport) {
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gql", {"ev370_micro_pru0"});
  store_database_workspace_beams();
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);

  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.set("/gql/detector_data/detector_selection/value", "\"ktsw_detector_0\""));
  ASSERT_TRUE(test::wait_until(
      [&] { return demo.number("/io/gql/database/database_overview/rows") == 3.0; }, std::chrono::seconds(20)));

  // The script exports the morning run, uploads that file as "uploaded run"
  // with two samples added and exports the new beam again.
  test::run_browser_script(device, "gql_database_browser.mjs", demo.port, "csv", qva);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  // Stored whole: its row, its detector snapshot, its sum row and samples.
  SqliteWrapper db(GQL::kDatabasePath);
  const SqliteWrapper::Rows beam = db.query("SELECT * FROM gql_main WHERE name = 'uploaded run';");
  ASSERT_EQ(beam.size(), 1u);
  EXPECT_EQ(SqliteWrapper::cellText(beam[0], "collect_time"), "2025-05-03 12:00:00.000000");
  EXPECT_EQ(SqliteWrapper::cellText(beam[0], "result"), "Fail");
  EXPECT_EQ(SqliteWrapper::cellInt(beam[0], "sample_count"), 3);
  EXPECT_EQ(db.query("SELECT * FROM gql_beam_detector WHERE collected_time = '2025-05-03 12:00:00.000000';").size(), 1u);
  const SqliteWrapper::Rows data = db.query(
      "SELECT * FROM gql_main_data WHERE name = 'uploaded run' ORDER BY timestamp = 'SUM', CAST(timestamp AS REAL);");
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(SqliteWrapper::cellText(data[0], "timestamp"), "0.100000");
  EXPECT_EQ(SqliteWrapper::cellReal(data[1], gql_schema::data_column(127)), 327.5);
  EXPECT_EQ(SqliteWrapper::cellText(data[2], "timestamp"), "SUM");
  EXPECT_EQ(db.query("SELECT * FROM gql_main;").size(), 4u);
}

}  // namespace
