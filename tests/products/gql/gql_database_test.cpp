// The database workspace of the beam-range product: the search of the
// overview, the detail view of a stored beam, compare mode, the row choice,
// edit, update and delete, and the pages of its tables and windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <deque>
#include <string>
#include <vector>

#include "GqlBoard.h"
#include "formats/HTML.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_schema.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "support/HtmlElements.h"

namespace {

// The text stored in gql_main.detector and also chosen as the overview's selection; a search lists
// only the beams whose detector equals it. It joins the nickname and serial number that snapshot()
// writes, Alpha and A1, with a "#".
constexpr const char* kDbDetector = "Alpha#A1";

// One row of gql_main, as far as the tests vary it; store() fills the other columns with fixed
// numbers. The tests name members with designated initializers, so the order of declaration
// matters. Only time and name lack a useful default, and time also ties the beam to its channel
// rows and its detector snapshot.
struct DbBeam {
  std::string time;
  std::string name;
  std::string type = "Normal";
  double nominal = 150.0;
  std::string detector = kDbDetector;
  std::string result = "Pass";
  double d80 = 7.0;
  // With the default d80 of 7.0 and the expected 7.25 written by store(), the difference of 0.25
  // lies exactly on this limit. All three numbers are exact in binary, so the comparison at the
  // limit does not depend on rounding.
  double tolerance_d80 = 0.25;
};

// The fixture and the product share state through the database file: each helper opens its own
// connection to the same path, so the tests can write before or after the product starts and read
// back what it really stored.
struct GqlDatabase : test::GqlBoard {
  void SetUp() override {
    test::GqlBoard::SetUp();
    SqliteWrapper db(GQL::kDatabasePath);
    // The tables are made here because most tests store their beams before start() makes the
    // product.
    ASSERT_TRUE(gql_schema::create_beam_tables(db));
  }

  // Writes one beam with its time as both collect_time and update_time, so a later difference
  // between the two shows that an update took place. A failed assertion leaves only this helper;
  // the calling test goes on.
  static void store(const DbBeam& b) {
    SqliteWrapper db(GQL::kDatabasePath);
    // The nine bound values fill the first six columns, then nominal_energy, d80 and the d80
    // tolerance. The literals between them fix results checked later, such as a mean energy of
    // 150.25 against the expected 150.0, which gives a delta of 0.25.
    ASSERT_TRUE(db.exec(
        "INSERT INTO gql_main (collect_time, update_time, name, beam_type, result, detector, sample_count, "
        "nominal_energy, mean_energy, energy_spread, d80, peak_percentage, total_charge, centroid, sigma, amplitude, "
        "theoretical_sigma, expected_energy, expected_spread, expected_d80, expected_peak_percentage, "
        "user_tolerances_energy, user_tolerances_spread, user_tolerances_d80, user_tolerances_peak_percentage) "
        "VALUES (?, ?, ?, ?, ?, ?, 3, ?, 150.25, 1.5, ?, 40.0, 3.5, 61.0, 5.0, 2.0, 1.1, 150.0, 1.25, 7.25, 41.0, "
        "0.5, 0.5, ?, 2.0);",
        {b.time, b.time, b.name, b.type, b.result, b.detector, b.nominal, b.d80, b.tolerance_d80}));
  }
  // Adds one row of channel data to a beam. The timestamp is text, either a sample's time or "SUM"
  // for the sum row. Channel i holds height + i / 10, so a wrong channel or a wrong row shows up
  // as a wrong number: with height 100, channel 127 holds 112.7.
  static void channels(const std::string& name, const std::string& time, const std::string& timestamp,
                       double height) {
    std::string sql = "INSERT INTO gql_main_data (name, collect_time, timestamp";
    std::string marks = "?, ?, ?";
    SqliteWrapper::Values row{name, time, timestamp};
    // Column names, marks and values grow in the same loop, so the nth mark belongs to the nth
    // column: 3 leading values and 128 channels make 131.
    for (unsigned i = 0; i < 128; ++i) {
      sql += ", " + gql_schema::data_column(i);
      marks += ", ?";
      row.emplace_back(height + i / 10.0);
    }
    SqliteWrapper db(GQL::kDatabasePath);
    ASSERT_TRUE(db.exec(sql + ") VALUES (" + marks + ");", row));
  }
  // Stores the detector as it was when the beam was collected; the time must equal the beam's
  // collect_time for the detail view to find it. Calibration i is 60 + i, so the last one is 187.
  static void snapshot(const std::string& time) {
    std::string sql = "INSERT INTO gql_beam_detector (collected_time, nickname, serial_number, variant, "
                      "filter_thickness, filter_sigma, accessories";
    std::string marks = "?, 'Alpha', 'A1', 'High', 0.5, 0.25, '1'";
    SqliteWrapper::Values row{time};
    for (unsigned i = 0; i < 128; ++i) {
      sql += ", " + gql_schema::calibration_column(i);
      marks += ", ?";
      row.emplace_back(60.0 + i);
    }
    SqliteWrapper db(GQL::kDatabasePath);
    ASSERT_TRUE(db.exec(sql + ") VALUES (" + marks + ");", row));
  }
  // A beam with two sample rows and its sum row; the sum row's channel k
  // holds 100 + k / 10.
  static void storeWithChannels(const DbBeam& b) {
    // The beam row comes first, then its three data rows. No detector snapshot is written; a test
    // that looks at the collected detector calls snapshot() as well.
    store(b);
    channels(b.name, b.time, "1.000", 10.0);
    channels(b.name, b.time, "9.000", 20.0);
    channels(b.name, b.time, "SUM", 100.0);
  }
  static SqliteWrapper::Rows query(const std::string& sql, const SqliteWrapper::Values& values = {}) {
    SqliteWrapper db(GQL::kDatabasePath);
    return db.query(sql, values);
  }

