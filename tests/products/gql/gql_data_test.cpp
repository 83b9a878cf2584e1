// The beam-range product's data classes on their own: a beam's data set with
// its collected detector and its loading from stored rows, and the user
// tolerances with their clamps, their
// alert, their protection and their page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/PermissionManager.h"
#include "core/subs/JSONSubscriptionSession.h"
#include "formats/HTML.h"
#include "products/gql/data-structure/GQLDataSet.h"
#include "products/gql/data-structure/UserTolerances.h"
#include "products/gql/gql_schema.h"
#include "sql/SqliteWrapper.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

// A row as a query returns it: one cell per column, its storage class by the
// value it holds.
SqliteWrapper::Row data_test_row(
    std::initializer_list<std::pair<std::string, boost::variant<std::int32_t, double, std::string>>> cells) {
  // The index is the variant's which(), so the order here must match the alternatives int32,
  // double, string. A cell of 4 becomes INT and one of 140.0 becomes REAL; reordering either list
  // would label cells with the wrong storage class.
  static const char* const kTypes[] = {"INT", "REAL", "TEXT"};
  SqliteWrapper::Row row;
  for (const auto& [column, value] : cells) row[column] = SqliteWrapper::Cell{column, kTypes[value.which()], value};
  return row;
}

// Shared base of the tests below. Data objects are locals of a test body, so they are destroyed
// before the root and the counters held here, which their listeners may still point at.
struct GqlDataTest : test::ClockedTest {
  test::TestRoot root;

  // Counts the notifications of a field.
  int* count(FieldBase& field) {
    // Each counter has its own heap allocation, so the pointer held by a listener and by the test
    // stays valid when the vector grows.
    counters_.push_back(std::make_unique<int>(0));
    int* counter = counters_.back().get();
    // Counting starts at the connection; earlier changes are not seen. The listener is never
    // disconnected, so a counted field must not outlive the fixture.
    field.get(EVENT_VALUE_CHANGED).connect([counter] { ++*counter; });
    return counter;
  }

 private:
  std::vector<std::unique_ptr<int>> counters_;
};

// ------------------------------------------------------------------ data set

TEST_F(GqlDataTest, TheInitialClearNotifiesEveryChannelOnceALaterClearNone) {
  GQLDataSet set(test::named(&root, "set"));
  std::vector<int*> counts;
  // The listeners go on before init(), otherwise the notification of the first clear would be
  // missed.
  for (AnalogIO& channel : set.channels) counts.push_back(count(channel.value));
  set.init();
  for (std::size_t c = 0; c < 128; ++c) {
    // Exactly one is expected although the channel ends at 0.0: the first write of the default has
    // to reach listeners, and no second write may add to it.
    EXPECT_EQ(*counts[c], 1) << c;
    EXPECT_EQ(set.channels[c].value.get(), 0.0);
    EXPECT_EQ(set.channels[c].units.get(), "pC") << c;
    EXPECT_EQ(set.channels[c].format.get(), ".2f");
    EXPECT_TRUE(set.channels[c].readonly.get());
  }
  // Indexes count from zero and names from one, so index 59 is channel_60.
  EXPECT_EQ(set.channels[59].getName(), std::string("channel_60"));
  EXPECT_EQ(set.amplitude.units.get(), "pC");
  EXPECT_EQ(set.total_charge.units.get(), "pC");
  EXPECT_EQ(set.result_state.value.get(), "n/a");
  EXPECT_EQ(set.result_state.color.get(), "gray");
  EXPECT_EQ(set.beam_type.value.get(), "beam_type_normal");
  EXPECT_EQ(set.beam_name.value.get(), "");
  EXPECT_TRUE(set.gaussian_fit_vector.value.get().empty());

  tick();
  set.clear();
  // The counters still run from before init(), so a total of 1 means that clearing channels
  // already at 0.0 added nothing.
  for (std::size_t c = 0; c < 128; ++c) EXPECT_EQ(*counts[c], 1) << c;

  // A filled beam goes back to zero; the tolerances it was judged by, the
  // theoretical sigma and the collected detector stay.
  tick();
  // Everything written from here differs from its cleared state, so a field that clear() skips
  // shows up in the checks. The sigma, the tolerance and the nickname are filled for the opposite
  // reason, to show that they survive.
  set.channels[10].value.set(5.0);
  set.beam_name.value.set("2026-12-16_#1");
  set.mean_energy.value.set(70.0);
  set.setBeamType(GQLDataSet::kBeamTypeMaster);
  set.result_state.value.set("Pass");
  set.result_state.color.set("green");
  set.theoretical_sigma.value.set(3.5);
  set.user_tolerances_energy.value.set(3.0);
  set.collected_detector.nickname.value.set("Alpha");
  set.gaussian_fit_vector.append(1.0);
  set.sample_count.value.set(40);
  tick();
  set.clear();
  EXPECT_EQ(set.channels[10].value.get(), 0.0);
  EXPECT_EQ(set.beam_name.value.get(), "");
  EXPECT_EQ(set.mean_energy.value.get(), 0.0);
  // The type is reset through its selection: the key goes back to beam_type_normal and the label
  // read from it is Normal.
  EXPECT_EQ(set.beamTypeValue(), "Normal");
  EXPECT_EQ(set.result_state.value.get(), "n/a");
  EXPECT_EQ(set.result_state.color.get(), "gray");
  EXPECT_EQ(set.sample_count.value.get(), 0);
  EXPECT_TRUE(set.gaussian_fit_vector.value.get().empty());
  EXPECT_EQ(set.theoretical_sigma.value.get(), 3.5);
  EXPECT_EQ(set.user_tolerances_energy.value.get(), 3.0);
  EXPECT_EQ(set.collected_detector.nickname.value.get(), "Alpha");
}

