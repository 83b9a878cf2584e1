// The results workspace of the beam-range product: the load of a stored
// beam, its verdict colours, promote, edit and update, the delete of a beam
// and of single samples with the new sum row and analysis, the sample table,
// and the two windows' pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "GqlBoard.h"
#include "formats/HTML.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_schema.h"
#include "std/filesystem.h"
#include "support/HtmlElements.h"

namespace {

// The collect time is the key of a beam: gql_main and gql_main_data both carry it, and loads and
// deletions go by it rather than by the name. A stored beam gets it as its update time too, so a
// test can tell that a beam was written when update_time no longer equals kTime.
constexpr const char* kTime = "2031-05-06 07:08:09.000010";
constexpr const char* kName = "2031-05-06_#1";

// The defaults describe a beam that passes: a mean of 150.5 lies 0.5 from the nominal 150.0,
// exactly its tolerance. Tests override single fields with designated initialisers, which must
// follow the declaration order, so moving a field here can stop those calls from compiling.
struct StoredResult {
  std::string time = kTime;
  std::string name = kName;
  std::string result = "Pass";
  std::string type = "Normal";
  std::string detector = "";
  // The sum row is counted as well, so a beam of three samples stores 4.
  int sample_count = 4;
  double nominal = 150.0;
  double mean = 150.5;
  double expected = 150.0;
  double tolerance_energy = 0.5;
};

// A Gaussian bump of height h centred on channel index c (0-based).
std::vector<double> bump(double c, double h) {
  std::vector<double> values(128);
  // At its centre the bump has exactly the height h, and five channels away h * exp(-0.5):
  // bump(60, 30) gives 30 at index 60 and about 18.2 at index 65. Fits count channels from 1 and
  // so find this centre at 61.
  for (unsigned k = 0; k < 128; ++k) values[k] = h * std::exp(-0.5 * std::pow((k - c) / 5.0, 2.0));
  return values;
}

// Rows go into the database first, then make() starts the product on them, then a test loads a
// beam by its collect time. The accessors below go through product and must not be used before
// make(). Checks read either the shown data set or, through a fresh connection, what was really
// stored.
struct GqlResults : test::GqlBoard {
  void SetUp() override {
    test::GqlBoard::SetUp();
    SqliteWrapper db(GQL::kDatabasePath);
    // The tables are made here because the tests insert beams before the product is started.
    ASSERT_TRUE(gql_schema::create_beam_tables(db));
  }

  // With the fixed numbers the other three deviations pass as well: spread 1.5 against 1.25 (0.25
  // of 0.5 allowed), D80 7.0 against 7.25 (0.25, just the tolerance) and peak percentage 40
  // against 41 (1 of 2). A test therefore changes the verdict through the energy alone.
  static void store(const StoredResult& r) {
    SqliteWrapper db(GQL::kDatabasePath);
    // Eleven marks take the eleven values in order. The time is bound twice, for collect_time and
    // update_time; the expected energy and its tolerance come last, after the fixed numbers
    // between them.
    ASSERT_TRUE(db.exec(
        "INSERT INTO gql_main (collect_time, update_time, name, beam_type, result, detector, sample_count, "
        "nominal_energy, mean_energy, energy_spread, d80, peak_percentage, total_charge, centroid, sigma, amplitude, "
        "theoretical_sigma, expected_energy, expected_spread, expected_d80, expected_peak_percentage, "
        "user_tolerances_energy, user_tolerances_spread, user_tolerances_d80, user_tolerances_peak_percentage) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1.5, 7.0, 40.0, 3.5, 61.0, 5.0, 2.0, 1.1, ?, 1.25, 7.25, 41.0, ?, 0.5, "
        "0.25, 2.0);",
        {r.time, r.time, r.name, r.type, r.result, r.detector, r.sample_count, r.nominal, r.mean, r.expected,
         r.tolerance_energy}));
  }
  // The values need at least 128 entries, since they are indexed without a check. The timestamp is
  // text: seconds such as "2.000" for a sample, or "SUM" for the sum row.
  static void sample(const std::string& name, const std::string& time, const std::string& timestamp,
                     const std::vector<double>& values) {
    std::string sql = "INSERT INTO gql_main_data (name, collect_time, timestamp";
    std::string marks = "?, ?, ?";
    SqliteWrapper::Values row{name, time, timestamp};
    // Column names, marks and bound values grow together, ending at 3 + 128 = 131 of each. A
    // column added to one of the three must be added to the others at the same position.
    for (unsigned i = 0; i < 128; ++i) {
      sql += ", " + gql_schema::data_column(i);
      marks += ", ?";
      row.emplace_back(values[i]);
    }
    SqliteWrapper db(GQL::kDatabasePath);
    ASSERT_TRUE(db.exec(sql + ") VALUES (" + marks + ");", row));
  }
  // The detector as it was when the beam was taken, tied to the beam by the same time. The
  // calibration rises by 1 MeV a channel from 60, so the last channel holds 187.
  static void snapshot(const std::string& time, const std::string& variant, const std::string& accessories) {
    std::string sql = "INSERT INTO gql_beam_detector (collected_time, nickname, serial_number, variant, "
                      "filter_thickness, filter_sigma, accessories, suppressed_channels";
    std::string marks = "?, 'Alpha', 'A1', ?, 0.5, 0.25, ?, '3, 7'";
    SqliteWrapper::Values row{time, variant, accessories};
    for (unsigned i = 0; i < 128; ++i) {
      sql += ", " + gql_schema::calibration_column(i);
      marks += ", ?";
      row.emplace_back(60.0 + i);
    }
    SqliteWrapper db(GQL::kDatabasePath);
    ASSERT_TRUE(db.exec(sql + ") VALUES (" + marks + ");", row));
  }
  // Three samples stored out of time order, and their sum row.
  static void storeWithSamples(const StoredResult& r = {}) {
    // Text order would not repair this sequence: "10.000" sorts before "2.000" because '1' comes
    // before '2'. A load that sorted the timestamps as strings would therefore be caught.
    store(r);
    sample(r.name, r.time, "10.000", bump(60, 30));
    sample(r.name, r.time, "1.000", bump(60, 10));
    sample(r.name, r.time, "2.000", bump(60, 20));
    // The peak of the sum row is 10 + 20 + 30 = 60, which differs from every single sample and so
    // shows which row is on display.
    sample(r.name, r.time, "SUM", bump(60, 60));
  }
  static SqliteWrapper::Rows query(const std::string& sql, const SqliteWrapper::Values& values = {}) {
    SqliteWrapper db(GQL::kDatabasePath);
    return db.query(sql, values);
  }
  // An empty result means that neither samples nor a sum row are left for that time.
  static std::vector<std::string> storedTimestamps(const std::string& time = kTime) {
    std::vector<std::string> out;
    for (const SqliteWrapper::Row& row :
         query("SELECT timestamp FROM gql_main_data WHERE collect_time = ? ORDER BY timestamp;", {time}))
      out.push_back(SqliteWrapper::cellText(row, "timestamp"));
    return out;
  }
  // Gives an empty row when no beam has this time, so a test that expects a deletion queries the
  // table itself instead.
  static SqliteWrapper::Row storedBeam(const std::string& time = kTime) {
    const SqliteWrapper::Rows rows = query("SELECT * FROM gql_main WHERE collect_time = ?;", {time});
    return rows.empty() ? SqliteWrapper::Row{} : rows.back();
  }

