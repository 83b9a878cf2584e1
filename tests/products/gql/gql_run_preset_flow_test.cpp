// The run preset workspace's run on the beam-range product in a device root
// of its own: a program run beam by beam on the simulated EV370 board, the
// operator's alert, stop, retake and save, the per-beam analysis, the
// verdict, the expected bars and the two windows. The root's loop is a real
// one (one thread, jobs in queue order), as the flow relies on that order.
#include "products/gql/GQLRunPreset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GqlBoard.h"
#include "formats/HTML.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_schema.h"
#include "sim/ProfileSource.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// Upper limit for the waits on the run, the loop and the board thread. When it passes, the wait
// gives up and the assertion around it fails, so a stuck run ends as a failed test and not as a
// hang.
constexpr auto kFlowWait = std::chrono::milliseconds(30000);

// Fixture for a product with a chosen detector, a mean energy tolerance of 2.0 and 20 samples per
// beam. Up to three threads touch it: the test, which plays the operator, the root's loop and the
// board thread. A test that needs no frames leaves the board stopped, and the analysis tests below
// drive the acquisition by hand.
struct GqlRunPresetFlow : test::GqlBoard {
  GQLRunPreset* workspace = nullptr;
  RunPresetOverview* overview = nullptr;

  // The order matters: the tables exist before make() builds the product, whose workspace works on
  // the same database, and both pointers are taken from the product once it is there.
  void SetUp() override {
    test::GqlBoard::SetUp();
    {
      // The block closes this connection before the product is built; later access goes through
      // the workspace's own connection.
      SqliteWrapper db(GQL::kDatabasePath);
      ASSERT_TRUE(gql_schema::create_beam_tables(db));
      ASSERT_TRUE(gql_schema::create_daily_counter(db));
      ASSERT_TRUE(gql_schema::create_run_preset_tables(db));
    }
    make();
    // Collect starts the acquisition at once.
    product->run_preset_acquisition.start_trigger.enabled.value.set(false);
    workspace = &product->run_preset;
    overview = &workspace->run_preset_overview;
    // A detector of 50 + k MeV at channel k (from 0).
    GQLDetector& detector = product->detector_data;
    // Channel 20 carries 70 MeV, channel 50 carries 100 MeV and channel 127, the last, carries 177
    // MeV, so the 70, 100 and 150 MeV of the run tests lie inside the range. Centroids are counted
    // from 1, which puts a 70 MeV peak at 21.
    for (std::size_t k = 0; k < 128; ++k) detector.calibrations[k].value.set(50.0 + double(k));
    overview->selected_detector_mode.value.set("Alpha#A1");
    // A beam passes when its measured energy is less than 2.0 away from the nominal one; a
    // difference of exactly 2.0 fails.
    product->user_tolerances.mean_energy.value.set(2.0);
    // The setting is carried over to the acquisition's buffer size, so a finished beam reports 20
    // samples.
    product->run_preset_settings.numbers_of_sample.value.set(20u);
  }

  // The board thread uses the simulated board and the product, so it is joined before the base
  // class takes them down.
  void TearDown() override {
    stopBoard();
    root.post_on_loop.store(false);
    test::GqlBoard::TearDown();
  }

  SqliteWrapper& db() { return workspace->database; }
  // The query must name its column "n". Without a row the result is -1, which no expected count
  // equals, so a query that yields nothing is not taken for a count of 0.
  std::int32_t count(const std::string& sql, const SqliteWrapper::Values& values = {}) {
    const SqliteWrapper::Rows rows = db().query(sql, values);
    return rows.empty() ? -1 : SqliteWrapper::cellInt(rows[0], "n", -1);
  }

  // Stores the program and makes it the chosen one.
  void program(const std::string& name, const std::vector<double>& energies) {
    // The column list, the marks and the values grow together, in the same order. Three energies
    // give five of each: the name, the count 3 and three data columns. An empty list leaves the
    // name and a beam count of 0, which is how the program without beams is made.
    std::string sql = "INSERT INTO run_preset_rule (run_preset_name, beam_number";
    std::string marks = "?, ?";
    SqliteWrapper::Values values{name, static_cast<int>(energies.size())};
    for (std::size_t k = 0; k < energies.size(); ++k) {
      sql += ", " + gql_schema::data_column(static_cast<unsigned>(k));
      marks += ", ?";
      values.emplace_back(energies[k]);
    }
    ASSERT_TRUE(db().exec(sql + ") VALUES (" + marks + ");", values));
    overview->loadRunPresetOptions();
    // The options must be loaded again first, or the new rule would not be among them. An option
    // is matched by its label, which is the program's name, but chosen by its node name, since
    // that is what the mode's value holds.
    for (const IOBase* option : overview->run_preset_mode.options())
      if (option->label.get() == name) overview->run_preset_mode.value.set(option->getName());
    // The mode's change must already have reached the selected program's name, which is a field of
    // its own. A label that matched no option fails here.
    ASSERT_EQ(overview->selected_run_preset_mode.value.get(), name);
  }

  // A Gaussian beam over the strips whose peak lies at that energy of the
  // detector (channel energy - 50, from 0).
  void beamAt(double energy) {
    // An energy of 70 puts the centre at 20 and an energy of 100 puts it at 50. The centre and the
    // amplitude are sources of their own that the profile refers to by name. Calling this again
    // moves the beam, as the retake test does between two collections.
    sim::AnalogWorld& world = simulated->analog();
    world.setSource("beam/amplitude", std::make_shared<sim::ConstantSource>(50e-9));
    world.setSource("beam/centre", std::make_shared<sim::ConstantSource>(energy - 50.0));
    sim::ProfileSource::Shape shape;
    shape.amplitude = "beam/amplitude";
    shape.centre = "beam/centre";
    shape.width = 6.0;
    // The strips are wired through the product's own pin mapping, so the peak arrives at the
    // intended channel. With a plain 0 to 127 wiring the profile would be scattered over the
    // channels wherever the mapping is not the identity.
    for (std::uint32_t s = 0; s < 128; ++s)
      shape.wiring.push_back(static_cast<std::uint32_t>(product->adc.pin_mapping_mode.mapIndex(s)));
    world.setSource(sim::ev370::kSource, std::make_shared<sim::ProfileSource>(world, shape));
  }