TEST_F(GqlDataTest, BeamTypeCodesAndTheirStoredLabels) {
  GQLDataSet set(test::named(&root, "set"));
  set.init();
  EXPECT_EQ(set.beamTypeValue(), "Normal");
  set.setBeamType(GQLDataSet::kBeamTypeMaster);
  EXPECT_EQ(set.beam_type.value.get(), "beam_type_master");
  EXPECT_EQ(set.beamTypeValue(), "Master");
  // These codes match neither type. They are tried while Master is selected, so that ignoring the
  // code can be told apart from falling back to Normal.
  for (int code : {2, -1, 100}) {
    set.setBeamType(code);
    EXPECT_EQ(set.beam_type.value.get(), "beam_type_master") << code;
  }
  set.setBeamType(GQLDataSet::kBeamTypeNormal);
  EXPECT_EQ(set.beamTypeValue(), "Normal");
  // Nothing selected reads as Normal too.
  set.beam_type.value.set("");
  EXPECT_EQ(set.beamTypeValue(), "Normal");
}

TEST_F(GqlDataTest, OneCalibrationChangeRebuildsTheWholeArray) {
  GQLDataSet set(test::named(&root, "set"));
  set.init();
  GQLDataSet::CollectedDetector& detector = set.collected_detector;
  EXPECT_EQ(detector.calibrations[4].getName(), std::string("calibration_5"));
  EXPECT_EQ(detector.calibrations[4].units.get(), "MeV");
  // Connected after init(), so the count covers the single change below and not the initial
  // filling.
  int* notified = count(detector.calibration_array.value);
  detector.calibrations[4].value.set(1.5);
  const std::vector<double> array = detector.calibration_array.value.get();
  // An assertion that ends the test, because the lines after it index the array.
  ASSERT_EQ(array.size(), 128u);
  EXPECT_EQ(array[4], 1.5);
  EXPECT_EQ(array[3], 0.0);
  // 129 is one more than the 128 entries, so listeners run throughout the rebuild and not once at
  // its end. Work attached to this field is multiplied: at this rate, changing all 128
  // calibrations one by one would mean 128 * 129 = 16512 calls.
  EXPECT_EQ(*notified, 129);
}