  GQLResults& results() { return product->results; }
  GQLDataSet& shown() { return product->results.selected_dataset; }
  ResultDetailed& table() { return product->results.result_detailed; }
  std::vector<std::string> times() { return table().timestamp.value.get(); }
  // Counts the node's event, and runs a check when it fires.
  int count(Events id, std::function<void()> check = {}) {
    // The handler keeps a pointer to the new counter while the caller gets its index, to be read
    // later with fired(). Events emitted before this call are not counted, which is why tests
    // connect after the loads they don't want to count.
    counters_.push_back(0);
    int* counter = &counters_.back();
    results().get(id).connect([counter, check] {
      ++*counter;
      if (check) check();
    });
    return static_cast<int>(counters_.size() - 1);
  }
  int fired(int counter) const { return counters_[static_cast<std::size_t>(counter)]; }
  // Emits the pressed event directly on the button, so the handlers run without a client and
  // without setting the button's value.
  void press(ButtonIO& button) { button.emit(EVENT_IO_PRESSED); }

 private:
  // A deque leaves references to its elements valid when another is appended. In a vector a second
  // count() could move the first counter and leave its handler with a dangling pointer.
  std::deque<int> counters_;
};

// ------------------------------------------------------------------ load

TEST_F(GqlResults, ALoadShowsTheBeamItsSamplesInTimeOrderAndTheSumRowWithItsFit) {
  storeWithSamples({.detector = "Alpha#A1"});
  snapshot(kTime, "High", "1");
  make();
  // The export is asked for once the rows and the row display are done.
  std::vector<std::string> at_export;
  // Starts at a value no sample has, so a handler that never ran cannot pass for one that saw a
  // row.
  double shown_at_export = -1;
  // The check copies the table and the shown channel at the moment the event fires. Looking after
  // the load would not tell whether the event came before or after the rows were complete.
  const int exports = count(EVENT_VALUE_CHANGED, [&] {
    at_export = times();
    shown_at_export = shown().channels[60].value.get();
  });
  results().handleDataClick(kTime);

  EXPECT_EQ(times(), (std::vector<std::string>{"1.000", "2.000", "10.000", "SUM"}));
  EXPECT_EQ(table().rows.value.get(), 4u);
  EXPECT_EQ(table().channel_data[60].value.get(), (std::vector<double>{10.0, 20.0, 30.0, 60.0}));
  // The index counts from 0 while the slider holds the number of rows: with four rows the last
  // index is 3, the sum row.
  EXPECT_EQ(table().selected_row_index.value.get(), 3.0);
  EXPECT_EQ(table().selected_row_index.size_slider.value.get(), 4.0);
  EXPECT_EQ(fired(exports), 1);
  EXPECT_EQ(at_export.size(), 4u);
  EXPECT_EQ(shown_at_export, 60.0);

  const GQLDataSet& d = shown();
  EXPECT_EQ(d.collect_time.value.get(), kTime);
  EXPECT_EQ(d.beam_name.value.get(), kName);
  EXPECT_EQ(d.beamTypeValue(), "Normal");
  EXPECT_EQ(d.result_state.value.get(), "Pass");
  EXPECT_EQ(d.result_state.color.get(), "green");
  EXPECT_EQ(d.sample_count.value.get(), 4);
  EXPECT_EQ(d.mean_energy.value.get(), 150.5);
  EXPECT_EQ(d.expected_d80.value.get(), 7.25);
  EXPECT_EQ(d.user_tolerances_d80.value.get(), 0.25);
  // 150.5 - 150.0 and 7.25 - 7.0 are exact in binary, so the deltas can be compared with EXPECT_EQ
  // and the limit case of a delta equal to its tolerance is really met.
  EXPECT_EQ(d.delta_energy.value.get(), 0.5);
  EXPECT_EQ(d.delta_d80.value.get(), 0.25);
  // Each delta equals its tolerance (energy, D80) or lies below it.
  for (const AnalogIO* delta : {&d.delta_energy, &d.delta_d80, &d.delta_spread, &d.delta_peak_percentage})
    EXPECT_EQ(delta->color.get(), "green") << delta->getName();
  for (std::size_t k = 0; k < 128; ++k) ASSERT_EQ(d.channels[k].value.get(), bump(60, 60)[k]) << k;

  // The fit of the sum row, 1-based: channel 61.
  const std::vector<double> fit = d.gaussian_fit_vector.value.get();
  // The vector holds, in this order, the centre, the sigma and the height of the fitted curve and
  // then the theoretical sigma, the one entry that is not fitted to the row.
  ASSERT_EQ(fit.size(), 4u);
  EXPECT_NEAR(fit[0], 61.0, 0.05);
  EXPECT_NEAR(fit[1], 5.0, 0.1);
  EXPECT_NEAR(fit[2], 60.0, 1.0);
  EXPECT_EQ(fit[0], product->gql_gaussian_fit.mean.value.get());
  // The theoretical sigma of the mean energy by the chosen detector's
  // variant.
  GQLDetector& records = product->detector_data;
  ASSERT_EQ(records.variantValue(), 1);
  // The absolute value of a quadratic in the mean energy, a + E * (b + E * c), with the
  // coefficients of the High variant. For E = 150.5 it gives about 1.23.
  EXPECT_NEAR(fit[3], std::fabs(1.30308082181028 + 150.5 * (-0.00500414637587479 + 150.5 * 3.00110902041802e-5)),
              1e-9);
  records.variant.value.set(records.variant_low.getName());
  // Showing the row again builds the fit vector with the variant now chosen. The Low coefficients
  // give about 1.32 for the same energy, far enough from 1.23 to tell the two apart.
  results().showRow(3);
  EXPECT_NEAR(shown().gaussian_fit_vector.value.get()[3], std::fabs(1.42 + 150.5 * (-0.0165 + 150.5 * 1.05e-4)), 1e-9);

  // The detector snapshot.
  EXPECT_EQ(results().selected_detector_btn.getLabel(), "Alpha#A1");
  EXPECT_EQ(results().selected_detector_btn.icon.get(), "trending-up");
  // The detector select of the workspace shows it as its option.
  ASSERT_EQ(results().selected_detector.options().size(), 1u);
  // Compares addresses: the option must be the button object itself, so that a change of its label
  // or icon shows in the select too.
  EXPECT_EQ(results().selected_detector.options()[0], &results().selected_detector_btn);
  EXPECT_EQ(results().selected_detector_btn.getPath(), "/gql/results/selected_detector/selected_detector_btn");
  EXPECT_TRUE(results().accessory.value.get());
  const GQLDataSet::CollectedDetector& detector = d.collected_detector;
  EXPECT_EQ(detector.nickname.value.get(), "Alpha");
  EXPECT_EQ(detector.variant.value.get(), "High");
  EXPECT_EQ(detector.accessory.value.get(), "1");
  EXPECT_EQ(detector.filter_thickness.value.get(), 0.5);
  EXPECT_EQ(detector.calibrations[127].value.get(), 187.0);
  EXPECT_EQ(detector.suppressed_channels.value.get(), "3, 7");

  // Another row of the slider shows that row.
  table().selected_row_index.value.set(0);
  EXPECT_EQ(d.channels[60].value.get(), 10.0);
}

// The last case covers the fallbacks: a result that is none of the known words is gray, and an
// empty variant gets the same icon as Low.
TEST_F(GqlResults, TheResultAndDetectorVariantChooseTheirColourAndIcon) {
  const struct {
    const char* result;
    const char* colour;
    const char* variant;
    const char* icon;
  } cases[] = {{"Pass", "green", "High", "trending-up"},
               {"Fail", "red", "Low", "trending-down"},
               {"n/a", "gray", "High", "trending-up"},
               {"odd", "gray", "", "trending-down"}};
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs a time of its own, as the time selects both the beam and its detector
    // snapshot. The counter fills one digit of the seconds, so the format stays valid for at most
    // ten cases.
    const std::string time = "2031-01-01 00:00:0" + std::to_string(n++) + ".000000";
    // No sample rows are stored for these beams, so the verdict colour and the detector icon have
    // to come from the beam and its snapshot alone.
    store({.time = time, .name = "beam " + time, .result = c.result, .sample_count = 0});
    snapshot(time, c.variant, "0");
  }
  make();
  // The counter restarts so that the second loop builds the same times in the same order as the
  // first.
  n = 0;
  for (const auto& c : cases) {
    results().handleDataClick("2031-01-01 00:00:0" + std::to_string(n++) + ".000000");
    EXPECT_EQ(shown().result_state.value.get(), c.result);
    EXPECT_EQ(shown().result_state.color.get(), c.colour) << c.result;
    EXPECT_EQ(results().selected_detector_btn.icon.get(), c.icon) << c.variant;
    EXPECT_FALSE(results().accessory.value.get());
  }
}