  // The board's acquisition thread: frames, each firing the ADC's event 20.
  void startBoard() {
    // Set before the thread starts, so that work posted from the first frame on goes to the root's
    // loop. It stays set after stopBoard(), which lets drainLoop() be used once the frames have
    // ended.
    root.post_on_loop.store(true);
    board_running.store(true);
    board = std::thread([this] {
      // A pass advances the simulation by one step, moves the cached clock on by 1000 and lets the
      // ADC process what has arrived. The clock is moved by hand because the simulated frames are
      // not tied to real time; the short sleep leaves the other threads room to run.
      while (board_running.load()) {
        simulated->advance(1);
        xtime::cached_ns.fetch_add(1000);
        product->adc.processBufferedData();
        std::this_thread::sleep_for(200us);
      }
    });
  }
  // The flag is cleared before the join, or the join would wait for a loop that does not end. The
  // check for joinable makes a second call harmless: tests stop the board themselves and
  // TearDown() does it again, also where no board was started.
  void stopBoard() {
    board_running.store(false);
    if (board.joinable()) board.join();
  }

  // The operator: waits for the alert, checks its text and the row shown,
  // and dismisses it.
  void answerAlert(int row, const std::string& text) {
    // A fatal assertion in a helper leaves the helper and not the test, so the text is added to
    // show which alert did not come.
    ASSERT_TRUE(test::wait_until([&] { return workspace->alert_setup_beam.value.get(); }, kFlowWait)) << text;
    EXPECT_EQ(workspace->alert_setup_beam.message_alert.value.get(), text);
    // The row is waited for and not compared at once, because it may change a little after the
    // alert opens.
    EXPECT_TRUE(test::wait_until([&] { return overview->selected_row_index.value.get() == row; }, kFlowWait));
    // While the run waits for the operator, the detector and the program are locked, so neither
    // can change under a run in progress.
    EXPECT_TRUE(product->detector_data.detector_selection.readonly.get());
    EXPECT_TRUE(overview->run_preset_mode.readonly.get());
    EXPECT_TRUE(overview->running.value.get());
    // Dismissing comes last: it releases the run, and the checks on the waiting state would then
    // race with the collection.
    workspace->alert_setup_beam.value.set(false);
  }
  bool idle() {
    // Both conditions are needed. The workspace's own flag and the overview's running value are
    // separate, and one can change before the other.
    return test::wait_until([&] { return !workspace->processing.load() && !overview->running.value.get(); },
                            kFlowWait);
  }
  // Waits until the root's loop has run what was queued before.
  void drainLoop() {
    // The loop takes its jobs in queue order, so once this job has run, those queued before it are
    // done. Work queued afterwards is not covered. Tests call it before they read values the loop
    // writes, or to show that nothing was pending.
    std::atomic<bool> ran{false};
    Node::post([&ran] { ran.store(true); });
    ASSERT_TRUE(test::wait_until([&] { return ran.load(); }, kFlowWait));
  }
  // The overview's columns hold the last beam first, so beam row k is counted from the end: of
  // three entries, row 0 is index 2 and row 2 is index 0. A row beyond the column makes at()
  // throw, as the unsigned index wraps to a huge number.
  template <typename T>
  static T row(const std::vector<T>& column, std::size_t k) {
    return column.at(column.size() - 1 - k);
  }
  // The part of the timestamp before the space, such as "2026-03-04", which is the form used in
  // the names of runs and beams.
  static std::string today() {
    const std::string now = xtime::timestamp();
    return now.substr(0, now.find(' '));
  }

  // Atomic because the board thread reads it while the test thread clears it.
  std::atomic<bool> board_running{false};
  std::thread board;
};

// ------------------------------------------------------------------ the run

