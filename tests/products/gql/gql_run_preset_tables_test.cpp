// The run preset workspace's two tables on the beam-range product in a
// device root of its own: the per-beam overview with its run header, the
// program choice, and the history of stored runs with their deletion, read
// from and written to the product's database; and their pages.
#include "products/gql/RunPresetDetailed.h"
#include "products/gql/RunPresetOverview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GqlBoard.h"
#include "formats/HTML.h"
#include "products/gql/gql_schema.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"

namespace {

using test::GqlBoard;

// The fixture holds pointers into the product that the base fixture builds, so they are null until
// SetUp has run. Tests write rows straight into the product's own database and then drive the
// overview or history, which read them back. Columns hold the newest entry last while rows count
// from the newest, so nearly every check on a row goes through shown().
struct GqlRunPresetTablesTest : GqlBoard {
  RunPresetOverview* overview = nullptr;
  RunPresetDetailed* history = nullptr;

  // The order matters: make() builds the product before its members' addresses are taken, and the
  // beam tables are created last because the database handle belongs to the overview. A failed
  // assertion here is fatal, and GoogleTest then skips the test body.
  void SetUp() override {
    GqlBoard::SetUp();
    make();
    overview = &product->run_preset.run_preset_overview;
    history = &product->run_preset.run_preset_detailed;
    ASSERT_TRUE(gql_schema::create_beam_tables(overview->database));
  }

  SqliteWrapper& db() { return overview->database; }