TEST_F(GqlResults, ADeltaAboveItsToleranceIsRed) {
  // 150.75 lies 0.75 from the expected 150.0, above the tolerance of 0.5. The D80 delta stays at
  // its limit of 0.25, which shows that each delta is coloured by its own tolerance.
  store({.mean = 150.75});
  make();
  results().handleDataClick(kTime);
  EXPECT_EQ(shown().delta_energy.value.get(), 0.75);
  EXPECT_EQ(shown().delta_energy.color.get(), "red");
  EXPECT_EQ(shown().delta_d80.color.get(), "green");
}

TEST_F(GqlResults, ACollectTimeThatIsNotStoredEmptiesOnlyTheTable) {
  storeWithSamples();
  make();
  const int exports = count(EVENT_VALUE_CHANGED);
  // A fresh workspace shows no samples: nothing follows the empty load.
  results().handleDataClick("2000-01-01 00:00:00.000000");
  EXPECT_EQ(fired(exports), 0);
  EXPECT_EQ(shown().beam_name.value.get(), "");

  // A real beam is loaded first so that the second unknown time has a data set to leave alone. Its
  // export is the first of the two counted at the end.
  results().handleDataClick(kTime);
  ASSERT_EQ(table().rows.value.get(), 4u);
  ASSERT_EQ(fired(exports), 1);
  const double shown_channel = shown().channels[60].value.get();

  results().handleDataClick("2000-01-01 00:00:00.000000");
  EXPECT_EQ(table().rows.value.get(), 0u);
  EXPECT_TRUE(times().empty());
  EXPECT_TRUE(table().channel_data[0].value.get().empty());
  // The data set keeps the beam; slider, row display and export follow.
  EXPECT_EQ(shown().beam_name.value.get(), kName);
  EXPECT_EQ(shown().sample_count.value.get(), 4);
  // The kept sample count of 4 still puts the slider on index 3, although the table has no such
  // row any more. The row display finds nothing to copy and leaves the channels as they were.
  EXPECT_EQ(table().selected_row_index.value.get(), 3.0);
  EXPECT_EQ(shown().channels[60].value.get(), shown_channel);
  EXPECT_EQ(fired(exports), 2);
}

// ------------------------------------------------------------------ verdict