TEST_F(GqlRunPresetFlow, AThreeBeamRunIsPromptedCollectedJudgedAndSaved) {
  program("Three", {70.0, 100.0, 150.0});
  // The beam stays at 70 MeV for the whole run. The first beam is therefore within the tolerance,
  // while those of 100 and 150 MeV are about 30 and 80 off and fail.
  beamAt(70.0);
  std::mutex seen_mutex;
  std::vector<std::string> statuses;
  // Connected before the start, so that the first status, "0 / 3", is caught as well. The mutex is
  // needed because the changes can arrive on another thread than the one that reads the list.
  overview->beam_complete_status.value.get(EVENT_VALUE_CHANGED).connect([&] {
    std::lock_guard<std::mutex> lock(seen_mutex);
    statuses.push_back(overview->beam_complete_status.value.get());
  });
  startBoard();

  workspace->run_preset_restart.value.set(true);
  const char* texts[] = {"Please supply the beam with the Nominal Energy: 70.00 MeV",
                         "Please supply the beam with the Nominal Energy: 100.00 MeV",
                         "Please supply the beam with the Nominal Energy: 150.00 MeV"};
  // The result column has three entries from the start, still empty. An entry that is no longer
  // empty shows that its beam was analysed, which must come before the next alert is answered.
  for (int k = 0; k < 3; ++k) {
    answerAlert(k, texts[k]);
    // The row fills once the collection has been analysed.
    ASSERT_TRUE(test::wait_until(
        [&] { return overview->result.value.get().size() == 3 && !row(overview->result.value.get(), k).empty(); },
        kFlowWait))
        << "beam " << k;
  }
  // The run can end while its last updates are still queued, so the loop is drained before the
  // final values are read.
  ASSERT_TRUE(idle());
  drainLoop();

  {
    std::lock_guard<std::mutex> lock(seen_mutex);
    // The whole sequence is compared, so a skipped step or a repeated one fails, not just a wrong
    // end state.
    EXPECT_EQ(statuses, (std::vector<std::string>{"0 / 3", "1 / 3", "2 / 3", "3 / 3"}));
  }
  EXPECT_EQ(overview->run_preset_progress_bar.value.get(), 1.0);
  // The verdict is in lower case when computed from the rows, but is stored as "Fail" when the run
  // is saved.
  EXPECT_EQ(overview->run_preset_result.value.get(), "fail");
  EXPECT_EQ(overview->run_preset_result.color.get(), "red");
  EXPECT_FALSE(product->detector_data.detector_selection.readonly.get());
  EXPECT_FALSE(overview->run_preset_mode.readonly.get());
  // With the run over, saving is open and stopping is locked, the reverse of a run in progress.
  EXPECT_FALSE(workspace->run_preset_save.readonly.get());
  EXPECT_TRUE(workspace->run_preset_stop.readonly.get());
  EXPECT_FALSE(workspace->run_preset_restart.spinning.value.get());

  const std::vector<std::string> results = overview->result.value.get();
  EXPECT_EQ(row(results, 0), "Pass");
  EXPECT_EQ(row(results, 1), "Fail");
  EXPECT_EQ(row(results, 2), "Fail");
  EXPECT_NEAR(row(overview->measured_energy.value.get(), 0), 70.0, 1.0);
  EXPECT_EQ(row(overview->nominal_energy.value.get(), 2), 150.0);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(row(overview->sample_count.value.get(), k), 20) << k;
  // The four fit values of each beam, in beam order.
  const std::vector<double> fits = overview->gaussian_fit_vector.value.get();
  // Three beams of four values give twelve. The vector starts with the first beam, unlike the
  // columns, so the beam in row 1 has entries 4 to 7: centroid, sigma, amplitude and theoretical
  // sigma.
  ASSERT_EQ(fits.size(), 12u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(fits[4 * k], row(overview->centroid.value.get(), k)) << k;
    EXPECT_EQ(fits[4 * k + 1], row(overview->sigma.value.get(), k)) << k;
    EXPECT_EQ(fits[4 * k + 2], row(overview->amplitude.value.get(), k)) << k;
    EXPECT_EQ(fits[4 * k + 3], row(overview->theoretical_sigma.value.get(), k)) << k;
  }
  // 70 MeV lies at channel 20 counted from 0, which is 21 counted from 1.
  EXPECT_NEAR(fits[0], 21.0, 0.5);
  stopBoard();

  // Save: one run row, three beams of the day, then Save is read-only.
  const std::string day = today();
  // Setting the value is the button press. The save is complete when the call returns, as the
  // query below runs without a wait.
  workspace->run_preset_save.value.set(true);
  // A run is named after its program, the day and a number; the first one of the day gets "#1".
  const std::string run = "Three_" + day + "_#1";
  const SqliteWrapper::Rows runs = db().query("SELECT * FROM run_preset;");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(SqliteWrapper::cellText(runs[0], "name"), run);
  EXPECT_EQ(SqliteWrapper::cellText(runs[0], "result"), "Fail");
  EXPECT_EQ(SqliteWrapper::cellInt(runs[0], "beam_number"), 3);
  EXPECT_EQ(SqliteWrapper::cellInt(runs[0], "beam_complete"), 3);
  EXPECT_EQ(SqliteWrapper::cellText(runs[0], "detector"), "Alpha#A1");
  EXPECT_EQ(SqliteWrapper::cellText(runs[0], "mode_name"), "Three");
  const SqliteWrapper::Rows beams = db().query("SELECT * FROM gql_main ORDER BY order_number;");
  ASSERT_EQ(beams.size(), 3u);
  // Beams are numbered from 1 in the database but are rows from 0 in the overview, hence j - 1.
  // Their names carry the day and a number without the program, while run_preset_name ties them to
  // the run.
  for (int j = 1; j <= 3; ++j) {
    const SqliteWrapper::Row& beam = beams[j - 1];
    SCOPED_TRACE(j);
    EXPECT_EQ(SqliteWrapper::cellText(beam, "run_preset_name"), run);
    EXPECT_EQ(SqliteWrapper::cellText(beam, "beam_type"), "Run Preset");
    EXPECT_EQ(SqliteWrapper::cellInt(beam, "order_number"), j);
    EXPECT_EQ(SqliteWrapper::cellText(beam, "name"), day + "_#" + std::to_string(j));
    EXPECT_EQ(SqliteWrapper::cellReal(beam, "nominal_energy"), row(overview->nominal_energy.value.get(), j - 1));
    EXPECT_EQ(SqliteWrapper::cellText(beam, "result"), row(results, j - 1));
    EXPECT_EQ(SqliteWrapper::cellText(beam, "collect_time"), row(overview->time.value.get(), j - 1));
    EXPECT_EQ(SqliteWrapper::cellInt(beam, "sample_count"), 20);
  }
  EXPECT_TRUE(workspace->run_preset_save.readonly.get());
  // The history lists the stored run.
  drainLoop();
  // Saving also refreshes the history, which needs no call of its own here.
  EXPECT_EQ(workspace->run_preset_detailed.run_preset_name.value.get(), std::vector<std::string>{run});

  // A status that cannot be read stores nothing.
  overview->beam_complete_status.value.set("three of three");
  test::CapturedOutput output;
  // Called directly because Save is read-only by now and a press would not show what the method
  // itself does.
  workspace->saveRun();
  const std::string log = output.text();
  EXPECT_NE(log.find("Error: Failed to parse string_beam"), std::string::npos) << log;
  // The source position is matched as literal text, so the test fails when the log line names
  // another place.
  EXPECT_NE(log.find("gql_run_preset.cpp:289"), std::string::npos) << log;
  // Both counts are those of the first save: the status is parsed before anything is written, so
  // neither a run nor a beam is left behind.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM run_preset;"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main;"), 3);
}