  // The parameters come in a different order from the columns, and the value list does the
  // reordering. Everything is bound rather than pasted into the SQL, so names with quotes can be
  // passed as they are. The assertion returns from this helper alone; a test that calls it carries
  // on.
  void storeRun(const std::string& name, const std::string& mode, const std::string& detector,
                const std::string& update_time, const std::string& verdict, int beams, int complete) {
    ASSERT_TRUE(db().exec("INSERT INTO run_preset (name, result, beam_number, beam_complete, update_time, detector, "
                          "mode_name) VALUES (?, ?, ?, ?, ?, ?, ?);",
                          {name, verdict, beams, complete, update_time, detector, mode}));
  }
  // Makes one beam whose fit values can be told apart: centroid 10 gives sigma 10.1, amplitude
  // 10.2 and theoretical sigma 10.3. The minute of the time is the order and the second is a
  // running count, each written after a fixed "0", so a well-formed time needs an order below 10
  // and at most ten beams in one test.
  void storeBeam(const std::string& run, int order, double nominal, double mean, double centroid, int samples,
                 const std::string& verdict) {
    // The beam's own time and name, as the records give every beam.
    const std::string time = "2026-03-04 10:0" + std::to_string(order) + ":0" + std::to_string(stored_beams_++) +
                             ".000000";
    // Twelve values are bound for thirteen columns, since beam_type is a literal. An empty run
    // gives a beam that belongs to no run, which several tests use as a row that must be left
    // alone.
    ASSERT_TRUE(db().exec("INSERT INTO gql_main (collect_time, name, beam_type, nominal_energy, mean_energy, centroid, "
                          "sigma, amplitude, theoretical_sigma, sample_count, result, order_number, run_preset_name) "
                          "VALUES (?, ?, 'Run Preset', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
                          {time, "2026-03-04_#" + std::to_string(order), nominal, mean, centroid, centroid + 0.1,
                           centroid + 0.2, centroid + 0.3, samples, verdict, order, run}));
  }
  // Counts the beams stored so far. GoogleTest builds a new fixture for each test, so it starts at
  // 0 and the first beam gets second 00.
  int stored_beams_ = 0;
  // The query has to name its result n. Without a row the answer is -1, not 0, so a query that
  // returned nothing cannot pass for a count of zero.
  int count(const std::string& sql, const SqliteWrapper::Values& values) {
    const SqliteWrapper::Rows rows = db().query(sql, values);
    return rows.empty() ? -1 : SqliteWrapper::cellInt(rows.front(), "n", -1);
  }
  // Shown row k of a column: element n - 1 - k.
  template <typename T>
  static T shown(const std::vector<T>& column, std::size_t row) {
    // For ten elements, row 0 is element 9 and row 9 is element 0. A row past the end, or an empty
    // column, wraps the unsigned index to a huge number, and at() throws instead of reading
    // outside the vector.
    return column.at(column.size() - 1 - row);
  }
  // The value goes to false first, so that setting true is a change even if the button still holds
  // true from an earlier press.
  void press(ButtonIO& button) {
    tick();
    button.value.set(false);
    tick();
    button.value.set(true);
  }
  // Keeps what stands before the first blank, so "2026-03-04 09:00:00" gives "2026-03-04".
  static std::string today() {
    const std::string now = xtime::timestamp_seconds();
    return now.substr(0, now.find(' '));
  }
};

TEST_F(GqlRunPresetTablesTest, OverviewRowsAreAddedAndRewrittenFromTheEnd) {
  // Each argument is derived from i, so a value tells which beam and which column it came from:
  // beam 2 has time t2, nominal energy 20, measured energy 21 and, being even, the verdict Fail.
  // Those are the values expected at the front once beam 1 has been dropped.
  for (int i = 1; i <= 11; ++i)
    overview->postMessage(i, "t" + std::to_string(i), 10.0 * i, 10.0 * i + 1, i + 0.1, i + 0.2, i + 0.3, i + 0.4,
                          i % 2 ? "Pass" : "Fail");
  // The eleventh row drops the oldest of the displayed columns only.
  EXPECT_EQ(overview->rows.value.get(), 10u);
  EXPECT_EQ(overview->time.value.get().front(), "t2");
  EXPECT_EQ(overview->nominal_energy.value.get().front(), 20.0);
  EXPECT_EQ(overview->measured_energy.value.get().front(), 21.0);
  EXPECT_EQ(overview->result.value.get().size(), 10u);
  EXPECT_EQ(overview->result.value.get().front(), "Fail");
  for (const AnalogVectorIO* kept : {&overview->centroid, &overview->sigma, &overview->amplitude,
                                     &overview->theoretical_sigma})
    EXPECT_EQ(kept->value.get().size(), 11u) << kept->getName();
  EXPECT_EQ(overview->sample_count.value.get().size(), 11u);
  // Read from the end, every column names the newest beam as row 0.
  EXPECT_EQ(shown(overview->time.value.get(), 0), "t11");
  EXPECT_EQ(shown(overview->centroid.value.get(), 0), 11.1);
  // The count is the first argument of postMessage, so beam 11 carries 11 samples.
  EXPECT_EQ(shown(overview->sample_count.value.get(), 0), 11);

  // Row 0 is the last element of all nine columns.
  overview->updateMessage(0, 70000, "new", 1, 2, 3, 4, 5, 6, "Pass");
  EXPECT_EQ(overview->time.value.get().back(), "new");
  // 70000 does not fit in 16 bits. Plain truncation would leave 70000 - 65536 = 4464, so this
  // tells clamping from wrapping.
  EXPECT_EQ(overview->sample_count.value.get().back(), 65535) << "counts end at the 16-bit bound";
  // Listed in the order of updateMessage's numeric arguments after the time, which were 1 to 6, so
  // column k has to end in k + 1. Keep the two orders in step.
  const std::vector<const AnalogVectorIO*> numbers{&overview->nominal_energy, &overview->measured_energy,
                                                   &overview->centroid,       &overview->sigma,
                                                   &overview->amplitude,      &overview->theoretical_sigma};
  for (std::size_t k = 0; k < numbers.size(); ++k) EXPECT_EQ(numbers[k]->value.get().back(), k + 1.0) << k;
  EXPECT_EQ(overview->result.value.get().back(), "Pass");
  // Row 1 of a column of ten is element 10 - 1 - 1 = 8.
  EXPECT_EQ(overview->time.value.get()[8], "t10") << "row 1 untouched";
  EXPECT_EQ(overview->rows.value.get(), 10u);

  // Row 3 of a column; a row past the shorter columns reaches only the
  // longer ones; a row past all of them, or -1, changes nothing.
  overview->updateMessage(3, 7, "third", 7, 7, 7, 7, 7, 7, "x");
  // The same row must reach the same beam in columns of different length. Row 3 is element 6 of
  // the ten times and element 7 of the eleven sigmas, and both belong to beam 8.
  EXPECT_EQ(shown(overview->time.value.get(), 3), "third");
  EXPECT_EQ(shown(overview->sigma.value.get(), 3), 7.0);
  // Row 10 is element 0 in the columns of eleven and lies outside those of ten, so the centroid
  // changes while the nominal energy and time keep the values of beam 2.
  overview->updateMessage(10, 9, "tenth", 9, 9, 9, 9, 9, 9, "y");
  EXPECT_EQ(overview->centroid.value.get().front(), 9.0);
  EXPECT_EQ(overview->nominal_energy.value.get().front(), 20.0);
  EXPECT_EQ(overview->time.value.get().front(), "t2");
  // The snapshot takes columns of both lengths. Row 11 is the first one outside the longer columns
  // too, and -1 must not be turned into a valid index.
  const auto before = std::make_tuple(overview->time.value.get(), overview->nominal_energy.value.get(),
                                      overview->centroid.value.get(), overview->sample_count.value.get(),
                                      overview->result.value.get());
  for (int row : {11, 40, -1}) {
    overview->updateMessage(row, 1, "none", 0, 0, 0, 0, 0, 0, "none");
    EXPECT_EQ(std::make_tuple(overview->time.value.get(), overview->nominal_energy.value.get(),
                              overview->centroid.value.get(), overview->sample_count.value.get(),
                              overview->result.value.get()),
              before)
        << row;
  }

  // The emptying takes every column, sample_count included.
  overview->clearAll();
  EXPECT_EQ(overview->rows.value.get(), 0u);
  EXPECT_TRUE(overview->time.value.get().empty());
  for (const AnalogVectorIO* column : numbers) EXPECT_TRUE(column->value.get().empty()) << column->getName();
  EXPECT_TRUE(overview->sample_count.value.get().empty());
  EXPECT_TRUE(overview->result.value.get().empty());
}

TEST_F(GqlRunPresetTablesTest, AProgramGivesOneEmptyRowPerBeamInBeamOrder) {
  // The doubled quote is SQL's way of writing one quote, so the stored name is "Day's run". The
  // fourth energy, 999, lies beyond the beam count of 3 and must not become a row.
  ASSERT_TRUE(db().exec("INSERT INTO run_preset_rule (run_preset_name, beam_number, data0, data1, data2, data3) "
                        "VALUES ('Day''s run', 3, 70, 100, 150, 999);"));
  // This name is the beginning of the other one and has another beam count, so a lookup that
  // matched part of a name would show up.
  ASSERT_TRUE(db().exec("INSERT INTO run_preset_rule (run_preset_name, beam_number, data0) VALUES ('Day', 2, 5);"));
  // A leftover row and a finished header are put in place first, so the checks below prove that
  // loading replaces both rather than finding them already blank.
  overview->postMessage(4, "old", 1, 1, 1, 1, 1, 1, "Pass");
  overview->run_preset_result.value.set("Pass");
  overview->run_preset_result.color.set("green");
  overview->run_preset_date.value.set("2000-01-01");
  tick();
  overview->selected_run_preset_mode.value.set("Day's run");
  overview->loadProgramBeams();
  EXPECT_EQ(overview->rows.value.get(), 3u);
  const std::vector<double> energies = overview->nominal_energy.value.get();
  ASSERT_EQ(energies.size(), 3u);
  // Row 0 is the program's first beam, although row 0 is the last element: data0 to data2 of 70,
  // 100 and 150 are held as 150, 100, 70.
  EXPECT_EQ(shown(energies, 0), 70.0);
  EXPECT_EQ(shown(energies, 1), 100.0);
  EXPECT_EQ(shown(energies, 2), 150.0);
  EXPECT_EQ(overview->measured_energy.value.get(), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(overview->time.value.get(), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(overview->result.value.get(), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(overview->sample_count.value.get(), (std::vector<std::uint16_t>{0, 0, 0}));
  // The header of a run that has not ended.
  const std::string date = overview->run_preset_date.value.get();
  EXPECT_TRUE(date == today() || date < today()) << date;
  EXPECT_EQ(date.size(), 10u) << date;
  EXPECT_EQ(overview->run_preset_result.value.get(), "not complete");
  EXPECT_EQ(overview->run_preset_result.color.get(), "clear");

  // A program without an integer beam count, or none of that name, gives
  // no rows.
  ASSERT_TRUE(db().exec("UPDATE run_preset_rule SET beam_number = NULL WHERE run_preset_name = 'Day''s run';"));
  // The energies are still stored at this point; the missing beam count alone leaves the table
  // without rows.
  overview->loadProgramBeams();
  EXPECT_EQ(overview->rows.value.get(), 0u);
  EXPECT_TRUE(overview->nominal_energy.value.get().empty());
  tick();
  overview->selected_run_preset_mode.value.set("Nothing");
  overview->loadProgramBeams();
  EXPECT_EQ(overview->rows.value.get(), 0u);
}

TEST_F(GqlRunPresetTablesTest, ResetHeaderDatesTheRunTodayAndLeavesItOpen) {
  // The day is read before and after the call, so the test also holds when midnight falls in
  // between.
  const std::string before = today();
  overview->resetHeader();
  const std::string after = today();
  const std::string date = overview->run_preset_date.value.get();
  EXPECT_TRUE(date == before || date == after) << date;
  EXPECT_EQ(overview->run_preset_result.value.get(), "not complete");
  EXPECT_EQ(overview->run_preset_result.color.get(), "clear");
}

TEST_F(GqlRunPresetTablesTest, TheHeaderStartsAtItsDefaultsAndNoStoredRunLeavesItEmpty) {
  // Started with nothing stored: the first load left an empty header.
  EXPECT_EQ(overview->beam_complete_status.value.get(), "0 / 0");
  EXPECT_EQ(overview->run_preset_date.value.get(), "");
  EXPECT_EQ(overview->run_preset_result.value.get(), "not complete");
  EXPECT_TRUE(overview->ready.load());

  // Single beams carry an empty run name; they are no run's beams.
  storeBeam("", 1, 70, 69, 5, 3, "Pass");
  // A stored run of another program and detector. Nothing is chosen yet, so it must not be taken
  // as the latest run.
  storeRun("Other_2026-03-01_#1", "Other", "Alpha#A1", "2026-03-01 09:00:00.000000", "Pass", 1, 1);
  // The row, the fit curve and the progress are filled beforehand so that their emptiness after
  // loadRun proves they were cleared.
  overview->postMessage(1, "x", 1, 1, 1, 1, 1, 1, "x");
  overview->gaussian_fit_vector.value.set(std::vector<double>{1, 2});
  overview->run_preset_progress_bar.value.set(0.5);
  // An empty name asks for the latest run of the chosen program and detector. It must not be
  // matched against the beams' own run names, or the single beam stored above would appear as a
  // row.
  overview->loadRun("");
  EXPECT_EQ(overview->beam_complete_status.value.get(), "0 / 0");
  EXPECT_EQ(overview->run_preset_date.value.get(), "");
  EXPECT_EQ(overview->run_preset_result.value.get(), "not complete");
  EXPECT_EQ(overview->run_preset_result.color.get(), "clear");
  EXPECT_EQ(overview->run_preset_progress_bar.value.get(), 0.0);
  EXPECT_EQ(overview->rows.value.get(), 0u);
  EXPECT_TRUE(overview->nominal_energy.value.get().empty());
  EXPECT_TRUE(overview->gaussian_fit_vector.value.get().empty());
}

TEST_F(GqlRunPresetTablesTest, AStoredRunShowsItsHeaderAndItsBeamsInBeamOrder) {
  const std::string mode = "Day's run";
  const std::string detector = "Alpha#A'1";
  const std::string name = mode + "_2026-03-04_#2";
  // Three runs test the selection: an older one of the same program, the wanted one, and a newer
  // one of another program. Taking the newest run without looking at the program would give the
  // third.
  storeRun(mode + "_2026-03-03_#1", mode, detector, "2026-03-03 09:00:00.000000", "Fail", 2, 2);
  // Five beams are planned and three are complete, matching the three beams stored below. The
  // status is therefore "3 / 5", while the table has one row for each stored beam, not five.
  storeRun(name, mode, detector, "2026-03-04 11:00:00.000000", "Pass", 5, 3);
  storeRun("Other_2026-03-05_#1", "Other", detector, "2026-03-05 09:00:00.000000", "Fail", 1, 1);
  storeBeam(name, 1, 70, 69.5, 10, 25, "Pass");
  storeBeam(name, 2, 100, 99.5, 20, 26, "Pass");
  storeBeam(name, 3, 150, 149.5, 30, 27, "Fail");
  // A beam of the older run, which must stay out of the table while the newer run is shown.
  storeBeam(mode + "_2026-03-03_#1", 1, 80, 80, 40, 1, "Fail");
  tick();
  overview->selected_detector_mode.value.set(detector);
  tick();
  overview->selected_run_preset_mode.value.set(mode);

  overview->loadRun("");  // the latest of this program and detector
  EXPECT_EQ(overview->beam_complete_status.value.get(), "3 / 5");
  EXPECT_EQ(overview->run_preset_date.value.get(), "2026-03-04");
  EXPECT_EQ(overview->run_preset_result.value.get(), "Pass");
  EXPECT_EQ(overview->run_preset_result.color.get(), "green");
  EXPECT_EQ(overview->rows.value.get(), 3u);
  const double nominal[] = {70, 100, 150};
  for (std::size_t row = 0; row < 3; ++row) {
    // The beams were stored with orders 1 to 3, so row 0 is the first beam. Row 1, for example,
    // has nominal energy 100, measured energy 99.5 and centroid 20.
    EXPECT_EQ(shown(overview->nominal_energy.value.get(), row), nominal[row]) << row;
    EXPECT_EQ(shown(overview->measured_energy.value.get(), row), nominal[row] - 0.5) << row;
    EXPECT_EQ(shown(overview->centroid.value.get(), row), 10.0 * (row + 1)) << row;
    EXPECT_EQ(shown(overview->theoretical_sigma.value.get(), row), 10.0 * (row + 1) + 0.3) << row;
    EXPECT_EQ(shown(overview->sample_count.value.get(), row), 25 + row) << row;
    // Row 2 has order 3 and was the third beam stored, so its time is "2026-03-04
    // 10:03:02.000000".
    EXPECT_EQ(shown(overview->time.value.get(), row), "2026-03-04 10:0" + std::to_string(row + 1) + ":0" +
                                                          std::to_string(row) + ".000000");
  }
  EXPECT_EQ(shown(overview->result.value.get(), 2), "Fail");
  // The fit of each beam, from the last to the first.
  EXPECT_EQ(overview->gaussian_fit_vector.value.get(),
            (std::vector<double>{30, 30.1, 30.2, 30.3, 20, 20.1, 20.2, 20.3, 10, 10.1, 10.2, 10.3}));

  // By name; the verdict's colour follows its text.
  overview->loadRun(mode + "_2026-03-03_#1");
  // Only one beam is stored for this run, yet the status reads "2 / 2": the header's counts come
  // from the run's record and the rows from the beam table.
  EXPECT_EQ(overview->beam_complete_status.value.get(), "2 / 2");
  EXPECT_EQ(overview->run_preset_result.value.get(), "Fail");
  EXPECT_EQ(overview->run_preset_result.color.get(), "red");
  EXPECT_EQ(overview->nominal_energy.value.get(), std::vector<double>{80});
  EXPECT_EQ(overview->gaussian_fit_vector.value.get(), (std::vector<double>{40, 40.1, 40.2, 40.3}));
  // Neither value can be shown as it stands. An unknown verdict falls back to "not complete" with
  // the clear colour, and the missing count reads as 0, while the planned 5 remains.
  ASSERT_TRUE(db().exec("UPDATE run_preset SET result = 'maybe', beam_complete = NULL WHERE name = ?;", {name}));
  overview->loadRun(name);
  EXPECT_EQ(overview->run_preset_result.value.get(), "not complete");
  EXPECT_EQ(overview->run_preset_result.color.get(), "clear");
  EXPECT_EQ(overview->beam_complete_status.value.get(), "0 / 5");
  // A name that is no run's, such as one of another program's run with a
  // quote added, shows nothing.
  overview->loadRun("Other_2026-03-05_#1' OR '1'='1");
  EXPECT_EQ(overview->beam_complete_status.value.get(), "0 / 0");
  EXPECT_EQ(overview->rows.value.get(), 0u);
}

TEST_F(GqlRunPresetTablesTest, AProgramChoiceCountsOnlyOnceTheTableIsReady) {
  // Options are filled in name order, so Alpha takes slot 0 and Beta slot 1; the other slots stay
  // unnamed.
  ASSERT_TRUE(db().exec("INSERT INTO run_preset_rule (run_preset_name, beam_number) VALUES ('Alpha', 1), ('Beta', 2);"));
  overview->loadRunPresetOptions();
  EXPECT_EQ(overview->selected_run_preset_mode.store.get(), "config");
  EXPECT_EQ(overview->selected_detector_mode.store.get(), "config");
  ASSERT_TRUE(overview->ready.load());

  // While ready is false, a changed option still moves the selection and its label but is not
  // carried over into the chosen program, which stays empty.
  overview->ready.store(false);
  tick();
  overview->run_preset_mode.value.set("ktsw_detector_1");
  EXPECT_EQ(overview->run_preset_mode.getSelectedLabel(), "Beta");
  EXPECT_EQ(overview->selected_run_preset_mode.value.get(), "");

  overview->ready.store(true);
  tick();
  // The option still sits on slot 1 from the choice that did not count, so slot 0 comes first;
  // that way each set from here on is a real change.
  overview->run_preset_mode.value.set("ktsw_detector_0");
  EXPECT_EQ(overview->selected_run_preset_mode.value.get(), "Alpha");
  tick();
  overview->run_preset_mode.value.set("ktsw_detector_1");
  EXPECT_EQ(overview->selected_run_preset_mode.value.get(), "Beta");
  // An option without a name leaves the choice.
  tick();
  overview->run_preset_mode.value.set("ktsw_detector_5");
  EXPECT_EQ(overview->selected_run_preset_mode.value.get(), "Beta");
}

TEST_F(GqlRunPresetTablesTest, TheHistoryShowsTheNewestTenRunsOfTheChoiceNewestFirst) {
  const std::string mode = "Day's run";
  const std::string detector = "Alpha#A'1";
  // Twelve runs are two more than the history shows, so days 1 and 2 drop out. The day in the name
  // has no leading zero, so ordering by name would put "#12" before "#3" and fail the checks.
  for (int day = 1; day <= 12; ++day) {
    char time[32];
    std::snprintf(time, sizeof time, "2026-03-%02d 09:00:00.000000", day);
    storeRun(mode + "_#" + std::to_string(day), mode, detector, time, day % 2 ? "Pass" : "Fail", 3, 3);
  }
  // This run and the next are newer than the twelve, and each differs in one part of the choice:
  // the program here, the detector there. Either would appear as row 0 if its part were not
  // compared.
  storeRun("Day_#1", "Day", detector, "2026-04-01 09:00:00.000000", "Pass", 1, 1);
  storeRun("Other detector_#1", mode, "Beta#B1", "2026-04-01 09:00:00.000000", "Pass", 1, 1);
  tick();
  history->selected_detector_mode.value.set(detector);
  EXPECT_EQ(history->rows.value.get(), 0u) << "no program chosen yet";
  tick();
  // No load is called here: setting the choice is enough to fill the history, once both the
  // detector and the program are known.
  history->selected_run_preset_mode.value.set(mode);
  EXPECT_EQ(history->rows.value.get(), 10u);
  const std::vector<std::string> names = history->run_preset_name.value.get();
  ASSERT_EQ(names.size(), 10u);
  // The oldest run that is kept stands first in the column, because the newest is last.
  EXPECT_EQ(names.front(), mode + "_#3");
  EXPECT_EQ(shown(names, 0), mode + "_#12");
  EXPECT_EQ(shown(history->date_time.value.get(), 0), "2026-03-12 09:00:00.000000");
  EXPECT_EQ(shown(history->result.value.get(), 0), "Fail");
  EXPECT_EQ(history->result.value.get().size(), 10u);
  EXPECT_EQ(history->selected_row_index.value.get(), -1);

  tick();
  history->selected_row_index.value.set(0);
  EXPECT_EQ(history->selected_run_preset_name.value.get(), mode + "_#12");
  tick();
  history->selected_row_index.value.set(9);
  EXPECT_EQ(history->selected_run_preset_name.value.get(), mode + "_#3");
  // Ten runs are listed, so rows 0 to 9 are valid and 10 is the first one past the end. A row
  // outside that range keeps the name chosen before.
  for (int row : {-1, 10, 50}) {
    tick();
    history->selected_row_index.value.set(row);
    EXPECT_EQ(history->selected_run_preset_name.value.get(), mode + "_#3") << row;
  }
  // Another choice reloads and forgets the row.
  tick();
  // A valid row is set first, so that the -1 after the new choice shows a reset.
  history->selected_row_index.value.set(2);
  tick();
  history->selected_run_preset_mode.value.set("Day");
  EXPECT_EQ(history->run_preset_name.value.get(), std::vector<std::string>{"Day_#1"});
  EXPECT_EQ(history->selected_row_index.value.get(), -1);
}

TEST_F(GqlRunPresetTablesTest, DeletingARunRemovesItAndItsBeamsInOneTransaction) {
  const std::string mode = "Day's run";
  const std::string detector = "Alpha#A1";
  const std::string first = mode + "_2026-03-04_#1";
  const std::string second = mode + "_2026-03-04_#2";
  storeRun(first, mode, detector, "2026-03-04 09:00:00.000000", "Pass", 2, 2);
  storeRun(second, mode, detector, "2026-03-04 10:00:00.000000", "Fail", 2, 2);
  for (int order : {1, 2}) storeBeam(first, order, 70, 70, 1, 1, "Pass");
  // The orders run on across the runs, which keeps the beams' names distinct, as they are made
  // from the order.
  storeBeam(second, 3, 70, 70, 1, 1, "Fail");
  storeBeam("", 4, 70, 70, 1, 1, "Pass");  // a single beam
  tick();
  history->selected_detector_mode.value.set(detector);
  tick();
  history->selected_run_preset_mode.value.set(mode);
  ASSERT_EQ(history->rows.value.get(), 2u);

  tick();
  // The newest run is row 0, so the older one, which is to be deleted, is row 1.
  history->selected_row_index.value.set(1);
  ASSERT_EQ(history->selected_run_preset_name.value.get(), first);
  press(history->delete_button);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM run_preset WHERE name = ?;", {first}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main WHERE run_preset_name = ?;", {first}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM run_preset;", {}), 1);
  // Four beams were stored and two belonged to the deleted run.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main;", {}), 2) << "the other run's beam and the single beam stay";
  // The history was reloaded.
  EXPECT_EQ(history->run_preset_name.value.get(), std::vector<std::string>{second});
  EXPECT_EQ(history->selected_row_index.value.get(), -1);

  // Nothing chosen: the empty name deletes nothing, single beams included.
  tick();
  // The single beam has an empty run name too, so deleting by an empty name would match it.
  history->selected_run_preset_name.value.set("");
  press(history->delete_button);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main;", {}), 2);

  // A failing beam deletion keeps the run too, is logged, and the history is
  // not reloaded.
  ASSERT_TRUE(db().exec("CREATE TRIGGER keep_beams BEFORE DELETE ON gql_main BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
  // Stored after the last load on purpose. A reload would list this run, so the unchanged list at
  // the end of the test proves that none took place.
  storeRun(mode + "_2026-03-05_#1", mode, detector, "2026-03-05 09:00:00.000000", "Pass", 1, 1);
  test::CapturedOutput output;
  // Called directly, since the chosen name is empty by now. RAISE(ABORT) undoes only the statement
  // that failed and leaves the transaction open, so a run row already deleted in it comes back
  // only through a rollback.
  history->deleteRunPresetData(second);
  const std::vector<std::string> messages = output.messages();
  EXPECT_TRUE(test::in_order(messages, {"Error: Transaction failed for deleting Run Preset Data at date: " + second}))
      << output.text();
  // The logged source tag is part of what is tested; changing it in the product means changing it
  // here.
  EXPECT_NE(output.text().find("run_preset_detailed:201"), std::string::npos) << output.text();
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM run_preset WHERE name = ?;", {second}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main WHERE run_preset_name = ?;", {second}), 1);
  EXPECT_EQ(history->run_preset_name.value.get(), std::vector<std::string>{second});
}

TEST_F(GqlRunPresetTablesTest, TheHistorySectionAndTheWindows) {
  HTML page;
  history->renderDetailsHTML(page);
  const HTML& details = page.child(0);
  EXPECT_EQ(details.tag(), "details");
  EXPECT_EQ(test::attr(details, "open"), "true");
  const HTML& summary = details.child(0);
  EXPECT_EQ(test::attr(summary, "class"), "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  ASSERT_EQ(summary.childCount(), 4u) << test::written(page);
  EXPECT_NE(test::attr(summary.child(0), "class").find("bp5-icon-history"), std::string::npos);
  EXPECT_EQ(summary.child(1).text(), "History");
  EXPECT_EQ(test::attr(summary.child(1), "class"), "pointer-none");
  EXPECT_EQ(test::attr(summary.child(2), "class"), "grow-1");
  const HTML& button = summary.child(3);
  EXPECT_EQ(test::attr(button, "path"), history->delete_button.getPath());
  EXPECT_NE(test::attr(button, "class").find("x-compact"), std::string::npos);
  EXPECT_EQ(test::attr(button, "minimal"), "true");
  const HTML& holder = details.child(1);
  EXPECT_EQ(holder.tag(), "div");
  EXPECT_EQ(test::attr(holder, "class"), "<absent>");
  EXPECT_EQ(test::attr(holder, "style"), "height: 7.3rem;");
  const HTML& table = holder.child(0);
  EXPECT_EQ(table.tag(), "x-vector-table");
  // The table has to be drawn reversed because the columns hold the newest run last; row numbers
  // picked in the browser then agree with the rows the history counts from the end.
  EXPECT_EQ(test::attr(table, "reverse"), "true");
  EXPECT_EQ(test::attr(table, "header-column-height"), "30");
  EXPECT_EQ(test::attr(table, "selected-row-index"), history->selected_row_index.getPath());
  EXPECT_EQ(test::attr(table, "column-count"), "3");
  EXPECT_EQ(test::attr(table, "column-widths"), "[180, 180, 60]");
  const std::string text = test::written(table);
  // The quote after each path makes the search match a complete path, not the beginning of a
  // longer one.
  EXPECT_LT(text.find(history->date_time.getPath() + "\""), text.find(history->run_preset_name.getPath() + "\""));
  EXPECT_LT(text.find(history->run_preset_name.getPath() + "\""), text.find(history->result.getPath() + "\""));

  // The history's window: the generic body around the table.
  EXPECT_EQ(history->window.getLabel(), "History");
  EXPECT_EQ(history->window.icon.get(), "history");
  HTML generic;
  // The generic window wraps the table in a padded column and a scrolling one, so the table lies
  // several levels down; the overview's own window below has a single column around it.
  history->window.renderWindowHTML(generic);
  const HTML& outer = generic.child(0);
  EXPECT_EQ(test::attr(outer, "class"), "column gaps full-width");
  EXPECT_EQ(test::attr(outer, "style"), "height: 100%;");
  const HTML& inner = outer.child(0);
  EXPECT_EQ(test::attr(inner, "class"), "column gaps padding-05");
  ASSERT_EQ(inner.childCount(), 1u) << "the table's value adds nothing";
  EXPECT_EQ(test::attr(inner.child(0), "class"), "column scroll");
  EXPECT_EQ(test::attr(inner.child(0).child(0), "class"), "column gaps grow-1");
  EXPECT_EQ(inner.child(0).child(0).child(0).tag(), "x-vector-table");

  // The overview's own window: the table straight in a column.
  EXPECT_EQ(overview->window.getLabel(), "Overview");
  EXPECT_EQ(overview->window.icon.get(), "panel-stats");
  HTML own;
  overview->window.renderWindowHTML(own);
  const HTML& frame = own.child(0);
  EXPECT_EQ(test::attr(frame, "class"), "column gaps full-width");
  EXPECT_EQ(test::attr(frame, "style"), "height: 100%;");
  EXPECT_EQ(test::attr(frame.child(0), "class"), "column gaps-column");
  const HTML& rows = frame.child(0).child(0);
  EXPECT_EQ(rows.tag(), "x-vector-table");
  EXPECT_EQ(test::attr(rows, "rows-path"), overview->rows.getPath());
  const std::string columns = test::written(rows);
  for (const IOBase* shown_column : std::initializer_list<const IOBase*>{
           &overview->time, &overview->nominal_energy, &overview->measured_energy, &overview->result})
    EXPECT_NE(columns.find(shown_column->getPath() + "\""), std::string::npos) << shown_column->getPath();
  // The fit values are kept in the overview but not shown. The page has just the four columns that
  // postMessage limits to ten rows.
  EXPECT_EQ(columns.find(overview->centroid.getPath() + "\""), std::string::npos);
}

}  // namespace