  // Started with the overview on the detector the stored beams name.
  void start() {
    // make() has to come first, since the overview belongs to the product. Choosing the detector
    // then runs a search by itself, so beams stored before start() are already listed, while those
    // stored later need another search.
    make();
    overview().selected_detector_mode.value.set(kDbDetector);
  }

  // These shortcuts reach into the product, so they are valid only after start().
  GQLDatabase& workspace() { return product->database_workspace; }
  DatabaseOverview& overview() { return product->database_workspace.database_overview; }
  DatabaseDetailed& detail() { return product->database_workspace.database_detailed; }
  GQLDataSet& shown() { return detail().detailed_data; }
  std::vector<std::string> listed() { return overview().date_time.value.get(); }
  int rowIndex() { return overview().selected_row_index.value.get(); }
  // As the browser presses: a hold button stays down until released.
  void press(ButtonIO& button) { button.value.set(true); }
  // Counts the node's event.
  int count(Vertex& node, Events id, std::function<void()> check = {}) {
    counters_.push_back(0);
    int* counter = &counters_.back();
    // The handler keeps a pointer to its own counter and runs the optional check after counting,
    // so the check can already see the new event.
    node.get(id).connect([counter, check] {
      ++*counter;
      if (check) check();
    });
    // The position is returned, not the number, because the number goes on changing; fired() reads
    // it later.
    return static_cast<int>(counters_.size() - 1);
  }
  int fired(int counter) const { return counters_[static_cast<std::size_t>(counter)]; }