TEST_F(GqlDataTest, AStoredBeamFillsOnlyThePartsItsRowsHold) {
  GQLDataSet set(test::named(&root, "set"));
  set.init();
  // What not every reader of a stored beam shows, and the detector before.
  set.channels[5].value.set(7.0);
  set.gaussian_fit_vector.append(1.0);
  set.collected_detector.nickname.value.set("Old");
  set.collected_detector.suppressed_channels.value.set("3");

  // The two rows disagree on name and result, which shows which of them is used: reading the first
  // would give "older" and Pass.
  const SqliteWrapper::Rows beams = {
      data_test_row({{"name", std::string("older")}, {"result", std::string("Pass")}}),
      data_test_row({{"collect_time", std::string("2031-01-01 00:00:00.000000")},
                  {"update_time", std::string("2031-01-02 00:00:00.000000")},
                  {"name", std::string("newest")},
                  {"beam_type", std::string("Master")},
                  {"result", std::string("Fail")},
                  {"detector", std::string("Alpha#A1")},
                  {"sample_count", 4},
                  {"nominal_energy", 140.0},
                  {"mean_energy", 150.75},
                  {"expected_energy", 150.0},
                  {"user_tolerances_energy", 0.5},
                  {"d80", 7.0},
                  {"expected_d80", 7.25},
                  {"user_tolerances_d80", 0.25},
                  {"theoretical_sigma", 1.1}})};
  // The empty second list means no detector snapshot, and the collected detector must then keep
  // what it had.
  set.loadStoredBeam(beams, {});
  // The last row counts.
  EXPECT_EQ(set.beam_name.value.get(), "newest");
  EXPECT_EQ(set.collect_time.value.get(), "2031-01-01 00:00:00.000000");
  EXPECT_EQ(set.update_time.value.get(), "2031-01-02 00:00:00.000000");
  // The beam keeps this text as stored. It is not split up to fill the collected detector, whose
  // nickname is still "Old" further down.
  EXPECT_EQ(set.detector.value.get(), "Alpha#A1");
  EXPECT_EQ(set.beamTypeValue(), "Master");
  EXPECT_EQ(set.result_state.value.get(), "Fail");
  // The row has no colour column; the colour follows from the stored result, here red for Fail.
  EXPECT_EQ(set.result_state.color.get(), "red");
  EXPECT_EQ(set.sample_count.value.get(), 4);
  EXPECT_EQ(set.nominal_energy.value.get(), 140.0);
  EXPECT_EQ(set.theoretical_sigma.value.get(), 1.1);
  // Differences from the expected values, not the nominal energy; one equal
  // to its tolerance is within it.
  EXPECT_EQ(set.delta_energy.value.get(), 0.75);
  // 150.75 - 150.0 = 0.75 exceeds the tolerance of 0.5, hence red. Measured from the nominal 140.0
  // the difference would have been 10.75.
  EXPECT_EQ(set.delta_energy.color.get(), "red");
  // 7.0 - 7.25 is -0.25, kept as the absolute value 0.25, which equals the tolerance and so stays
  // green. These numbers are exact in binary, so the comparison at the limit does not depend on
  // rounding.
  EXPECT_EQ(set.delta_d80.value.get(), 0.25);
  EXPECT_EQ(set.delta_d80.color.get(), "green");
  // The row brings no spread columns, and absent values must not turn the difference red.
  EXPECT_EQ(set.delta_spread.color.get(), "green");
  EXPECT_EQ(set.collected_detector.nickname.value.get(), "Old");
  EXPECT_EQ(set.channels[5].value.get(), 7.0);
  EXPECT_EQ(set.gaussian_fit_vector.value.get(), std::vector<double>{1.0});

  // A single calibration is given, the last one, with its column name taken from the schema by
  // zero-based index. It therefore checks the upper end of the range.
  const SqliteWrapper::Rows snapshots = {data_test_row({{"nickname", std::string("Alpha")},
                                                     {"serial_number", std::string("A1")},
                                                     {"variant", std::string("High")},
                                                     {"accessories", std::string("1")},
                                                     {"filter_thickness", 0.5},
                                                     {"filter_sigma", 0.25},
                                                     {"suppressed_channels", std::string("9")},
                                                     {gql_schema::calibration_column(127), 187.0}})};
  // The reverse of the first load: with no beam rows, the detector is replaced while the beam's
  // name and result colour stay.
  set.loadStoredBeam({}, snapshots);
  const GQLDataSet::CollectedDetector& detector = set.collected_detector;
  EXPECT_EQ(detector.nickname.value.get(), "Alpha");
  EXPECT_EQ(detector.serial_number.value.get(), "A1");
  EXPECT_EQ(detector.variant.value.get(), "High");
  EXPECT_EQ(detector.accessory.value.get(), "1");
  EXPECT_EQ(detector.filter_thickness.value.get(), 0.5);
  EXPECT_EQ(detector.filter_sigma.value.get(), 0.25);
  EXPECT_EQ(detector.calibration_array.value.get().at(127), 187.0);
  // The snapshot row holds "9" but the field keeps "3": loading a stored beam leaves the
  // suppressed channels alone. Copying that column too would break this expectation.
  EXPECT_EQ(detector.suppressed_channels.value.get(), "3");
  EXPECT_EQ(set.beam_name.value.get(), "newest");
  EXPECT_EQ(set.result_state.color.get(), "red");
}