// A full run with the beam at 70 MeV leaves rows 1 and 2 failed. The beam then moves to 100 MeV
// and row 1 alone is measured again. The collection times serve as the mark of which rows were
// touched.
TEST_F(GqlRunPresetFlow, RetakeMeasuresOnlyTheChosenRowAgain) {
  program("Three", {70.0, 100.0, 150.0});
  beamAt(70.0);
  startBoard();
  workspace->run_preset_restart.value.set(true);
  for (int k = 0; k < 3; ++k) {
    answerAlert(k, "Please supply the beam with the Nominal Energy: " +
                       std::string(k == 0 ? "70.00" : k == 1 ? "100.00" : "150.00") + " MeV");
    ASSERT_TRUE(test::wait_until(
        [&] { return overview->result.value.get().size() == 3 && !row(overview->result.value.get(), k).empty(); },
        kFlowWait));
  }
  ASSERT_TRUE(idle());
  drainLoop();
  // A copy taken before the retake, to compare the times row by row afterwards.
  const std::vector<std::string> times = overview->time.value.get();
  ASSERT_EQ(row(overview->result.value.get(), 1), "Fail");

  // The beam of 100 MeV now delivered: row 1 passes, row 2 still fails.
  beamAt(100.0);
  // Retake works on the selected row, so the choice must come before the press; without a row the
  // button is read-only.
  overview->selected_row_index.value.set(1);
  ASSERT_FALSE(workspace->retake.readonly.get());
  workspace->retake.value.set(true);
  answerAlert(1, "Please supply the beam with the Nominal Energy: 100.00 MeV");
  ASSERT_TRUE(idle());
  drainLoop();
  stopBoard();

  const std::vector<std::string> after = overview->time.value.get();
  // Rows 0 and 2 keep their times and row 1 gets a new one, which shows that the other beams were
  // not collected again.
  EXPECT_EQ(row(after, 0), row(times, 0));
  EXPECT_EQ(row(after, 2), row(times, 2));
  EXPECT_NE(row(after, 1), row(times, 1));
  EXPECT_EQ(row(overview->result.value.get(), 1), "Pass");
  EXPECT_NEAR(row(overview->measured_energy.value.get(), 1), 100.0, 1.0);
  // The verdict over all rows again.
  EXPECT_EQ(overview->run_preset_result.value.get(), "fail");
  const std::vector<double> fits = overview->gaussian_fit_vector.value.get();
  ASSERT_EQ(fits.size(), 12u);
  // Entry 4 is the centroid of row 1. The retaken fit replaces the old one in place: appending it
  // would give sixteen values and break the order by beam.
  EXPECT_EQ(fits[4], row(overview->centroid.value.get(), 1));
  EXPECT_EQ(overview->run_preset_progress_bar.value.get(), 1.0);
  EXPECT_FALSE(workspace->run_preset_save.readonly.get());
  EXPECT_FALSE(workspace->run_preset_restart.readonly.get());
  EXPECT_FALSE(workspace->retake.spinning.value.get());

  // Another program clears the row, and Retake turns read-only.
  program("Other", {80.0});
  // -1 stands for no selected row. The results of the earlier program are gone too, so there is
  // nothing to save or to stop.
  EXPECT_EQ(overview->selected_row_index.value.get(), -1);
  EXPECT_TRUE(workspace->retake.readonly.get());
  EXPECT_TRUE(workspace->run_preset_save.readonly.get());
  EXPECT_TRUE(workspace->run_preset_stop.readonly.get());
}