 private:
  // A deque, because adding at its end leaves pointers to earlier elements valid. The connected
  // handlers hold such pointers, and a vector could move the counters when another one is added.
  std::deque<int> counters_;
};

// ------------------------------------------------------------------ search

TEST_F(GqlDatabase, TheSearchSelectsByNameDatesEnergyAndBeamType) {
  // The times are not in the order of storing: b5 and b6 are stored after b3 and b4 but are older.
  // The expected order b1, b2, b6, b3, b4 therefore shows that the list is sorted by time and not
  // by insertion.
  const std::string b1 = "2024-01-01 08:30:00.000000", b2 = "2024-01-01 10:00:00.000000",
                    b3 = "2024-01-31 12:00:00.000000", b4 = "2024-02-01 00:00:01.000000",
                    b5 = "2024-01-15 09:00:00.000000", b6 = "2024-01-20 09:00:00.000000",
                    b7 = "2024-01-02 09:00:00.000000";
  store({.time = b1, .name = "morning"});
  store({.time = b2, .name = "late", .nominal = 120.0});
  store({.time = b3, .name = "end"});
  store({.time = b4, .name = "february"});
  store({.time = b5, .name = "preset", .type = "Run Preset"});
  // A name with quotes and SQL words. Its case expects b6 alone, which holds only when the whole
  // text is compared as a name and does not become part of the statement.
  store({.time = b6, .name = "x' OR '1'='1", .nominal = 100.0});
  store({.time = b7, .name = "morning", .detector = "Beta#B1"});
  start();
  using Times = std::vector<std::string>;
  // An empty text or an energy of 0 leaves that filter out. A single date selects within its own
  // day, so the end date 2024-01-31 alone gives b3 and not the earlier beams. An end date includes
  // its whole day: b3 at noon is in, b4 one second after midnight is out. One invalid date drops
  // the date filter altogether, even when the other date is valid.
  const struct {
    const char* what;
    std::string name, start, end;
    double energy;
    const char* type;
    Times expected;
  } cases[] = {
      {"nothing but the defaults", "", "", "", 0, "beam_type_normal", {b1, b2, b6, b3, b4}},
      {"dates only", "", "2024-01-01", "2024-01-31", 0, "beam_type_normal", {b1, b2, b6, b3}},
      {"dates and times", "", "2024-01-01 08:00:00", "2024-01-01 09:00:00", 0, "beam_type_normal", {b1}},
      {"a time on one side only: the dates", "", "2024-01-01 08:00:00", "2024-01-20", 0, "beam_type_normal",
       {b1, b2, b6}},
      {"only the end date", "", "", "2024-01-31", 0, "beam_type_normal", {b3}},
      {"only the start, with its time", "", "2024-01-01 10:00:00", "", 0, "beam_type_normal", {b2}},
      {"an invalid start date", "", "2024-13-01", "2024-01-31", 0, "beam_type_normal", {b1, b2, b6, b3, b4}},
      {"a text that is no date", "", "yesterday", "", 0, "beam_type_normal", {b1, b2, b6, b3, b4}},
      {"energy 150", "", "", "", 150, "beam_type_normal", {b1, b3, b4}},
      {"the Run Preset type", "", "", "", 0, "beam_type_run_preset", {b5}},
      {"the Master type", "", "", "", 0, "beam_type_master", {}},
      {"a name", "morning", "", "", 0, "beam_type_normal", {b1}},
      {"a name with quotes", "x' OR '1'='1", "", "", 0, "beam_type_normal", {b6}},
      {"name, dates and energy", "end", "2024-01-01", "2024-01-31", 150, "beam_type_normal", {b3}},
  };
  for (const auto& c : cases) {
    // Any value other than -1 would do here; it makes the check for -1 below prove that the search
    // itself resets the choice.
    overview().selected_row_index.value.set(3);
    overview().search_name.value.set(c.name);
    overview().search_start_date.value.set(c.start);
    overview().search_end_date.value.set(c.end);
    overview().search_energy.value.set(c.energy);
    overview().search_beam_type.value.set(c.type);
    // Called directly instead of pressing the button, because a press on a list that holds rows
    // goes on to choose row 0 and would hide the reset to -1.
    overview().search();
    EXPECT_EQ(listed(), c.expected) << c.what;
    EXPECT_EQ(overview().beam_name.value.get().size(), c.expected.size()) << c.what;
    EXPECT_EQ(overview().rows.value.get(), c.expected.size()) << c.what;
    EXPECT_EQ(rowIndex(), -1) << c.what;
  }
  // The other detector's beam.
  overview().search_name.value.set("");
  // Name, energy and type are put back to their defaults, but the dates of the last case stay set.
  // Beam b7 of 2024-01-02 lies between them, so it is still found.
  overview().search_energy.value.set(0);
  overview().search_beam_type.value.set("beam_type_normal");
  // No search() follows: the change of detector has to refresh the list alone. The name "morning"
  // exists under both detectors, so the time b7 tells the two beams apart.
  overview().selected_detector_mode.value.set("Beta#B1");
  EXPECT_EQ(listed(), Times{b7});
  EXPECT_EQ(overview().beam_name.value.get(), std::vector<std::string>{"morning"});
  EXPECT_EQ(overview().nominal_energy.value.get(), std::vector<double>{150.0});
}

TEST_F(GqlDatabase, ASearchMatching150BeamsKeepsThe99Latest) {
  {
    SqliteWrapper db(GQL::kDatabasePath);
    std::vector<SqliteWrapper::Values> rows;
    for (int i = 0; i < 150; ++i) {
      char time[40];
      // The beams lie one second apart, with minutes and seconds padded to two digits so that the
      // order of the texts is the order of the times. Beam 149 gets 149 / 60 = 2 minutes and 149 %
      // 60 = 29 seconds, thus 10:02:29.
      std::snprintf(time, sizeof time, "2024-03-01 10:%02d:%02d.000000", i / 60, i % 60);
      rows.push_back({std::string(time), "beam " + std::to_string(i), kDbDetector, static_cast<double>(i)});
    }
    // One statement is run for all 150 rows inside a single transaction, which spares a separate
    // commit for each row.
    ASSERT_TRUE(db.transaction({SqliteWrapper::bulk(
        "INSERT INTO gql_main (collect_time, name, detector, beam_type, nominal_energy) VALUES (?, ?, ?, 'Normal', ?);",
        rows)}));
  }
  start();
  const std::vector<std::string> names = overview().beam_name.value.get();
  // Of the beams 0 to 149 the oldest 150 - 99 = 51 are left out, so the list begins with beam 51.
  // A limit applied to the oldest beams would begin with beam 0 instead.
  ASSERT_EQ(names.size(), 99u);
  EXPECT_EQ(overview().rows.value.get(), 99u);
  // Stored oldest first, shown reversed: the newest at the top.
  EXPECT_EQ(names.front(), "beam 51");
  EXPECT_EQ(names.back(), "beam 149");
  EXPECT_EQ(listed().back(), "2024-03-01 10:02:29.000000");
  EXPECT_EQ(overview().nominal_energy.value.get().front(), 51.0);
}

TEST_F(GqlDatabase, AnEmptyOrUnreadableDatabaseGivesAnEmptyOverview) {
  start();
  press(overview().search_button);
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(overview().rows.value.get(), 0u);
  EXPECT_EQ(rowIndex(), -1);

  // One beam is stored and found first; otherwise the empty list after the unreadable file would
  // prove nothing, as it was empty before.
  store({.time = "2024-01-01 08:30:00.000000", .name = "one"});
  overview().search();
  ASSERT_EQ(listed().size(), 1u);
  // An upload that is not a database: one logged error, an empty list.
  ASSERT_TRUE(filesystem::write_file(device.path(GQL::kDatabasePath), std::string(4096, 'x')));
  // The press comes after the file has been replaced and stands for the end of an upload. The
  // overview then reads the new file, and the row listed before must not remain.
  press(overview().upload_database);
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(rowIndex(), -1);
}

TEST_F(GqlDatabase, SearchChoosesTheTopRowOnlyWhenTheListHeldRowsAtThePress) {
  store({.time = "2024-01-01 08:30:00.000000", .name = "first"});
  store({.time = "2024-01-02 08:30:00.000000", .name = "second"});
  start();
  ASSERT_EQ(listed().size(), 2u);
  press(overview().search_button);
  // Row 0 is the newest beam, so the later of the two is chosen, and the choice also loads it into
  // the detail view.
  EXPECT_EQ(rowIndex(), 0);
  EXPECT_EQ(shown().beam_name.value.get(), "second");

  // A search that empties the list: no row to choose.
  overview().search_name.value.set("nobody");
  press(overview().search_button);
  EXPECT_TRUE(listed().empty());
  // The index still becomes 0, since the decision rests on the two rows held before the search and
  // not on its empty result.
  EXPECT_EQ(rowIndex(), 0);
  // The list was empty at this press: -1.
  overview().search_name.value.set("first");
  press(overview().search_button);
  EXPECT_EQ(listed().size(), 1u);
  EXPECT_EQ(rowIndex(), -1);

  // Clear Search empties the fields first, then searches.
  overview().search_start_date.value.set("2030-01-01");
  overview().search_end_date.value.set("2030-01-02");
  overview().search_energy.value.set(99);
  overview().search_beam_type.value.set("beam_type_master");
  press(overview().search_clear_button);
  EXPECT_EQ(overview().search_name.value.get(), "");
  EXPECT_EQ(overview().search_start_date.value.get(), "");
  EXPECT_EQ(overview().search_end_date.value.get(), "");
  EXPECT_EQ(overview().search_energy.value.get(), 0.0);
  EXPECT_EQ(overview().search_beam_type.value.get(), "beam_type_normal");
  EXPECT_EQ(listed().size(), 2u);
  // The list held one row, "first", when Clear Search was pressed, so the rule for the top row
  // applies here too.
  EXPECT_EQ(rowIndex(), 0);
}

// The checks look at the form and the range of each part, not at the calendar: 2024-02-30 passes
// while month 13 and hour 25 fail. Text after a complete date or time does not matter, as the
// trailing word and the fraction of a second show.
TEST_F(GqlDatabase, DatesAndTimesAreCheckedByTheirPatterns) {
  const struct {
    const char* text;
    bool date, time;
  } cases[] = {{"2024-01-31", true, false},  {"2024-02-30", true, false},  {"2024-13-01", false, false},
               {"08:00:00", false, true},    {"25:00:00", false, false},
               {"08-00-00", false, false},   {"2024-01-31 trailing", true, false}, {"", false, false},
               {"23:59:59.5", false, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_date(c.text), c.date) << c.text;
    EXPECT_EQ(is_valid_time(c.text), c.time) << c.text;
  }
}

// ------------------------------------------------------------------ detail view

TEST_F(GqlDatabase, LoadingABeamShowsItsSumRowItsValuesAndItsDetector) {
  const std::string time = "2024-01-01 08:30:00.000000";
  // delta_d80 = |7.0 - 7.25| equals its tolerance 0.25.
  storeWithChannels({.time = time, .name = "shown"});
  snapshot(time);
  start();
  // The sample rows start at 10 and 20 and only the sum row at 100, so the values below tell which
  // of the three rows was read.
  detail().loadBeam(time, "shown");
  EXPECT_EQ(detail().rows.value.get(), 128u);
  const std::vector<double> values = detail().channels_data.value.get();
  ASSERT_EQ(values.size(), 128u);
  EXPECT_EQ(values[0], 100.0);
  // 127 / 10.0 and the literal 12.7 give the same double, so an exact comparison is possible.
  EXPECT_EQ(values[127], 100.0 + 12.7);
  EXPECT_EQ(shown().channels[127].value.get(), 100.0 + 12.7);

  const GQLDataSet& d = shown();
  EXPECT_EQ(d.collect_time.value.get(), time);
  EXPECT_EQ(d.beam_name.value.get(), "shown");
  EXPECT_EQ(d.detector.value.get(), kDbDetector);
  EXPECT_EQ(d.sample_count.value.get(), 3);
  EXPECT_EQ(d.result_state.value.get(), "Pass");
  EXPECT_EQ(d.result_state.color.get(), "green");
  EXPECT_EQ(d.mean_energy.value.get(), 150.25);
  EXPECT_EQ(d.delta_energy.value.get(), 0.25);
  EXPECT_EQ(d.delta_d80.value.get(), 0.25);
  EXPECT_EQ(d.delta_d80.color.get(), "green");
  // The order is centroid, sigma, amplitude and theoretical sigma, with the fixed numbers from
  // store().
  EXPECT_EQ(d.gaussian_fit_vector.value.get(), (std::vector<double>{61.0, 5.0, 2.0, 1.1}));
  EXPECT_EQ(d.collected_detector.nickname.value.get(), "Alpha");
  EXPECT_EQ(d.collected_detector.variant.value.get(), "High");
  EXPECT_EQ(d.collected_detector.accessory.value.get(), "1");
  EXPECT_EQ(d.collected_detector.calibrations[127].value.get(), 187.0);

  // Above its tolerance: red.
  ASSERT_TRUE(SqliteWrapper(GQL::kDatabasePath).exec("UPDATE gql_main SET d80 = 7.75 WHERE collect_time = ?;", {time}));
  // The view keeps what it has read, so the beam must be loaded again. The delta is now |7.75 -
  // 7.25| = 0.5, above the tolerance of 0.25.
  detail().loadBeam(time, "shown");
  EXPECT_EQ(shown().delta_d80.color.get(), "red");
}

TEST_F(GqlDatabase, TheResultAndBeamTypeTextsChooseColourAndSelection) {
  // Only "Pass" and "Fail" have colours of their own; every other result here, the empty one
  // included, is gray. Likewise only "Master" selects another option than normal: "Run Preset" and
  // an unknown text both fall back to it.
  const struct {
    const char* result;
    const char* colour;
    const char* type;
    const char* option;
  } cases[] = {{"Fail", "red", "Master", "beam_type_master"},
               {"n/a", "gray", "Normal", "beam_type_normal"},
               {"", "gray", "Run Preset", "beam_type_normal"},
               {"Pass", "green", "odd", "beam_type_normal"}};
  // Counts the day in each beam's time. It is reset before the second loop, so both loops walk the
  // cases in step and each case loads the beam it stored.
  int n = 0;
  for (const auto& c : cases)
    store({.time = "2024-01-0" + std::to_string(++n) + " 00:00:00.000000", .name = c.type, .type = c.type,
           .result = c.result});
  start();
  n = 0;
  for (const auto& c : cases) {
    // The Master beam first: a cleared selection must follow each load.
    detail().loadBeam("2024-01-0" + std::to_string(++n) + " 00:00:00.000000", c.type);
    EXPECT_EQ(shown().result_state.color.get(), c.colour) << c.result;
    EXPECT_EQ(shown().beam_type.value.get(), c.option) << c.type;
    // No channel rows: the cleared table stays.
    EXPECT_EQ(detail().rows.value.get(), 0u);
  }
}

// Two beams share a name and differ in time, with sums that start at 100 and 500. A lookup by name
// alone could return the later beam's channels.
TEST_F(GqlDatabase, TheChannelsAreThoseOfTheBeamShownNotOfAnotherOfItsName) {
  storeWithChannels({.time = "2024-01-01 08:30:00.000000", .name = "twin"});
  store({.time = "2024-01-02 08:30:00.000000", .name = "twin"});
  channels("twin", "2024-01-02 08:30:00.000000", "SUM", 500.0);
  start();
  detail().loadBeam("2024-01-01 08:30:00.000000", "twin");
  EXPECT_EQ(detail().channels_data.value.get()[0], 100.0);
}

TEST_F(GqlDatabase, TheCompareLineHoldsTheTruncatedChannelsOfTheNewestRow) {
  const std::string time = "2024-01-01 08:30:00.000000";
  store({.time = time, .name = "line"});
  // The negative height makes the channels cross zero, which separates truncation from other
  // roundings: -3.75 becomes -3, where rounding down or to the nearest gives -4, and 8.95 becomes
  // 8, where the nearest is 9.
  channels("line", time, "1.000", -3.75);
  start();
  detail().loadCompareLine("line");
  std::vector<int> line = detail().compare_line_db_data.value.get();
  ASSERT_EQ(line.size(), 128u);
  EXPECT_EQ(line[0], -3);   // -3.75
  EXPECT_EQ(line[37], 0);   // -0.05
  EXPECT_EQ(line[127], 8);  // 8.95
  channels("line", time, "SUM", 100.0);
  detail().loadCompareLine("line");
  line = detail().compare_line_db_data.value.get();
  // The row just stored replaces the sample row as the source of the line; its last channel,
  // 112.7, is cut to 112.
  EXPECT_EQ(line[0], 100);
  EXPECT_EQ(line[127], 112);
  // A name without rows keeps the line.
  detail().loadCompareLine("nobody");
  EXPECT_EQ(detail().compare_line_db_data.value.get().size(), 128u);
}

// ------------------------------------------------------------------ compare

TEST_F(GqlDatabase, CompareModeAndTheDatasetSwitch) {
  start();
  DatabaseOverview& o = overview();
  // The dataset switch has a meaning only in compare mode, so it stays locked until that mode is
  // on.
  EXPECT_TRUE(o.switch_selection.readonly.get());
  press(o.btn_compare);
  EXPECT_TRUE(o.compare_mode.load());
  EXPECT_EQ(o.btn_compare.color.get(), "green");
  EXPECT_FALSE(o.switch_selection.readonly.get());
  press(o.switch_selection);
  EXPECT_TRUE(o.dataset_switch.load());
  EXPECT_EQ(o.switch_selection.color.get(), "green");
  // press() sends true each time, so the second press shows that the switch flips its own state
  // and does not copy the button's value.
  press(o.switch_selection);
  EXPECT_FALSE(o.dataset_switch.load());
  EXPECT_EQ(o.switch_selection.color.get(), "blue");
  // The switch is turned on once more before compare mode is left, to show that leaving resets and
  // locks it; otherwise the next compare would start with the switch on.
  press(o.switch_selection);
  press(o.btn_compare);
  EXPECT_FALSE(o.compare_mode.load());
  EXPECT_FALSE(o.dataset_switch.load());
  EXPECT_EQ(o.btn_compare.color.get(), "none");
  EXPECT_EQ(o.switch_selection.color.get(), "blue");
  EXPECT_TRUE(o.switch_selection.readonly.get());
}

TEST_F(GqlDatabase, InCompareModeAChosenRowOnlyDrawsTheCompareLine) {
  storeWithChannels({.time = "2024-01-01 08:30:00.000000", .name = "shown"});
  store({.time = "2024-01-02 08:30:00.000000", .name = "other"});
  channels("other", "2024-01-02 08:30:00.000000", "SUM", 50.0);
  start();
  // Row 1 is the older beam, "shown", and row 0 the newer one, "other". It is chosen in normal
  // mode, so the detail view and the results workspace both hold it before comparing starts.
  overview().selected_row_index.value.set(1);
  ASSERT_EQ(shown().beam_name.value.get(), "shown");
  const std::string results_shown = product->results.selected_dataset.collect_time.value.get();

  press(overview().btn_compare);
  // Both the mode and the switch must be on before a chosen row goes to the compare line; the end
  // of this test covers the mode without the switch.
  press(overview().switch_selection);
  overview().selected_row_index.value.set(0);
  EXPECT_EQ(detail().compare_line_db_data.value.get().at(0), 50);
  EXPECT_EQ(shown().beam_name.value.get(), "shown");
  EXPECT_EQ(detail().channels_data.value.get().at(0), 100.0);
  EXPECT_EQ(product->results.selected_dataset.collect_time.value.get(), results_shown);

  // Compare off: the line goes.
  press(overview().btn_compare);
  EXPECT_TRUE(detail().compare_line_db_data.value.get().empty());
  // Compare on with the switch off: a row is shown as usual.
  press(overview().btn_compare);
  // The index still stands at 0 from the comparison, so it goes through -1 first to make the next
  // choice a real change.
  overview().selected_row_index.value.set(-1);
  overview().selected_row_index.value.set(0);
  EXPECT_EQ(shown().beam_name.value.get(), "other");
  EXPECT_TRUE(detail().compare_line_db_data.value.get().empty());
}

// ------------------------------------------------------------------ row choice

TEST_F(GqlDatabase, TheRowIndexCountsFromTheNewestBeam) {
  // The list holds the oldest beam first while the index counts from the newest, so index i means
  // position size - 1 - i: with five beams, index 0 is beam 4 and index 4 is beam 0.
  for (int i = 0; i < 5; ++i)
    store({.time = "2024-01-0" + std::to_string(i + 1) + " 00:00:00.000000", .name = "beam " + std::to_string(i)});
  start();
  ASSERT_EQ(listed().size(), 5u);
  overview().selected_row_index.value.set(0);
  EXPECT_EQ(shown().beam_name.value.get(), "beam 4");
  // The results workspace was asked for the same beam.
  EXPECT_EQ(product->results.selected_dataset.collect_time.value.get(), "2024-01-05 00:00:00.000000");
  overview().selected_row_index.value.set(4);
  EXPECT_EQ(shown().beam_name.value.get(), "beam 0");
  // One past the end, no choice, and far outside: each leaves both views on the beam chosen
  // before.
  for (int index : {5, -1, 1000}) {
    overview().selected_row_index.value.set(index);
    EXPECT_EQ(shown().beam_name.value.get(), "beam 0") << index;
    EXPECT_EQ(product->results.selected_dataset.collect_time.value.get(), "2024-01-01 00:00:00.000000") << index;
  }
}

TEST_F(GqlDatabase, TheTheoreticalSigmaFollowsTheVariantAndTheMeanEnergy) {
  EXPECT_NEAR(GQLDatabase::theoreticalSigma(150.0, 1), 1.227708395, 1e-9);
  // Variant 0 follows a quadratic in the energy: 1.42 - 2.475 + 2.3625 = 1.3075 at 150. Variant 1
  // gives another value for the same energy, and an energy of zero or below gives 0.
  EXPECT_NEAR(GQLDatabase::theoreticalSigma(150.0, 0), std::fabs(1.42 - 0.0165 * 150 + 1.05e-4 * 150 * 150), 1e-12);
  EXPECT_EQ(GQLDatabase::theoreticalSigma(0.0, 1), 0.0);
  EXPECT_EQ(GQLDatabase::theoreticalSigma(-5.0, 1), 0.0);

  // A chosen row sets it on the results workspace's beam, by the detector
  // records' variant.
  store({.time = "2024-01-01 00:00:00.000000", .name = "one"});
  start();
  // The stored sigma of 9.0 is deliberately far off, so the check below passes only when the value
  // is calculated from the mean energy. The mean is set to 150 to match the direct call above.
  ASSERT_TRUE(
      SqliteWrapper(GQL::kDatabasePath).exec("UPDATE gql_main SET mean_energy = 150.0, theoretical_sigma = 9.0;"));
  GQLDetector& records = product->detector_data;
  records.variant.value.set(records.variant_high.getName());
  overview().selected_row_index.value.set(0);
  EXPECT_NEAR(product->results.selected_dataset.theoretical_sigma.value.get(), 1.227708395, 1e-9);
}

// ------------------------------------------------------------------ edit, update, delete

TEST_F(GqlDatabase, EditThenUpdateRenamesTheBeamAndRefreshesTheLists) {
  const std::string time = "2024-01-01 08:30:00.000000";
  storeWithChannels({.time = time, .name = "old"});
  start();
  overview().selected_row_index.value.set(0);
  ASSERT_EQ(shown().beam_name.value.get(), "old");
  // Counting starts after the row has been chosen, so only what the edit and the update emit is
  // counted.
  const int edits = count(workspace(), GQLDatabase::EVENT_DATABASE_EDITED);

  press(workspace().edit_button);
  GQLDataSet& d = shown();
  for (const IOBase* io : std::initializer_list<const IOBase*>{&d.beam_name, &d.nominal_energy, &d.beam_type,
                                                               &workspace().update_button})
    EXPECT_FALSE(io->readonly.get()) << io->getName();
  EXPECT_TRUE(workspace().edit_button.readonly.get());
  d.beam_name.value.set("new 'name'");
  d.nominal_energy.value.set(151.5);
  // The change of type also moves the beam out of the Normal search, which makes the refresh of
  // the list visible at the end.
  d.setBeamType(GQLDataSet::kBeamTypeMaster);
  press(workspace().update_button);

  for (const IOBase* io : std::initializer_list<const IOBase*>{&d.beam_name, &d.nominal_energy, &d.beam_type,
                                                               &workspace().update_button})
    EXPECT_TRUE(io->readonly.get()) << io->getName();
  EXPECT_FALSE(workspace().edit_button.readonly.get());
  // press() leaves the edit button down, so a value of false here shows that the update released
  // it.
  EXPECT_FALSE(workspace().edit_button.value.get());
  const SqliteWrapper::Rows beam = query("SELECT * FROM gql_main WHERE collect_time = ?;", {time});
  ASSERT_EQ(beam.size(), 1u);
  EXPECT_EQ(SqliteWrapper::cellText(beam[0], "name"), "new 'name'");
  EXPECT_EQ(SqliteWrapper::cellReal(beam[0], "nominal_energy"), 151.5);
  EXPECT_EQ(SqliteWrapper::cellText(beam[0], "beam_type"), "Master");
  EXPECT_NE(SqliteWrapper::cellText(beam[0], "update_time"), time);
  // The name is stored in each data row as well, and the channels are looked up by name, so all
  // three rows must be renamed together with the beam.
  const SqliteWrapper::Rows rows = query("SELECT name FROM gql_main_data WHERE collect_time = ?;", {time});
  ASSERT_EQ(rows.size(), 3u);
  for (const SqliteWrapper::Row& row : rows) EXPECT_EQ(SqliteWrapper::cellText(row, "name"), "new 'name'");
  EXPECT_EQ(fired(edits), 1);
  // Searched again: a Master beam is no longer in the Normal list.
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(rowIndex(), -1);
}

TEST_F(GqlDatabase, AnImportNoticeDropsTheRowChoiceAndRefreshesTheBeamPlotList) {
  start();
  // Stored after start(), so the list does not know this beam until search() is called.
  store({.time = "2024-01-01 08:30:00.000000", .name = "imported"});
  overview().search();
  overview().selected_row_index.value.set(0);
  BeamPlotDetailed& plot = product->beam_plot.beam_plot_detailed;
  plot.selected_detector_mode.value.set(kDbDetector);
  ASSERT_EQ(plot.rows.value.get(), 1u);
  store({.time = "2024-01-02 08:30:00.000000", .name = "imported too"});
  // The notice is emitted by hand, without a file. It must clear the chosen row and make the beam
  // plot read the database again, since no search is called on that list.
  overview().emit(GQLDatabase::EVENT_DATABASE_EDITED);
  EXPECT_EQ(rowIndex(), -1);
  EXPECT_EQ(plot.rows.value.get(), 2u);
}

TEST_F(GqlDatabase, DeleteRemovesTheShownBeamOnlyAndEmptiesTheViews) {
  const std::string time = "2024-01-01 08:30:00.000000", twin = "2024-01-02 08:30:00.000000";
  storeWithChannels({.time = time, .name = "same"});
  // The twin has the same name and another time, so a deletion by name alone would take its rows
  // too.
  storeWithChannels({.time = twin, .name = "same"});
  start();
  BeamPlotDetailed& plot = product->beam_plot.beam_plot_detailed;
  plot.selected_detector_mode.value.set(kDbDetector);
  ASSERT_EQ(plot.rows.value.get(), 2u);
  const int deletions = count(workspace(), GQLDatabase::EVENT_DATABASE_DELETED);

  // Nothing shown: nothing happens.
  press(workspace().delete_button);
  EXPECT_EQ(fired(deletions), 0);
  EXPECT_EQ(query("SELECT * FROM gql_main;").size(), 2u);

  // Row 1 is the older beam. Choosing it also fills the results workspace, whose three rows are
  // the two samples and the sum row; without that, the zero expected after the deletion would say
  // little.
  overview().selected_row_index.value.set(1);
  ASSERT_EQ(shown().collect_time.value.get(), time);
  ASSERT_EQ(product->results.result_detailed.rows.value.get(), 3u);
  press(workspace().delete_button);
  EXPECT_EQ(fired(deletions), 1);
  EXPECT_TRUE(query("SELECT * FROM gql_main WHERE collect_time = ?;", {time}).empty());
  EXPECT_TRUE(query("SELECT * FROM gql_main_data WHERE collect_time = ?;", {time}).empty());
  EXPECT_EQ(query("SELECT * FROM gql_main_data WHERE collect_time = ?;", {twin}).size(), 3u);

  EXPECT_EQ(detail().rows.value.get(), 0u);
  EXPECT_TRUE(detail().channels_data.value.get().empty());
  EXPECT_EQ(shown().beam_name.value.get(), "");
  EXPECT_EQ(product->results.result_detailed.rows.value.get(), 0u);
  EXPECT_EQ(product->results.selected_dataset.collect_time.value.get(), "");
  EXPECT_EQ(listed(), std::vector<std::string>{twin});
  EXPECT_EQ(plot.date_time.value.get(), std::vector<std::string>{twin});
}

TEST_F(GqlDatabase, StartingMakesTheFoldersAndLabelsTheButtons) {
  start();
  EXPECT_TRUE(filesystem::is_directory(device.path(GQLDatabase::kExportFolder)));
  EXPECT_TRUE(filesystem::is_directory(device.path(DatabaseOverview::kUploadFolder)));
  EXPECT_EQ(workspace().update_button.getLabel(), "Upadte");
  EXPECT_EQ(workspace().export_button.value.get(), GQLDatabase::kExportFolder);
  // The upload is aimed at the very file that the product and the helpers open, so an uploaded
  // database takes the place of the current one.
  EXPECT_EQ(overview().upload_database.target.value.get(), GQL::kDatabasePath);
  EXPECT_EQ(overview().upload_database.accept.value.get(), ".db");
  EXPECT_EQ(overview().search_beam_type.getSelectedLabel(), "Normal");
  EXPECT_EQ(overview().columns.value.get(), (std::vector<std::string>{"date_time", "beam_name", "nominal_energy"}));
}

// ------------------------------------------------------------------ pages

TEST_F(GqlDatabase, TheOverviewPageHasItsSectionsAndTheListTable) {
  start();
  HTML page;
  workspace().overview_window.renderWindowHTML(page);
  const std::string text = test::written(page);
  // The angle brackets tie each text to the content between tags, so the same word inside an
  // attribute does not count.
  for (const char* expected : {">Upload<", ">Search<", ">Compare<", ">RESULT DATA<", ">Operation Mode: <"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  const std::vector<const HTML*> tables = test::all(page, "x-vector-table");
  ASSERT_EQ(tables.size(), 1u);
  const HTML& table = *tables[0];
  EXPECT_EQ(test::attr(table, "column-widths"), "[200, 150, 110]");
  EXPECT_EQ(test::attr(table, "column-count"), "3");
  // The table turns the list over for display, as the list itself runs from the oldest beam to the
  // newest; this agrees with a row index that counts from the top.
  EXPECT_EQ(test::attr(table, "reverse"), "true");
  EXPECT_EQ(test::attr(table, "double-click-url"), "/root/config/workspaces/results_workspace.json");
  // Attributes like this one carry the path of a node and not its value, so the page can follow
  // the value while it changes.
  EXPECT_EQ(test::attr(table, "selected-row-index"), overview().selected_row_index.getPath());
  const std::vector<std::string> paths = test::paths_of(page);
  for (const IOBase* io : std::initializer_list<const IOBase*>{
           &overview().upload_database, &overview().upload_data_csv, &overview().search_name,
           &overview().search_start_date, &overview().search_end_date, &overview().search_energy,
           &overview().search_beam_type, &overview().search_button, &overview().search_clear_button,
           &overview().btn_compare, &overview().switch_selection, &product->operation_mode})
    EXPECT_NE(std::find(paths.begin(), paths.end(), io->getPath()), paths.end()) << io->getName();
}

TEST_F(GqlDatabase, TheHistogramPageHasTheFigureTheFourFieldsetsAndTheButtons) {
  start();
  HTML page;
  workspace().histogram_window.renderWindowHTML(page);
  const std::vector<const HTML*> figures = test::all(page, "figure");
  ASSERT_EQ(figures.size(), 1u);
  const HTML& figure = *figures[0];
  const GQLDataSet& d = shown();
  // Fixed options are compared as plain text, the others with the path of the node that supplies
  // the data.
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"visualization-mode", "gql_bars"},
      {"line-mode", "true"},
      {"visualizations-normalization-mode", "false"},
      {"compare-line-data-path", detail().compare_line_db_data.getPath()},
      {"highlight-bars", detail().highlight_bars.getPath()},
      {"calibration-array-path", d.collected_detector.calibration_array.getPath()},
      {"gaussian-fit-vector-path", d.gaussian_fit_vector.getPath()},
      {"compare-line-color-path", product->color_picker_compare.getPath()},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(test::attr(figure, name), value) << name;
  const std::vector<const HTML*> sources = test::all(figure, "x-data-source");
  ASSERT_EQ(sources.size(), 128u);
  // The last source must be channel 127; together with the count of 128 this catches channels that
  // are missing or out of order at the end.
  EXPECT_EQ(test::attr(*sources[127], "path"), d.channels[127].getPath());

  const std::string text = test::written(page);
  for (const char* legend : {">Beam Infomation 1<", ">Beam Infomation 2<", ">Beam Analyzed Data 1<",
                             ">Beam Analyzed Data 2<", ">Detailed<"})
    EXPECT_NE(text.find(legend), std::string::npos) << legend;
  const std::vector<const HTML*> summaries = test::all(page, "summary");
  ASSERT_EQ(summaries.size(), 1u);
  // Only the buttons inside the summary are counted, in the order edit, update, delete. The export
  // control is not among these three elements, so it is looked for below by its path in the
  // written text.
  const std::vector<const HTML*> buttons = test::all(*summaries[0], "x-button");
  ASSERT_EQ(buttons.size(), 3u);
  const GQLDatabase& w = workspace();
  EXPECT_EQ(test::attr(*buttons[0], "path"), w.edit_button.getPath());
  EXPECT_EQ(test::attr(*buttons[1], "path"), w.update_button.getPath());
  EXPECT_EQ(test::attr(*buttons[2], "path"), w.delete_button.getPath());
  for (const HTML* button : buttons) EXPECT_EQ(test::attr(*button, "iconic"), "true");
  EXPECT_NE(test::written(*summaries[0]).find(w.export_button.getPath()), std::string::npos);
  const std::vector<std::string> paths = test::paths_of(page);
  for (const IOBase* io : std::initializer_list<const IOBase*>{&d.collect_time, &d.beam_name, &d.update_time,
                                                               &d.beam_type, &d.result_state, &d.detector,
                                                               &d.nominal_energy, &d.sample_count, &d.centroid,
                                                               &d.sigma, &d.amplitude, &d.mean_energy, &d.d80,
                                                               &d.energy_spread, &d.total_charge})
    EXPECT_NE(std::find(paths.begin(), paths.end(), io->getPath()), paths.end()) << io->getName();
}

}  // namespace