TEST_F(GqlDataTest, TheDataSetsToleranceAlert) {
  GQLDataSet set(test::named(&root, "set"));
  set.init();
  set.user_tolerances_energy.value.set(3.0);
  set.user_tolerances_d80.value.set(1.0);
  set.user_tolerances_spread.value.set(2.0);
  set.user_tolerances_peak_percentage.value.set(2.0);
  // The tolerances are written before this flag is set, so the message checked next contains them.
  set.show_info_user_tolerances.value.set(true);
  // Values are written with two decimals between double asterisks. Here a new line starts with "-
  // ", while the alert of UserTolerances puts a space before the dash, so one shared text would
  // fail one of the two tests.
  EXPECT_EQ(set.info_user_tolerances.message_alert.value.get(),
            "- Mean Energy: **3.00** MeV\n- Water Equivalent (D80): **1.00** cm\n- Energy Spread: **2.00** MeV\n"
            "- Peak Percentage: **2.00** %\n");
  EXPECT_TRUE(set.info_user_tolerances.value.get());
  EXPECT_EQ(set.info_user_tolerances.header_alert.value.get(), "User Tolerances");
}

// ------------------------------------------------------------------ tolerances

TEST_F(GqlDataTest, TolerancesDefaultsAndTheirAlert) {
  UserTolerances tolerances(test::named(&root, "user_tolerances").set("label", "User Tolerances"));
  tolerances.init();
  // One row per tolerance with its expected default. The pointers refer to members of the local
  // object above, which has to outlive the table.
  struct Expected {
    const AnalogIO* io;
    const char* label;
    const char* units;
    double value;
  } expected[] = {{&tolerances.mean_energy, "Mean Energy", "MeV", 3.0},
                  {&tolerances.d80, "Water Equivalent (D80)", "cm", 1.0},
                  {&tolerances.energy_spread, "Energy Spread", "MeV", 2.0},
                  {&tolerances.peak_percentage, "Peak Percentage", "%", 2.0},
                  {&tolerances.peak_fraction, "Peak Fraction", "%", 2.0},
                  {&tolerances.total_charge, "Total Charge", "%", 1.0},
                  {&tolerances.zeroing_refresh, "Zeroing Refresh", "hours", 12.0},
                  {&tolerances.zeroing_period, "Zeroing Period", "seconds", 10.0},
                  {&tolerances.discriminator, "Discriminator", "amps", 0.0}};
  for (const Expected& e : expected) {
    EXPECT_EQ(e.io->label.get(), e.label);
    EXPECT_EQ(e.io->units.get(), e.units) << e.label;
    EXPECT_EQ(e.io->value.get(), e.value) << e.label;
    EXPECT_EQ(e.io->store.get(), "config") << e.label;
    // The medical mode test below depends on this permission: it is what ties a browser's write to
    // the mode.
    EXPECT_EQ(e.io->permissions.get(), "protected") << e.label;
  }
  tolerances.show_info_user_tolerances.value.set(true);
  // Four of the nine tolerances appear in the message; the others are left out of it.
  EXPECT_EQ(tolerances.info_user_tolerances.message_alert.value.get(),
            "- Mean Energy: **3.00** MeV\n - Water Equivalent (D80): **1.00** cm\n - Energy Spread: **2.00** MeV\n"
            " - Peak Percentage: **2.00** %\n");
  EXPECT_TRUE(tolerances.info_user_tolerances.value.get());
}