TEST_F(GqlResults, TheVerdictJudgesEachDeviationAgainstItsTolerance) {
  // No beam is stored or loaded: the verdict takes the measured values as arguments and reads the
  // references and tolerances from the shown data set. The energy is judged against
  // nominal_energy, not expected_energy.
  make();
  GQLDataSet& d = shown();
  d.nominal_energy.value.set(150.0);
  d.expected_spread.value.set(1.0);
  d.expected_d80.value.set(7.0);
  d.expected_peak_percentage.value.set(40.0);
  // Tolerances and deviations are sums of powers of two, so a deviation can equal its tolerance
  // without rounding. With 0.1, say, the cases on the limit would depend on the last bit.
  d.user_tolerances_energy.value.set(0.5);
  d.user_tolerances_spread.value.set(0.25);
  d.user_tolerances_d80.value.set(0.125);
  d.user_tolerances_peak_percentage.value.set(2.0);
  // A comparison with NaN is false, so a test for "greater than the tolerance" would let it pass.
  // The last two cases demand Fail, which holds the verdict to "not within the tolerance". A mean
  // of exactly 0 is different: it counts as no measurement and gives n/a, whatever the other
  // values are.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double mean, spread, d80, peak;
    const char* expected;
  } cases[] = {
      {0.0, 99.0, 99.0, 99.0, "n/a"},
      {150.5, 1.25, 7.125, 42.0, "Pass"},  // every deviation equal to its tolerance
      {149.5, 0.75, 6.875, 38.0, "Pass"},
      {150.0, 1.0, 7.0, 40.0, "Pass"},
      {150.625, 1.0, 7.0, 40.0, "Fail"},
      {150.0, 1.5, 7.0, 40.0, "Fail"},
      {150.0, 1.0, 7.25, 40.0, "Fail"},
      {150.0, 1.0, 7.0, 42.5, "Fail"},
      {150.0, nan, 7.0, 40.0, "Fail"},
      {nan, 1.0, 7.0, 40.0, "Fail"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(results().verdict(c.mean, c.spread, c.d80, c.peak), c.expected)
        << c.mean << " " << c.spread << " " << c.d80 << " " << c.peak;
}

// ------------------------------------------------------------------ promote, edit, update

TEST_F(GqlResults, PromoteMakesTheBeamAMasterOfItsOwnMeanEnergy) {
  storeWithSamples();
  make();
  results().handleDataClick(kTime);
  // Promotion needs no edit mode. It acts on the beam that is loaded, writes it and loads it
  // again, which the checks follow first in the database and then in the shown data set.
  press(results().promote_btn);
  const SqliteWrapper::Row row = storedBeam();
  EXPECT_EQ(SqliteWrapper::cellText(row, "beam_type"), "Master");
  // The nominal energy moves from the stored 150.0 to the beam's own mean of 150.5.
  EXPECT_EQ(SqliteWrapper::cellReal(row, "nominal_energy"), 150.5);
  EXPECT_NE(SqliteWrapper::cellText(row, "update_time"), kTime);
  // Loaded again.
  EXPECT_EQ(shown().beamTypeValue(), "Master");
  EXPECT_EQ(shown().nominal_energy.value.get(), 150.5);
}

TEST_F(GqlResults, AnEditIsStoredInTheBeamAndItsSamplesAndReloaded) {
  storeWithSamples();
  make();
  // The list of beams in another workspace, used to see that an edit reaches beyond the results.
  // It holds the beam while its type is Normal.
  BeamPlotDetailed& list = product->beam_plot.beam_plot_detailed;
  results().handleDataClick(kTime);
  ASSERT_EQ(list.rows.value.get(), 1u);
  // Connected after the first load, so that load's own export request is not counted.
  const int exports = count(EVENT_VALUE_CHANGED);
  const int edits = count(GQLResults::EVENT_RESULT_EDITED);

  press(results().edit_button);
  EXPECT_TRUE(results().editing);
  // Edit opens the three editable fields and the update button together, and the same four must be
  // locked again afterwards. A field made editable later belongs in both lists.
  for (const IOBase* io : std::initializer_list<const IOBase*>{&shown().beam_name, &shown().nominal_energy,
                                                               &shown().beam_type, &results().update_button})
    EXPECT_FALSE(io->readonly.get()) << io->getName();
  // The quotes would end an SQL string literal early if the name were pasted into a statement. The
  // name must arrive unchanged in both tables.
  shown().beam_name.value.set("renamed 'beam'");
  shown().nominal_energy.value.set(151.25);
  shown().setBeamType(GQLDataSet::kBeamTypeMaster);
  press(results().update_button);

  EXPECT_FALSE(results().editing);
  for (const IOBase* io : std::initializer_list<const IOBase*>{&shown().beam_name, &shown().nominal_energy,
                                                               &shown().beam_type, &results().update_button})
    EXPECT_TRUE(io->readonly.get()) << io->getName();
  const SqliteWrapper::Row row = storedBeam();
  EXPECT_EQ(SqliteWrapper::cellText(row, "name"), "renamed 'beam'");
  EXPECT_EQ(SqliteWrapper::cellReal(row, "nominal_energy"), 151.25);
  // The expected energy follows the edited nominal energy; left at 150.0, it would make the
  // reloaded delta disagree with the new verdict.
  EXPECT_EQ(SqliteWrapper::cellReal(row, "expected_energy"), 151.25);
  EXPECT_EQ(SqliteWrapper::cellText(row, "beam_type"), "Master");
  // 150.5 lies 0.75 from the new nominal energy, beyond its 0.5.
  EXPECT_EQ(SqliteWrapper::cellText(row, "result"), "Fail");
  // The samples carry the name as well, so the edit has to reach all four rows of this collect
  // time, the sum row included.
  const SqliteWrapper::Rows samples = query("SELECT name FROM gql_main_data WHERE collect_time = ?;", {kTime});
  ASSERT_EQ(samples.size(), 4u);
  for (const SqliteWrapper::Row& s : samples) EXPECT_EQ(SqliteWrapper::cellText(s, "name"), "renamed 'beam'");

  // Event 8 refreshed the beam list (a Master beam is not listed); the beam
  // was loaded again and its export asked for after the reload.
  EXPECT_EQ(fired(edits), 1);
  EXPECT_EQ(list.rows.value.get(), 0u);
  EXPECT_EQ(shown().expected_energy.value.get(), 151.25);
  EXPECT_EQ(shown().result_state.value.get(), "Fail");
  EXPECT_EQ(table().rows.value.get(), 4u);
  EXPECT_EQ(fired(exports), 2);
}

TEST_F(GqlResults, EditPressedTwiceLocksAgainAndAsksForTheExport) {
  storeWithSamples();
  make();
  results().handleDataClick(kTime);
  const int exports = count(EVENT_VALUE_CHANGED);
  press(results().edit_button);
  // Opening the edit mode asks for no export; closing it with a second press does, even though
  // nothing was changed.
  EXPECT_EQ(fired(exports), 0);
  EXPECT_FALSE(shown().beam_name.readonly.get());
  press(results().edit_button);
  EXPECT_FALSE(results().editing);
  EXPECT_TRUE(shown().beam_name.readonly.get());
  EXPECT_TRUE(shown().nominal_energy.readonly.get());
  EXPECT_TRUE(shown().beam_type.readonly.get());
  EXPECT_TRUE(results().update_button.readonly.get());
  EXPECT_EQ(fired(exports), 1);
  // A store would have replaced update_time, so the unchanged time shows that the second press
  // discards the edit instead of saving it.
  EXPECT_EQ(SqliteWrapper::cellText(storedBeam(), "update_time"), kTime) << "nothing stored";
}

TEST_F(GqlResults, WithoutASelectedBeamTheButtonsChangeNothing) {
  storeWithSamples();
  make();
  const int edits = count(GQLResults::EVENT_RESULT_EDITED);
  const int deletions = count(GQLResults::EVENT_RESULT_DELETED);
  const std::array<double, 128> values{};
  // Puts two rows into the table without a beam behind them. Whether they are gone after a press
  // tells if the button went on to load, which an empty table could not show.
  auto fill_table = [&] {
    table().postMessage("1.000", values);
    table().postMessage("SUM", values);
    ASSERT_EQ(table().rows.value.get(), 2u);
  };
  // Promote and the sample deletion still load (an empty collect time: the
  // table is emptied).
  fill_table();
  press(results().promote_btn);
  EXPECT_EQ(table().rows.value.get(), 0u);
  // The table is filled again because the load after promote has just emptied it.
  fill_table();
  table().selected_row_index.value.set(0);
  press(table().delete_sample_button);
  EXPECT_EQ(table().rows.value.get(), 0u);

  fill_table();
  // Delete, edit and update stop before any load when no beam is selected, so the two rows survive
  // all three presses.
  press(results().delete_button);
  press(results().edit_button);
  EXPECT_FALSE(results().editing);
  EXPECT_TRUE(results().update_button.readonly.get());
  press(results().update_button);
  EXPECT_EQ(table().rows.value.get(), 2u);
  EXPECT_EQ(fired(edits), 0);
  EXPECT_EQ(fired(deletions), 0);
  // The beam in the database was never loaded, so no button may have touched it. An update whose
  // condition was left out would show here.
  EXPECT_EQ(SqliteWrapper::cellText(storedBeam(), "beam_type"), "Normal");
  EXPECT_EQ(SqliteWrapper::cellText(storedBeam(), "update_time"), kTime);
  EXPECT_EQ(storedTimestamps().size(), 4u);
}

// ------------------------------------------------------------------ delete

TEST_F(GqlResults, DeletingABeamRemovesOnlyThatBeamAndEmptiesTheWorkspaces) {
  storeWithSamples();
  // Another beam of the same name (names are edited and imported).
  const std::string other = "2031-05-07 07:08:09.000000";
  // The name stays at its default, so both beams share it and differ by their collect time. A
  // deletion by name would take this beam along. Its count of 2 is one sample and the sum row.
  store({.time = other, .sample_count = 2});
  sample(kName, other, "1.000", bump(30, 5));
  sample(kName, other, "SUM", bump(30, 5));
  make();
  DatabaseDetailed& detail = product->database_workspace.database_detailed;
  // The database workspace is filled by hand; if it started out empty, the checks that the
  // deletion clears it would hold without any clearing.
  detail.channels_data.value.set(std::vector<double>(128, 1.0));
  detail.rows.value.set(128);
  detail.detailed_data.beam_name.value.set("shown there");
  BeamPlotDetailed& list = product->beam_plot.beam_plot_detailed;
  ASSERT_EQ(list.rows.value.get(), 2u);
  results().handleDataClick(kTime);
  const int deletions = count(GQLResults::EVENT_RESULT_DELETED);

  press(results().delete_button);
  EXPECT_TRUE(query("SELECT * FROM gql_main WHERE collect_time = ?;", {kTime}).empty());
  EXPECT_TRUE(storedTimestamps().empty());
  EXPECT_EQ(SqliteWrapper::cellText(storedBeam(other), "name"), kName);
  EXPECT_EQ(storedTimestamps(other).size(), 2u);

  EXPECT_EQ(table().rows.value.get(), 0u);
  EXPECT_TRUE(times().empty());
  EXPECT_TRUE(table().channel_data[127].value.get().empty());
  EXPECT_EQ(shown().beam_name.value.get(), "");
  EXPECT_EQ(shown().collect_time.value.get(), "");
  EXPECT_EQ(detail.rows.value.get(), 0u);
  EXPECT_TRUE(detail.channels_data.value.get().empty());
  EXPECT_EQ(detail.detailed_data.beam_name.value.get(), "");
  EXPECT_EQ(fired(deletions), 1);
  // The deletion also refreshes the list, which goes from two beams to the one that remains.
  EXPECT_EQ(list.date_time.value.get(), std::vector<std::string>{other});
}

// ------------------------------------------------------------------ sample deletion

struct GqlSampleDeletion : GqlResults {
  void SetUp() override {
    GqlResults::SetUp();
    storeWithSamples();
    make();
    // The analysis after a deletion turns channels into energies with this table. It is set after
    // make(), which creates the product. Index k holds 60 + k MeV, so a centroid at channel 61,
    // which is index 60, means 120 MeV.
    for (std::size_t k = 0; k < 128; ++k) product->detector_data.calibrations[k].value.set(60.0 + k);
    results().handleDataClick(kTime);
    ASSERT_EQ(table().rows.value.get(), 4u);
  }
  // The button deletes whatever row is selected at the press. The reload afterwards puts the
  // slider back on the last row, so the index has to be set anew for each deletion.
  void deleteRow(double row) {
    table().selected_row_index.value.set(row);
    press(table().delete_sample_button);
  }
  std::vector<double> storedSum() {
    const SqliteWrapper::Rows rows =
        query("SELECT * FROM gql_main_data WHERE collect_time = ? AND timestamp = 'SUM';", {kTime});
    std::vector<double> out;
    // A missing or a duplicated sum row gives an empty vector, which the caller's check of 128
    // entries then reports.
    if (rows.size() != 1) return out;
    for (unsigned i = 0; i < 128; ++i) out.push_back(SqliteWrapper::cellReal(rows[0], gql_schema::data_column(i)));
    return out;
  }
};

TEST_F(GqlSampleDeletion, TheSumRowIsRebuiltAndTheBeamAnalysedAgain) {
  // Row 1 is the sample of 2.000 s.
  deleteRow(1);
  EXPECT_EQ(storedTimestamps(), (std::vector<std::string>{"1.000", "10.000", "SUM"}));
  const std::vector<double> sum = storedSum();
  ASSERT_EQ(sum.size(), 128u);
  const std::vector<double> a = bump(60, 10), b = bump(60, 30);
  // Kept in single precision, adding sample after sample for each channel, so that the total
  // collects rounding comparable to the stored charge; the check allows 1e-3.
  float total = 0;
  for (unsigned i = 0; i < 128; ++i) {
    // Both samples are narrowed to float before they are added. Near the peak of 10 + 30 = 40
    // neighbouring floats lie about 4e-6 apart, which the tolerance of 1e-5 covers.
    EXPECT_NEAR(sum[i], static_cast<float>(a[i]) + static_cast<float>(b[i]), 1e-5) << i;
    total += static_cast<float>(a[i]);
    total += static_cast<float>(b[i]);
  }

  const SqliteWrapper::Row row = storedBeam();
  // Two samples and the new sum row.
  EXPECT_EQ(SqliteWrapper::cellInt(row, "sample_count"), 3);
  // The new analysis takes the expected energy as the nominal one, here 150.0, and judges the mean
  // against it: 120 against 150 with 0.5 allowed is a Fail.
  EXPECT_EQ(SqliteWrapper::cellReal(row, "nominal_energy"), shown().expected_energy.value.get());
  EXPECT_EQ(SqliteWrapper::cellReal(row, "nominal_energy"), 150.0);
  // Centroid about channel 61 of a table of 60 + k MeV: about 120 MeV, far
  // from the reference 150 MeV.
  EXPECT_NEAR(SqliteWrapper::cellReal(row, "centroid"), 61.0, 0.05);
  EXPECT_NEAR(SqliteWrapper::cellReal(row, "mean_energy"), 120.0, 0.05);
  EXPECT_NEAR(SqliteWrapper::cellReal(row, "total_charge"), total, 1e-3);
  EXPECT_EQ(SqliteWrapper::cellText(row, "result"), "Fail");
  EXPECT_NE(SqliteWrapper::cellText(row, "update_time"), kTime);

  // Loaded again: the table of the remaining rows, the slider on the sum.
  EXPECT_EQ(times(), (std::vector<std::string>{"1.000", "10.000", "SUM"}));
  EXPECT_EQ(shown().sample_count.value.get(), 3);
  // The slider goes to the last of three rows, index 2, which is the rebuilt sum.
  EXPECT_EQ(table().selected_row_index.value.get(), 2.0);
  EXPECT_EQ(table().selected_row_index.size_slider.value.get(), 3.0);
  EXPECT_NEAR(shown().channels[60].value.get(), 40.0, 1e-4);
  EXPECT_EQ(shown().result_state.color.get(), "red");
}

TEST_F(GqlSampleDeletion, WithoutAReferenceTheVerdictIsCleared) {
  SqliteWrapper db(GQL::kDatabasePath);
  // An expected energy of 0 stands for no reference. The beam is loaded again because the deletion
  // works with the shown data set, which still holds 150.0.
  ASSERT_TRUE(db.exec("UPDATE gql_main SET expected_energy = 0;"));
  results().handleDataClick(kTime);
  deleteRow(0);
  EXPECT_EQ(SqliteWrapper::cellText(storedBeam(), "result"), "n/a");
  EXPECT_EQ(SqliteWrapper::cellReal(storedBeam(), "nominal_energy"), 0.0);
  EXPECT_EQ(shown().result_state.value.get(), "n/a");
  EXPECT_EQ(shown().result_state.color.get(), "gray");
}

TEST_F(GqlSampleDeletion, DeletingTheLastSampleWritesNoSumRow) {
  // Index 0 twice removes two different samples: after the first deletion the reloaded table
  // starts with 2.000, and after the second with 10.000.
  deleteRow(0);
  deleteRow(0);
  ASSERT_EQ(storedTimestamps(), (std::vector<std::string>{"10.000", "SUM"}));
  const double mean = shown().mean_energy.value.get();
  // Read only now, since each of the two deletions before analysed the beam again and changed its
  // update time.
  const std::string update = SqliteWrapper::cellText(storedBeam(), "update_time");

  // With the last sample its sum row goes too. Nothing is left to analyse, so the beam keeps its
  // mean energy and update time while the table is emptied.
  deleteRow(0);
  EXPECT_TRUE(storedTimestamps().empty());
  EXPECT_EQ(shown().mean_energy.value.get(), mean) << "not analysed again";
  EXPECT_EQ(SqliteWrapper::cellText(storedBeam(), "update_time"), update);
  EXPECT_EQ(table().rows.value.get(), 0u);
  EXPECT_TRUE(times().empty());
}

TEST_F(GqlSampleDeletion, ARowIndexOutsideTheTableDeletesNothing) {
  // 4.0 is the first index past four rows. 1e30 fits no integer type, so the range has to be
  // checked before the conversion, which would otherwise be undefined. -1 deletes nothing here,
  // although the row display treats it as row 0.
  for (double row : {4.0, 1e30, -1.0}) {
    EXPECT_NO_THROW(deleteRow(row)) << row;
    EXPECT_EQ(storedTimestamps().size(), 4u) << row;
    EXPECT_EQ(SqliteWrapper::cellText(storedBeam(), "update_time"), kTime);
  }
  // The press still reloads the beam.
  EXPECT_EQ(table().rows.value.get(), 4u);
}

// ------------------------------------------------------------------ table

TEST_F(GqlResults, TheTableKeepsTheNewestRows) {
  make();
  const std::size_t limit = ResultDetailed::kLimit;
  // The full table is written directly instead of posting kLimit rows. The times, the 128 channel
  // columns and the row count must be set to the same length, as the table keeps them as separate
  // vectors.
  std::vector<std::string> stamps(limit);
  for (std::size_t i = 0; i < limit; ++i) stamps[i] = std::to_string(i);
  std::vector<double> column(limit);
  for (std::size_t i = 0; i < limit; ++i) column[i] = static_cast<double>(i);
  table().timestamp.value.set(stamps);
  for (AnalogVectorIO& channel : table().channel_data) channel.value.set(column);
  table().rows.value.set(limit);

  std::array<double, 128> values{};
  // -1 does not occur among the values 0 to kLimit - 1 already in the columns, so the new row can
  // be recognised at the end.
  values.fill(-1.0);
  table().postMessage("new", values);
  EXPECT_EQ(table().rows.value.get(), limit);
  const std::vector<std::string> now = times();
  ASSERT_EQ(now.size(), limit);
  // The row "0" was dropped to make room: the oldest goes first, from the times and from every
  // channel alike, or rows and times would no longer match.
  EXPECT_EQ(now.front(), "1");
  EXPECT_EQ(now.back(), "new");
  for (const AnalogVectorIO& channel : table().channel_data) {
    const std::vector<double> v = channel.value.get();
    ASSERT_EQ(v.size(), limit);
    EXPECT_EQ(v.front(), 1.0);
    EXPECT_EQ(v.back(), -1.0);
  }
}

TEST_F(GqlResults, TheRowIndexChoosesTheRowShown) {
  make();
  std::array<double, 128> first{}, second{};
  first.fill(2.0);
  second.fill(3.0);
  table().postMessage("1.000", first);
  table().postMessage("2.000", second);
  table().selected_row_index.value.set(1);
  EXPECT_EQ(shown().channels[5].value.get(), 3.0);
  // -1 shows row 0.
  table().selected_row_index.value.set(-1);
  EXPECT_EQ(shown().channels[5].value.get(), 2.0);
  // Beyond the rows nothing changes.
  table().selected_row_index.value.set(7);
  EXPECT_EQ(shown().channels[5].value.get(), 2.0);

  // A channel column shorter than the times is left out.
  std::vector<double> cut = table().channel_data[9].value.get();
  // Channel index 9 now has one entry for two rows, so row 1 does not exist for it. It keeps 2.0
  // from row 0 while the other channels move on to 3.0, and the fit is still made.
  cut.pop_back();
  table().channel_data[9].value.set(cut);
  EXPECT_NO_THROW(results().showRow(1));
  EXPECT_EQ(shown().channels[5].value.get(), 3.0);
  EXPECT_EQ(shown().channels[9].value.get(), 2.0);
  EXPECT_EQ(shown().gaussian_fit_vector.value.get().size(), 4u);
}

TEST_F(GqlResults, TheSliderFollowsTheSampleCount) {
  make();
  // The slider's size follows the count itself, without a load and with no rows in the table; 0 is
  // included because an empty beam has to bring the size down as well.
  for (int n : {5, 0, 12}) {
    shown().sample_count.value.set(n);
    EXPECT_EQ(table().selected_row_index.size_slider.value.get(), static_cast<double>(n));
  }
}

TEST_F(GqlResults, StartingMakesTheDayCounterAndNamesTheColumns) {
  SqliteWrapper db(GQL::kDatabasePath);
  make();
  EXPECT_EQ(db.query("SELECT name FROM sqlite_master WHERE name = 'DailyCounter';").size(), 1u);
  const std::vector<std::string> columns = table().columns.value.get();
  // One column for the time and 128 for the channels. Names and labels count channels from 1, so
  // channel_data[0] belongs to "channel_data_1" and "Channel 1".
  ASSERT_EQ(columns.size(), 129u);
  EXPECT_EQ(columns[0], "timestamp");
  EXPECT_EQ(columns[1], "channel_data_1");
  EXPECT_EQ(columns[128], "channel_data_128");
  EXPECT_EQ(table().channel_data[0].getLabel(), "Channel 1");
  EXPECT_EQ(table().channel_data[127].getLabel(), "Channel 128");
  EXPECT_EQ(table().selected_row_index.last_sample_label.value.get(), "SUM");
  EXPECT_TRUE(filesystem::is_directory(device.path(GQLResults::kExportFolder)));
}

// ------------------------------------------------------------------ pages

TEST_F(GqlResults, TheTableNamesItsColumnsAndItsDeleteButton) {
  {
    // Not yet initialised: no columns.
    VTree tree;
    // The table is built outside the product, with just a parent and a name in its tree. It must
    // still render, as a table without columns, before any initialisation has filled in the names.
    tree.setParent(&root);
    tree.set("name", "loose_table");
    ResultDetailed loose(tree);
    HTML page;
    loose.renderContentHTML(page);
    ASSERT_EQ(test::all(page, "x-vector-table").size(), 1u);
    EXPECT_EQ(test::attr(*test::all(page, "x-vector-table")[0], "column-count"), "0");
  }
  make();
  HTML page;
  table().renderDetailsHTML(page);
  const std::vector<const HTML*> details = test::all(page, "details");
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(test::attr(*details[0], "open"), "true");
  EXPECT_NE(test::written(*details[0]).find(">Detailed<"), std::string::npos);
  const HTML& element = *test::all(page, "x-vector-table")[0];
  EXPECT_EQ(test::attr(element, "column-count"), "129");
  // The time column is 120 wide and the 128 channel columns 80 each; the closing bracket is added
  // in the comparison.
  std::string widths = "[120";
  for (int i = 0; i < 128; ++i) widths += ", 80";
  EXPECT_EQ(test::attr(element, "column-widths"), widths + "]");
  // The delete button is given by the path of its value, the row index by the path of the node
  // itself.
  EXPECT_EQ(test::attr(element, "delete-io-path"), table().delete_sample_button.value.getPath());
  EXPECT_EQ(test::attr(element, "selected-row-index"), table().selected_row_index.getPath());
  EXPECT_EQ(test::attr(element, "header-column-height"), "50");
  const std::vector<const HTML*> sources = test::all(element, "x-data-source");
  // The order of the sources is the order of the columns: the time first, then the channels, so
  // the last source is channel index 127.
  ASSERT_EQ(sources.size(), 129u);
  EXPECT_EQ(test::attr(*sources[0], "path"), table().timestamp.getPath());
  EXPECT_EQ(test::attr(*sources[128], "path"), table().channel_data[127].getPath());
}

TEST_F(GqlResults, TheHistogramShowsTheShownBeamTheSliderAndTheTable) {
  make();
  HTML page;
  results().histogram_window.renderWindowHTML(page);
  const std::vector<const HTML*> figures = test::all(page, "figure");
  ASSERT_EQ(figures.size(), 1u);
  const HTML& figure = *figures[0];
  const GQLDataSet& d = shown();
  // The paths are taken from the live nodes, so renaming a node does not break the check, while
  // binding the figure to the wrong node does.
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"visualization-mode", "gql_bars"},
      {"right-axis-domain-max", "0.005"},
      {"right-axis-padding", "60"},
      {"line-mode", "true"},
      {"visualizations-data-line", "true"},
      {"buttons-statistics", "false"},
      {"calibration-array-path", d.collected_detector.calibration_array.getPath()},
      {"gaussian-fit-vector-path", d.gaussian_fit_vector.getPath()},
      {"tooltip-data-path", product->figure_tooltip.getPath()},
      {"gaussian-fit-color-path", product->color_picker_gaussian_fit.getPath()},
      {"centroid-color-path", product->color_picker_centroid.getPath()},
      {"pristine-curve-color-path", product->color_picker_pristine.getPath()},
      {"tick-values", "[1, 16, 32, 48, 64, 80, 96, 112, 128]"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(test::attr(figure, name), value) << name;
  const std::vector<const HTML*> sources = test::all(figure, "x-data-source");
  ASSERT_EQ(sources.size(), 128u);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    EXPECT_EQ(test::attr(*sources[i], "path"), d.channels[i].getPath());
    // The group is the channel number counted from 1, the same numbering as the tick values 1 to
    // 128.
    EXPECT_EQ(test::attr(*sources[i], "group"), std::to_string(i + 1));
    EXPECT_EQ(test::attr(*sources[i], "color"), "blue");
  }
  const std::string text = test::written(page);
  EXPECT_NE(text.find(">Sample<"), std::string::npos);
  const std::vector<std::string> paths = test::paths_of(page);
  EXPECT_NE(std::find(paths.begin(), paths.end(), table().selected_row_index.getPath()), paths.end());
  ASSERT_EQ(test::all(page, "x-vector-table").size(), 1u);
}