TEST_F(GqlRunPresetFlow, StopWhileTheAlertIsOpenTakesEffectAfterTheDismissal) {
  program("Two", {70.0, 100.0});
  // No board is started, since the run is stopped before it needs a frame; only the loop is needed
  // for the posted work.
  root.post_on_loop.store(true);
  TableWindowAcquisition& acquisition = product->run_preset_acquisition;
  std::atomic<int> collects{0}, cancels{0}, reloads{0};
  // Counting the presses shows what the run asked of the acquisition, whether or not samples came.
  // The counters are atomic as the run may press from another thread.
  acquisition.collect_button.get(EVENT_IO_PRESSED).connect([&] { collects.fetch_add(1); });
  acquisition.cancel_button.get(EVENT_IO_PRESSED).connect([&] { cancels.fetch_add(1); });

  // With no run, Stop does nothing.
  workspace->run_preset_stop.value.set(true);
  // A request kept from here would stop the next run as soon as it looked at the flag.
  EXPECT_FALSE(workspace->stop_requested.load());

  workspace->run_preset_restart.value.set(true);
  ASSERT_TRUE(test::wait_until([&] { return workspace->alert_setup_beam.value.get(); }, kFlowWait));
  // The start itself loads the table. Draining the loop before the counter is connected keeps that
  // first load out of the count.
  drainLoop();
  // Restart during the run is ignored: the table is not loaded again.
  overview->rows.value.get(EVENT_VALUE_CHANGED).connect([&] { reloads.fetch_add(1); });
  workspace->run_preset_restart.value.set(true);
  workspace->run_preset_stop.value.set(true);
  // The request is recorded, but the run still waits for the operator and has not pressed Collect.
  EXPECT_TRUE(workspace->stop_requested.load());
  EXPECT_TRUE(workspace->awaiting_operator.load());
  EXPECT_EQ(collects.load(), 0);
  drainLoop();
  // Read after the drain, so a reload queued by the second Restart would have been counted.
  EXPECT_EQ(reloads.load(), 0);

  workspace->alert_setup_beam.value.set(false);
  ASSERT_TRUE(idle());
  // The colour may follow the end of the run, so it is waited for and not read at once.
  ASSERT_TRUE(test::wait_until([&] { return overview->run_preset_progress_bar.color.get() == "red"; }, kFlowWait));
  // The dismissed alert leads to one Collect, and the pending stop then cancels it. Both requests
  // are cleared at the end, so a later Restart or Retake begins fresh.
  EXPECT_EQ(collects.load(), 1);
  EXPECT_EQ(cancels.load(), 1);
  EXPECT_FALSE(acquisition.armed.value.get());
  EXPECT_FALSE(workspace->stop_requested.load());
  EXPECT_FALSE(workspace->collecting.load());
  EXPECT_FALSE(workspace->run_preset_save.readonly.get());
  EXPECT_FALSE(workspace->run_preset_restart.readonly.get());
  EXPECT_FALSE(workspace->retake.readonly.get());
  EXPECT_TRUE(workspace->run_preset_stop.readonly.get());
  EXPECT_FALSE(product->detector_data.detector_selection.readonly.get());
  EXPECT_EQ(overview->beam_complete_status.value.get(), "0 / 2");
  // The cancelled acquisition queued no analysis: the rows stay empty.
  drainLoop();
  EXPECT_EQ(row(overview->result.value.get(), 0), "");
}

TEST_F(GqlRunPresetFlow, AProgramWithoutBeamsEndsAtOnceAndSavesItsRunAlone) {
  program("Empty", {});
  root.post_on_loop.store(true);
  workspace->run_preset_restart.value.set(true);
  // With no beams there is no alert to answer, and the run goes straight to full progress.
  ASSERT_TRUE(test::wait_until(
      [&] { return overview->run_preset_progress_bar.value.get() == 1.0 && !workspace->processing.load(); },
      kFlowWait));
  ASSERT_TRUE(idle());
  // The verdict fails on a row that did not pass; with no rows there is none, so an empty run
  // passes.
  EXPECT_EQ(overview->run_preset_result.value.get(), "pass");
  EXPECT_EQ(overview->run_preset_result.color.get(), "green");
  EXPECT_FALSE(workspace->run_preset_save.readonly.get());
  EXPECT_FALSE(workspace->alert_setup_beam.value.get());
  workspace->run_preset_save.value.set(true);
  const SqliteWrapper::Rows runs = db().query("SELECT * FROM run_preset;");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(SqliteWrapper::cellInt(runs[0], "beam_number"), 0);
  EXPECT_EQ(SqliteWrapper::cellInt(runs[0], "beam_complete"), 0);
  EXPECT_EQ(SqliteWrapper::cellText(runs[0], "result"), "Pass");
  // The run row is stored with 0 of 0 beams, and no beam rows go with it.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main;"), 0);
}

// A test thread presses Stop while the run, the root's loop and the board's
// routine run on their own threads. Run under `make tsan` for the races.
TEST_F(GqlRunPresetFlow, StopFromAnotherThreadDuringACollection) {
  program("Two", {70.0, 100.0});
  beamAt(70.0);
  // Far more samples than the test waits for: the collection is still
  // running when Stop comes.
  product->run_preset_settings.numbers_of_sample.value.set(100000u);
  startBoard();
  workspace->run_preset_restart.value.set(true);
  ASSERT_TRUE(test::wait_until([&] { return workspace->alert_setup_beam.value.get(); }, kFlowWait));
  workspace->alert_setup_beam.value.set(false);
  // More than five samples show that the collection is really under way, so the stop falls into it
  // and not into the wait for the alert.
  ASSERT_TRUE(test::wait_until([&] { return product->run_preset_acquisition.sample_count.value.get() > 5; }, kFlowWait));
  std::thread operator_thread([this] { workspace->run_preset_stop.value.set(true); });
  operator_thread.join();
  ASSERT_TRUE(idle());
  ASSERT_TRUE(test::wait_until([&] { return overview->run_preset_progress_bar.color.get() == "red"; }, kFlowWait));
  EXPECT_FALSE(product->run_preset_acquisition.armed.value.get());
  // The frames end first and the loop is drained afterwards. In the other order a late frame could
  // still queue an analysis after the drain, and the empty row would prove nothing.
  stopBoard();
  drainLoop();
  EXPECT_EQ(row(overview->result.value.get(), 0), "");
}

// ------------------------------------------------------------------ analysis of one beam

struct GqlRunPresetAnalysis : GqlRunPresetFlow {
  // One sample of a Gaussian profile centred on channel `centre` (from 0)
  // into the acquisition, then the analysis of beam row 0.
  void analyse(double centre, double nominal) {
    // Neither flag set: the finished acquisition queues no analysis itself.
    overview->compare_energy.value.set(nominal);
    // Cleared first, so that finding it set afterwards can come from this analysis and not from an
    // earlier one.
    workspace->beam_done.store(false);
    TableWindowAcquisition& acquisition = product->run_preset_acquisition;
    // With room for one sample, a single poll completes the acquisition.
    acquisition.buffer_size.value.set(1u);
    acquisition.collect();
    // The profile has a height of 40 and a width of 5 channels. It is written after collect() and
    // before poll(), which takes the sample. A centre of 20 means 70 MeV with the fixture's
    // calibration.
    for (std::size_t c = 0; c < 128; ++c)
      product->adc.channels[c].value.set(
          static_cast<float>(40.0 * std::exp(-0.5 * std::pow((double(c) - centre) / 5.0, 2.0))));
    acquisition.poll();
    // The finished acquisition must not have analysed the beam itself, or the call below would run
    // on a beam already judged.
    ASSERT_FALSE(workspace->beam_done.load());
    workspace->analyzePresetBeam();
  }
};