TEST_F(GqlDataTest, TheDeviationLimitsAreClamped) {
  UserTolerances tolerances(test::named(&root, "user_tolerances"));
  tolerances.init();

  // These three have a lower limit of zero. Their defaults are 3.0, 1.0 and 2.0, so the write of
  // -0.5 is a real change for each.
  for (AnalogIO* io : {&tolerances.mean_energy, &tolerances.d80, &tolerances.energy_spread}) {
    int* notified = count(io->value);
    tick();
    io->value.set(-0.5);
    EXPECT_EQ(io->value.get(), 0.0) << io->getName();
    // Two notifications: one for the -0.5 as written and one for the correction to 0.0. A listener
    // can thus see a value outside the limits for a moment.
    EXPECT_EQ(*notified, 2) << io->getName();
  }

  // A value within 0 to 100 is kept with one notification, and a corrected one gives two: 150 is
  // announced, then 100. NaN compares false with both limits, so a plain pair of "less than" and
  // "greater than" checks would let it through; it has to end at 100.
  struct Case {
    double written;
    double kept;
    int notifications;
  } cases[] = {{150.0, 100.0, 2}, {-3.0, 0.0, 2}, {50.0, 50.0, 1},
               {std::numeric_limits<double>::quiet_NaN(), 100.0, 2}, {100.0, 100.0, 1}};
  for (const Case& c : cases) {
    tick();
    // Start every case from 7.0, a value no case writes or ends at. Without this, the last case
    // would write 100.0 over the 100.0 left by NaN, and there would be no change to count.
    tolerances.peak_percentage.value.set(7.0);
    // A new counter for each case, connected after the reset to 7.0 so that the reset is not
    // counted. Those of earlier cases stay connected but add to their own numbers.
    int* notified = count(tolerances.peak_percentage.value);
    tick();
    tolerances.peak_percentage.value.set(c.written);
    EXPECT_EQ(tolerances.peak_percentage.value.get(), c.kept) << c.written;
    EXPECT_EQ(*notified, c.notifications) << c.written;
  }

  // No lower limit applies to these four: -4.0 stays as written. Extending the clamp to them would
  // change this behaviour.
  for (AnalogIO* io : {&tolerances.peak_fraction, &tolerances.total_charge, &tolerances.zeroing_refresh,
                       &tolerances.zeroing_period}) {
    tick();
    io->value.set(-4.0);
    EXPECT_EQ(io->value.get(), -4.0) << io->getName();
  }
}

TEST_F(GqlDataTest, InMedicalModeTheBrowserCannotChangeATolerance) {
  UserTolerances tolerances(test::named(&root, "user_tolerances"));
  tolerances.init();
  PermissionManager& permission = root.permissions();
  for (PermissionPolicy* policy : {&permission.develop, &permission.protected_, &permission.prescription})
    policy->write_permit.init();
  JSONSubscriptionSession session;
  // Discards whatever the session sends; the test judges by the field's value alone.
  session.writer_lambda = [](StringView, bool) {};
  auto set = [&](const char* json) {
    // The value is pasted in without quotes, so "4.5" arrives as the JSON number 4.5, under a key
    // made of the tolerance's path followed by /value.
    session.parseIncomingMessage(R"({"event":"set","data":{")" + tolerances.mean_energy.getPath() + R"(/value":)" +
                                 json + "}}");
  };

  // The same kind of message must succeed first. Otherwise the refusal below could just as well
  // come from a wrong path or malformed JSON.
  root.admin.mode.value.set("develop");
  tick();
  set("4.5");
  EXPECT_EQ(tolerances.mean_energy.value.get(), 4.5);

  root.admin.mode.value.set("medical");
  tick();
  set("6");
  // 6 is above the lower limit and differs from 4.5, so neither clamping nor an equal value
  // explains the unchanged field; the write was refused.
  EXPECT_EQ(tolerances.mean_energy.value.get(), 4.5);
}

TEST_F(GqlDataTest, TheTolerancesContent) {
  UserTolerances tolerances(test::named(&root, "user_tolerances").set("label", "User Tolerances"));
  tolerances.init();
  HTML page;
  tolerances.renderContentHTML(page);
  // The pointers lead into the page, so it must stay alive and unchanged while they are used.
  const std::vector<const HTML*> sections = test::all(page, "details");
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(test::attr(*sections[0], "open"), "true");
  const std::string text = test::written(*sections[0]);
  EXPECT_NE(text.find("User Tolerances Configuration"), std::string::npos) << text;
  EXPECT_NE(text.find("bp5-icon-comparison"), std::string::npos) << text;
  std::size_t classed = 0;
  // Counts the occurrences by searching again one character after each hit. Four are expected, one
  // for each tolerance the section shows.
  for (std::size_t at = text.find("bp5-inline compact"); at != std::string::npos;
       at = text.find("bp5-inline compact", at + 1))
    ++classed;
  EXPECT_EQ(classed, 4u) << text;
  for (const AnalogIO* shown :
       {&tolerances.mean_energy, &tolerances.d80, &tolerances.energy_spread, &tolerances.peak_percentage})
    EXPECT_NE(text.find(shown->getPath()), std::string::npos) << shown->getPath();
  // The closing quote is part of the search so that the whole path has to match, not merely the
  // beginning of a longer one.
  for (const AnalogIO* left : {&tolerances.peak_fraction, &tolerances.discriminator})
    EXPECT_EQ(text.find(left->getPath() + "\""), std::string::npos) << left->getPath();
}

}  // namespace