TEST_F(GqlResults, TheOverviewShowsEveryElementOfAnEmptyWorkspace) {
  make();
  HTML page;
  results().overview_window.renderWindowHTML(page);
  const GQLDataSet& d = shown();

  const std::vector<const HTML*> tables = test::all(page, "table");
  ASSERT_EQ(tables.size(), 1u);
  const HTML& table = *tables[0];
  // A heading row and one row for each of the four judged quantities; the loop below therefore
  // looks at child r + 1.
  ASSERT_EQ(table.childCount(), 5u);
  EXPECT_NE(test::written(table.child(0)).find(d.show_info_user_tolerances.getPath()), std::string::npos);
  // The members are references to the nodes of the shown data set, listed in the order of the
  // inputs in a row: measured value, reference, difference. Swapping two columns on the page would
  // fail here.
  const struct {
    const char* text;
    const AnalogIO& actual;
    const AnalogIO& reference;
    const AnalogIO& delta;
  } rows[] = {{"Mean Energy", d.mean_energy, d.expected_energy, d.delta_energy},
              {"D80", d.d80, d.expected_d80, d.delta_d80},
              {"Energy Spread", d.energy_spread, d.expected_spread, d.delta_spread},
              {"Peak Percentage", d.peak_percentage, d.expected_peak_percentage, d.delta_peak_percentage}};
  for (std::size_t r = 0; r < 4; ++r) {
    const HTML& line = table.child(r + 1);
    EXPECT_EQ(line.child(0).text(), rows[r].text);
    const std::vector<const HTML*> inputs = test::all(line, "x-input");
    ASSERT_EQ(inputs.size(), 3u) << rows[r].text;
    EXPECT_EQ(test::attr(*inputs[0], "path"), rows[r].actual.getPath());
    EXPECT_EQ(test::attr(*inputs[1], "path"), rows[r].reference.getPath());
    EXPECT_EQ(test::attr(*inputs[2], "path"), rows[r].delta.getPath());
  }

  // The verdict at its default.
  const std::vector<const HTML*> tags = test::all(page, "x-state-tag");
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(test::attr(*tags[0], "path"), d.result_state.getPath());
  EXPECT_EQ(test::attr(*tags[0], "value"), "n/a");
  EXPECT_EQ(test::attr(*tags[0], "color"), "gray");

  // "Beam Infomation": the four buttons in its summary, then twelve previews.
  const HTML* information = nullptr;
  // The section is found by the title in its first child, the summary, spelled as the page writes
  // it. The pointer stays null if no title matches, which the assertion after the loop reports
  // before it is used.
  for (const HTML* section : test::all(page, "details"))
    if (test::written(section->child(0)).find("Beam Infomation") != std::string::npos) information = section;
  ASSERT_NE(information, nullptr);
  const HTML& summary = information->child(0);
  const std::vector<std::string> in_summary = test::paths_of(summary);
  for (const Node* button : {static_cast<const Node*>(&results().export_button),
                             static_cast<const Node*>(&results().edit_button),
                             static_cast<const Node*>(&results().update_button),
                             static_cast<const Node*>(&results().delete_button)})
    EXPECT_NE(std::find(in_summary.begin(), in_summary.end(), button->getPath()), in_summary.end()) << button->getPath();
  const std::vector<const Node*> previews = {&d.collect_time,  &d.beam_name,   &d.nominal_energy,
                                             &d.beam_type,     &d.update_time, &d.energy_spread,
                                             &d.total_charge,  &d.centroid,    &d.sigma,
                                             &d.amplitude,     &d.sample_count, &d.collected_detector.suppressed_channels};
  // The summary comes first, so preview i is child i + 1. The list above is in page order, and a
  // preview added to the page has to be added there at its place.
  ASSERT_EQ(information->childCount(), 1 + previews.size());
  for (std::size_t i = 0; i < previews.size(); ++i) {
    const std::vector<std::string> paths = test::paths_of(information->child(i + 1));
    EXPECT_NE(std::find(paths.begin(), paths.end(), previews[i]->getPath()), paths.end()) << i;
  }

  const std::string text = test::written(page);
  // The paths are searched with their quotes. Without them the path of selected_detector would
  // also be found as the beginning of its option's path,
  // .../selected_detector/selected_detector_btn, and the select itself could be absent unnoticed.
  for (const Node* node : {static_cast<const Node*>(&results().promote_btn),
                           static_cast<const Node*>(&results().selected_detector),
                           static_cast<const Node*>(&results().accessory),
                           static_cast<const Node*>(&d.info_user_tolerances),
                           static_cast<const Node*>(&product->operation_mode)})
    EXPECT_NE(text.find("\"" + node->getPath() + "\""), std::string::npos) << node->getPath();
  for (const char* part : {"Result: ", "Operation Mode: ", ">Actual<", ">Reference<", ">Delta<", ">Detector<"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
}

}  // namespace