// One profile is analysed again and again while the nominal energy moves around the value measured
// first. With 70.0 measured, the cases ask for 71.5, 72.0, 68.0 and 73.0; differences of 1.5, 2.0,
// 2.0 and 3.0 leave just the first one passing.
TEST_F(GqlRunPresetAnalysis, TheBeamIsJudgedStrictlyAgainstTheTolerance) {
  // A row still without time and result, like those a started run begins with. The analysis fills
  // the selected row and adds none, so this row and its selection must exist.
  overview->postMessage(0, "", 70.0, 0, 0, 0, 0, 0, "");
  overview->selected_row_index.value.set(0);
  analyse(20.0, 70.0);
  ASSERT_TRUE(workspace->beam_done.load());
  // The cases are built on this measured value and not on 70, so that a small error of the fit
  // cannot move them across the tolerance.
  const double measured = overview->measured_energy.value.get().back();
  ASSERT_NEAR(measured, 70.0, 0.5);
  EXPECT_EQ(overview->sample_count.value.get().back(), 1);
  EXPECT_FALSE(overview->time.value.get().back().empty());
  EXPECT_NEAR(overview->centroid.value.get().back(), 21.0, 0.1);
  EXPECT_GT(overview->theoretical_sigma.value.get().back(), 0.0);

  struct Case {
    const char* what;
    double nominal;
    const char* result;
  } cases[] = {{"just inside", measured + 1.5, "Pass"},
               {"exactly the tolerance", measured + 2.0, "Fail"},
               {"exactly the tolerance below", measured - 2.0, "Fail"},
               {"beyond", measured + 3.0, "Fail"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    analyse(20.0, c.nominal);
    // The same profile must give the very same energy; the nominal value has no part in the fit.
    EXPECT_EQ(overview->measured_energy.value.get().back(), measured);
    EXPECT_EQ(overview->nominal_energy.value.get().back(), c.nominal);
    EXPECT_EQ(overview->result.value.get().back(), c.result);
  }
}

TEST_F(GqlRunPresetAnalysis, AFailedFitOrAPeakAtTheFirstChannelGivesNoEnergy) {
  overview->postMessage(0, "", 70.0, 0, 0, 0, 0, 0, "");
  overview->selected_row_index.value.set(0);
  // The base fit's error: every value 0, judged against an energy of 0.
  product->gaussian_fit.error_code.value.set(3);
  // The measured energy becomes 0, which is 70 away from the nominal one and fails. The beam still
  // counts as done, so a run would go on to its next beam and not wait for this one.
  analyse(20.0, 70.0);
  ASSERT_TRUE(workspace->beam_done.load());
  for (const AnalogVectorIO* column :
       {&overview->measured_energy, &overview->centroid, &overview->sigma, &overview->amplitude,
        &overview->theoretical_sigma})
    EXPECT_EQ(column->value.get().back(), 0.0) << column->getName();
  EXPECT_EQ(overview->result.value.get().back(), "Fail");
  // Cleared before the next case, which would otherwise give zeros because of the error and not
  // because of the peak's place.
  product->gaussian_fit.error_code.value.set(0);

  // A peak at or before channel 1: no energy and no theoretical sigma.
  analyse(-1.0, 70.0);
  // The peak lies one channel before the first, about 0 when counted from 1. The beam is done here
  // too, with an energy of 0 in place of a value outside the calibration.
  ASSERT_TRUE(workspace->beam_done.load());
  EXPECT_LE(overview->centroid.value.get().back(), 1.0);
  EXPECT_EQ(overview->measured_energy.value.get().back(), 0.0);
  EXPECT_EQ(overview->theoretical_sigma.value.get().back(), 0.0);
}

TEST_F(GqlRunPresetAnalysis, AnAcquisitionWithoutSamplesLeavesTheBeamWaiting) {
  overview->postMessage(0, "", 70.0, 0, 0, 0, 0, 0, "");
  overview->selected_row_index.value.set(0);
  TableWindowAcquisition& acquisition = product->run_preset_acquisition;
  acquisition.buffer_size.value.set(10u);
  acquisition.collect();
  // Cancelled before a poll, so the acquisition ends with no sample to analyse.
  acquisition.cancel();
  ASSERT_EQ(acquisition.sample_count.value.get(), 0u);
  workspace->analyzePresetBeam();
  // Unlike a failed fit, this leaves the beam open: it is neither judged nor stamped with a time.
  EXPECT_FALSE(workspace->beam_done.load());
  EXPECT_EQ(overview->result.value.get().back(), "");
  EXPECT_EQ(overview->time.value.get().back(), "");
}

// An empty result counts as a fail, so a run stopped before its last beam does not pass on the
// beams it has.
TEST_F(GqlRunPresetAnalysis, TheVerdictFailsAtAFailOrAnEmptyResult) {
  struct Case {
    std::vector<std::string> results;
    const char* verdict;
    const char* color;
  } cases[] = {{{}, "pass", "green"},
               {{"Pass", "Pass"}, "pass", "green"},
               {{"Pass", "Fail"}, "fail", "red"},
               {{"Pass", ""}, "fail", "red"}};
  for (const Case& c : cases) {
    // Rows of the case before would count in this verdict as well.
    overview->clearAll();
    for (const std::string& r : c.results) overview->postMessage(1, "t", 70, 70, 21, 2, 1, 1, r);
    workspace->updateVerdict();
    EXPECT_EQ(overview->run_preset_result.value.get(), c.verdict) << c.results.size();
    EXPECT_EQ(overview->run_preset_result.color.get(), c.color) << c.results.size();
  }
}

// The kept range is 1 to 100000, with both ends allowed: 0 becomes 1 and 250000 becomes 100000.
// The corrected number replaces the entered one and is the one the acquisition gets, so the two do
// not differ.
TEST_F(GqlRunPresetAnalysis, TheSampleCountIsClampedAndWrittenBack) {
  IO<unsigned int>& samples = product->run_preset_settings.numbers_of_sample;
  IO<unsigned int>& buffer = product->run_preset_acquisition.buffer_size;
  const struct {
    unsigned int entered, kept;
  } cases[] = {{0, 1}, {250000, 100000}, {100000, 100000}, {50, 50}};
  for (const auto& c : cases) {
    samples.value.set(c.entered);
    EXPECT_EQ(samples.value.get(), c.kept) << c.entered;
    EXPECT_EQ(buffer.value.get(), c.kept) << c.entered;
  }
}

TEST_F(GqlRunPresetAnalysis, ExpectedBarsRunFromTheLastBeamToTheFirst) {
  // A step of 1.5 MeV per channel from 70 puts 100 MeV at channel 20, which is bar 21 counted from
  // 1. The last channel stands at 260.5 MeV.
  for (std::size_t k = 0; k < 128; ++k) product->detector_data.calibrations[k].value.set(70.0 + 1.5 * double(k));
  program("Hundred", {100.0});
  workspace->loadExpectedBars();
  EXPECT_EQ(overview->expected_bars.value.get(), std::vector<double>{21.0});

  // The bars come out in reverse order. -5 lies below the calibration and gives 0, 400 lies above
  // it and gives 128, the last channel. 70.75 is halfway between 70 and 71.5 and gives 1.5, 0
  // gives 0, and 100 gives 21.
  program("Four", {100.0, 0.0, 70.75, 400.0, -5.0});
  workspace->loadExpectedBars();
  EXPECT_EQ(overview->expected_bars.value.get(), (std::vector<double>{0.0, 128.0, 1.5, 0.0, 21.0}));

  // A program without a rule row leaves the bars as they are.
  overview->selected_run_preset_mode.value.set("Missing");
  workspace->loadExpectedBars();
  // The five bars of the program before are still there.
  EXPECT_EQ(overview->expected_bars.value.get().size(), 5u);
}

// ------------------------------------------------------------------ a stored run again

TEST_F(GqlRunPresetAnalysis, AStoredRunChosenInTheHistoryIsShownAndSavedAgainUnderNewNames) {
  program("Two", {80.0, 120.0});
  const std::string stored = "Two_2026-03-04_#1";
  ASSERT_TRUE(db().exec("INSERT INTO run_preset (name, result, beam_number, beam_complete, update_time, detector, "
                        "mode_name) VALUES (?, 'Pass', 2, 2, '2026-03-04 10:05:00.000000', 'Alpha#A1', 'Two');",
                        {stored}));
  // Beam 1 gets a nominal energy of 80 and a mean of 80.5, beam 2 gets 120 and 120.5, in line with
  // the program's rule.
  for (int j = 1; j <= 2; ++j)
    ASSERT_TRUE(db().exec("INSERT INTO gql_main (collect_time, name, beam_type, detector, nominal_energy, mean_energy, "
                          "centroid, sigma, amplitude, theoretical_sigma, sample_count, result, order_number, "
                          "run_preset_name) VALUES (?, ?, 'Run Preset', 'Alpha#A1', ?, ?, 30, 4, 2, 1, 10, 'Pass', ?, "
                          "?);",
                          {"2026-03-04 10:0" + std::to_string(j) + ":00.000000", "2026-03-04_#" + std::to_string(j),
                           40.0 + 40.0 * j, 40.5 + 40.0 * j, j, stored}));
  // The history has a program and a detector selection of its own. Both already follow the choice
  // made in the overview, and the stored run matches them.
  RunPresetDetailed& history = workspace->run_preset_detailed;
  EXPECT_EQ(history.selected_run_preset_mode.value.get(), "Two");
  EXPECT_EQ(history.selected_detector_mode.value.get(), "Alpha#A1");
  // The rows were written straight to the database, so the history has to be read again before one
  // can be selected.
  history.loadHistory();
  // Selecting a row is enough to bring the run into the overview, with its status, verdict and
  // beams.
  history.selected_row_index.value.set(0);
  EXPECT_EQ(history.selected_run_preset_name.value.get(), stored);
  // The chosen run in the overview.
  EXPECT_EQ(overview->beam_complete_status.value.get(), "2 / 2");
  // The stored verdict is shown as it was saved, with a capital letter; one computed from the rows
  // would read "pass".
  EXPECT_EQ(overview->run_preset_result.value.get(), "Pass");
  ASSERT_EQ(overview->nominal_energy.value.get().size(), 2u);
  EXPECT_EQ(row(overview->nominal_energy.value.get(), 0), 80.0);

  // Stored again: its verdict kept, its beams under the day's new names.
  workspace->run_preset_save.value.set(true);
  const std::string day = today();
  // The number is "#1" again because the stored run belongs to another day.
  const std::string again = "Two_" + day + "_#1";
  const SqliteWrapper::Rows runs = db().query("SELECT * FROM run_preset WHERE name = ?;", {again});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(SqliteWrapper::cellText(runs[0], "result"), "Pass");
  const SqliteWrapper::Rows beams =
      db().query("SELECT * FROM gql_main WHERE run_preset_name = ? ORDER BY order_number;", {again});
  ASSERT_EQ(beams.size(), 2u);
  for (int j = 1; j <= 2; ++j) {
    EXPECT_EQ(SqliteWrapper::cellText(beams[j - 1], "name"), day + "_#" + std::to_string(j));
    // The beams get new names but keep the time at which they were collected, as saving again is
    // not a new measurement.
    EXPECT_EQ(SqliteWrapper::cellText(beams[j - 1], "collect_time"),
              "2026-03-04 10:0" + std::to_string(j) + ":00.000000");
    EXPECT_EQ(SqliteWrapper::cellReal(beams[j - 1], "nominal_energy"), 40.0 + 40.0 * j);
  }
  // Both runs are listed, the stored one and its copy.
  EXPECT_EQ(history.run_preset_name.value.get().size(), 2u);

  // A status that counts more beams than the overview shows stores nothing.
  overview->beam_complete_status.value.set("3 / 3");
  test::CapturedOutput output;
  workspace->saveRun();
  EXPECT_NE(output.text().find("Error: "), std::string::npos) << output.text();
  // Two runs and four beams are what the fixture's rows and the one successful save add up to. The
  // refused save leaves no run row without its beams.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM run_preset;"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main;"), 4);
}

// ------------------------------------------------------------------ windows

TEST_F(GqlRunPresetAnalysis, TheWindowsShowTheFiguresTheTableAndTheButtons) {
  // The windows are rendered into an element tree and examined there, so no browser is needed.
  HTML page;
  workspace->histogram_window.renderWindowHTML(page);
  const std::vector<const HTML*> figures = test::all(page, "figure");
  ASSERT_EQ(figures.size(), 2u);
  // Both figures draw the same 128 channels of the current data set, grouped from 1. They differ
  // in colour: the first takes the channel's own, the second draws them in gold.
  for (std::size_t f = 0; f < 2; ++f) {
    const std::vector<const HTML*> sources = test::all(*figures[f], "x-data-source");
    ASSERT_EQ(sources.size(), 128u) << f;
    for (std::size_t j = 0; j < 128; ++j) {
      EXPECT_EQ(test::attr(*sources[j], "group"), std::to_string(j + 1));
      EXPECT_EQ(test::attr(*sources[j], "path"), product->current_data_set.channels[j].getPath());
      EXPECT_EQ(test::attr(*sources[j], "scale"), "right");
      EXPECT_EQ(test::attr(*sources[j], "color"),
                f == 0 ? product->current_data_set.channels[j].color.get() : std::string("gold"));
    }
  }
  EXPECT_EQ(test::attr(*figures[0], "right-axis-label-text"), "Charge");
  EXPECT_EQ(test::attr(*figures[0], "suppress-channels"), product->adc.suppressed_channels.getPath());
  const HTML& run = *figures[1];
  EXPECT_EQ(test::attr(run, "right-axis-label-text"), "Input");
  EXPECT_EQ(test::attr(run, "visualization-mode"), "gql_bars");
  // The attribute holds the path of the value and not its content, so the page can follow the bars
  // and the fits as they change.
  EXPECT_EQ(test::attr(run, "expected-bars"), overview->expected_bars.getPath());
  EXPECT_EQ(test::attr(run, "measured-data"), overview->gaussian_fit_vector.getPath());
  EXPECT_EQ(test::attr(run, "line-mode"), "true");
  EXPECT_EQ(test::attr(run, "visualizations-normalization-mode"), "true");
  EXPECT_EQ(test::attr(run, "buttons-crosshair"), "false");

  HTML panel;
  workspace->overview_window.renderWindowHTML(panel);
  const std::vector<const HTML*> tables = test::all(panel, "x-vector-table");
  ASSERT_EQ(tables.size(), 2u);
  const HTML& table = *tables[0];
  EXPECT_EQ(test::attr(table, "column-count"), "4");
  // Four listed columns of the nine the overview keeps.
  EXPECT_EQ(overview->columns.value.get().size(), 4u);
  // One width for each of the four listed columns; a column added to the list needs a width here
  // too.
  EXPECT_EQ(test::attr(table, "column-widths"), "[150, 100, 100, 80]");
  EXPECT_EQ(test::attr(table, "color-mode"), "true");
  // The columns hold the last beam first, so the table turns them round and row 0 is the first
  // beam, in line with the selected row index.
  EXPECT_EQ(test::attr(table, "reverse"), "true");
  EXPECT_EQ(test::attr(table, "selected-row-index"), overview->selected_row_index.getPath());
  EXPECT_EQ(test::all(panel, "x-alert").size(), 1u);

  const std::vector<const HTML*> details = test::all(panel, "details");
  const HTML* processing = nullptr;
  // The text of an outer section includes that of the sections inside it, so several can match;
  // the first match is kept.
  for (const HTML* d : details)
    if (test::written(*d).find("Run Preset Processing") != std::string::npos && !processing) processing = d;
  ASSERT_NE(processing, nullptr);
  std::vector<std::string> buttons;
  for (const HTML* b : test::all(*processing, "x-button")) buttons.push_back(test::attr(*b, "path"));
  // The order is compared as well: Save, Restart, Retake and Stop, as they stand in the page.
  EXPECT_EQ(buttons, (std::vector<std::string>{workspace->run_preset_save.getPath(),
                                               workspace->run_preset_restart.getPath(),
                                               workspace->retake.getPath(),
                                               workspace->run_preset_stop.getPath()}));
}

}  // namespace
