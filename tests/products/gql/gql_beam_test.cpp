// The beam-range product's beams: the quantities of a fit, the live
// evaluation and its verdict, the analysis of a collected beam, its records
// (samples, summary, detector, daily number), the reference beam, and a
// whole collection on the simulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GqlBoard.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_schema.h"
#include "sim/ProfileSource.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"

namespace {

using namespace std::chrono_literals;

constexpr float kGqlBeamNaN = std::numeric_limits<float>::quiet_NaN();

// Noise-free Gaussian with no baseline. The centre is an index counted from 0, while the fit
// counts channels from 1, so a profile centred at 60 comes back with a centroid of 61.
std::vector<float> gql_beam_profile(double centre, double width, double amplitude) {
  std::vector<float> values(128);
  for (std::size_t c = 0; c < 128; ++c)
    values[c] = static_cast<float>(amplitude * std::exp(-0.5 * std::pow((double(c) - centre) / width, 2.0)));
  return values;
}

// Drives the product without hardware: a test sets ADC channel values, fit results or stored rows
// by hand, then reads the data sets, the beam list and the database the product writes. The
// helpers go through product, so they can be called only after make() or makeWithTables().
struct GqlBeam : test::GqlBoard {
  // The beam tables, which their own workspaces make at start.
  void makeWithTables(VTree tree = VTree()) {
    // The tables have to exist before make() starts the product. A failing ASSERT here leaves only
    // this helper, not the test that called it.
    SqliteWrapper db(GQL::kDatabasePath);
    ASSERT_TRUE(gql_schema::create_beam_tables(db));
    ASSERT_TRUE(gql_schema::create_daily_counter(db));
    make(std::move(tree));
  }
  // A detector of 50 + step x k MeV at channel k (from 0).
  void linearDetector(double step = 1.0) {
    // A fit mean m, counted from 1, reads 50 + step x (m - 1) MeV: with step 1 a mean of 61 gives
    // 110 MeV and the last channel 177. Both nickname and serial number are set because the live
    // evaluation stays frozen while either is empty.
    GQLDetector& detector = product->detector_data;
    detector.nickname.value.set("Alpha");
    detector.serial_number.value.set("A1");
    for (std::size_t k = 0; k < 128; ++k) detector.calibrations[k].value.set(50.0 + step * double(k));
  }
  // Collects one row per sample through the base window: each sample's
  // values become the ADC channels' before the window's poll.
  void collect(const std::vector<std::vector<float>>& samples) {
    TableWindowAcquisition& window = product->adc.data_acquisition;
    // Every collection starts at once, whatever its samples hold.
    window.start_trigger.enabled.value.set(false);
    // The buffer is exactly as long as the sample list, so the last poll below fills it and ends
    // the collection. The lower bound of 1 keeps the size valid for an empty list, where the
    // window is cancelled before a single poll.
    window.buffer_size.value.set(static_cast<unsigned>(std::max<std::size_t>(samples.size(), 1)));
    window.collect();
    if (samples.empty()) {
      window.cancel();
      return;
    }
    // One poll takes one row, so the channels must be set first. By the time the last poll returns
    // the analysis has run, and tests read result() straight after this helper.
    for (const std::vector<float>& sample : samples) {
      for (std::size_t c = 0; c < 128; ++c) product->adc.channels[c].value.set(sample[c]);
      window.poll();
    }
  }
  std::vector<std::vector<float>> repeated(const std::vector<float>& sample, std::size_t n) {
    return std::vector<std::vector<float>>(n, sample);
  }
  SqliteWrapper::Rows query(const std::string& sql, const SqliteWrapper::Values& values = {}) {
    return product->database.query(sql, values);
  }
  // The statement must name its column n. A COUNT always yields one row, so -1 means the query
  // itself gave nothing and cannot be mistaken for a count of 0.
  std::int32_t count(const std::string& sql, const SqliteWrapper::Values& values = {}) {
    const SqliteWrapper::Rows rows = query(sql, values);
    return rows.empty() ? -1 : SqliteWrapper::cellInt(rows[0], "n", -1);
  }
  // A reference to the one set that each analysis overwrites. A test that keeps it sees the values
  // of the next collection, so anything to be compared across collections has to be copied out
  // first.
  GQLDataSet& result() { return product->beam_plot.selected_dataset; }
  BeamPlotDetailed& list() { return product->beam_plot.beam_plot_detailed; }
  // Puts a reference in force without any stored beam. An energy of 0 stands for no reference at
  // all, whatever the other three values are, and turns the verdict into n/a.
  void reference(double energy, double d80, double spread, double peak) {
    GQLDataSet& ref = product->master_data_set;
    ref.mean_energy.value.set(energy);
    ref.d80.value.set(d80);
    ref.energy_spread.value.set(spread);
    ref.peak_percentage.value.set(peak);
  }
  // The order here is energy, d80, spread, peak; withinTolerances() takes the spread before d80,
  // so the arguments of the two cannot be copied across.
  void tolerances(double energy, double d80, double spread, double peak) {
    UserTolerances& t = product->user_tolerances;
    t.mean_energy.value.set(energy);
    t.d80.value.set(d80);
    t.energy_spread.value.set(spread);
    t.peak_percentage.value.set(peak);
  }
};

// ------------------------------------------------------------------ quantities

TEST(GqlQuantities, FromTheFitAndTheCalibration) {
  float cal[128];
  // The extra 1 MeV at index 10 makes neighbouring steps unequal, so interpolating between the
  // wrong pair shows up. Mean 10.25 lies between index 9 (68 MeV) and index 10 (71 MeV) and must
  // give 68 + 0.25 x 3 = 68.75.
  for (std::size_t k = 0; k < 128; ++k) cal[k] = 50.0f + 2.0f * float(k) + (k == 10 ? 1.0f : 0.0f);
  struct Case {
    const char* what;
    float mean, sigma, amplitude, total;
    int variant;
    float energy;
  } cases[] = {
      {"at channel 1", 1.0f, 3.0f, 1.0f, 10.0f, 1, 0.0f},
      {"before channel 1", 0.5f, -2.5f, 1.0f, 10.0f, 0, 0.0f},
      {"between channels 10 and 11", 10.25f, 3.0f, 1.0f, 10.0f, 1, cal[9] + 0.25f * (cal[10] - cal[9])},
      {"at the last channel", 128.0f, 3.0f, 1.0f, 10.0f, 1, cal[127]},
      {"beyond the last channel", 140.0f, 3.0f, 1.0f, 10.0f, 1, cal[127]},
      {"a mean that is no number", kGqlBeamNaN, 3.0f, 1.0f, 10.0f, 1, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GQL::BeamQuantities q = GQL::quantities(c.mean, c.sigma, c.amplitude, c.total, cal, c.variant);
    EXPECT_FLOAT_EQ(q.mean_energy, c.energy);
    // Energy 0 marks a mean at or before channel 1, or one that is no number. With no energy there
    // is nothing to derive d80 or the theoretical sigma from, and the spread falls back to the
    // magnitude of the fitted sigma: -2.5 gives 2.5.
    if (c.energy == 0.0f) {
      EXPECT_EQ(q.d80, 0.0f);
      EXPECT_EQ(q.theoretical_sigma, 0.0f);
      EXPECT_FLOAT_EQ(q.energy_spread, std::fabs(c.sigma));
    }
    // Energy, d80 and theoretical sigma are all plain zeros here, so looking at those alone would
    // not reveal the bad fit; finite() still has to refuse it.
    if (std::isnan(c.mean)) {
      EXPECT_FALSE(q.finite());
    }
  }

  // E = 100 MeV: channel 26 of this table is 100.
  float flat[128];
  // The fit mean 27 counts from 1 and so reads index 26: 48 + 2 x 26 = 100 MeV.
  for (std::size_t k = 0; k < 128; ++k) flat[k] = 48.0f + 2.0f * float(k);
  const GQL::BeamQuantities high = GQL::quantities(27.0f, 2.0f, 1.0f, 10.0f, flat, 1);
  ASSERT_FLOAT_EQ(high.mean_energy, 100.0f);
  // The terms add up to 75.47, and a tenth of that is the 7.547 checked next. The first form shows
  // how the number arises, the second pins its value.
  EXPECT_NEAR(high.d80, 0.1 * (63.4 - 26.87 + 38.94), 1e-4);
  EXPECT_NEAR(high.d80, 7.547, 1e-4);
  EXPECT_NEAR(high.theoretical_sigma, 1.10278, 1e-4);
  const double r = 1.10278;
  // The theoretical sigma is taken out of the fitted one in quadrature: 4 - 1.2161 = 2.7839, whose
  // root is about 1.6685.
  EXPECT_NEAR(high.energy_spread, std::sqrt(4.0 - r * r), 1e-4);
  // The last argument selects how the theoretical sigma is worked out. For the same 100 MeV beam,
  // 1 gives 1.10278 and 0 gives 0.82.
  EXPECT_NEAR(GQL::quantities(27.0f, 2.0f, 1.0f, 10.0f, flat, 0).theoretical_sigma, 0.82, 1e-5);
  // A sigma below R: the spread is no number, and the beam not finite.
  EXPECT_TRUE(std::isnan(GQL::quantities(27.0f, 1.0f, 1.0f, 10.0f, flat, 1).energy_spread));
  EXPECT_FALSE(GQL::quantities(27.0f, 1.0f, 1.0f, 10.0f, flat, 1).finite());

  // Peak percentage T / (a sqrt2 s), 0 unless the denominator is above 0.
  EXPECT_NEAR(GQL::quantities(27.0f, 2.0f, 1.5f, 12.0f, flat, 1).peak_percentage, 12.0 / (1.5 * std::sqrt(2.0) * 2.0),
              1e-5);
  // An amplitude of 0 makes the denominator 0 and a sigma of -2 makes it about -2.83. Both give 0,
  // where a plain division would give infinity or a negative percentage.
  EXPECT_EQ(GQL::quantities(27.0f, 2.0f, 0.0f, 12.0f, flat, 1).peak_percentage, 0.0f);
  EXPECT_EQ(GQL::quantities(27.0f, -2.0f, 1.0f, 12.0f, flat, 1).peak_percentage, 0.0f);
}

// A sample value is a current held for one integration period, so the charge in pC is the value in
// nA times 1000 / frequency. At 2000 Hz, 1 nA gives 0.5 pC, 1 pA a thousandth of that and 1 uA a
// thousand times as much. The sign is kept.
TEST_F(GqlBeam, TheChargeOfASampleUnitValue) {
  make();
  EV370ADC& adc = product->adc;
  adc.integration_frequency.value.set(2000.0);
  struct Case {
    const char* unit;
    double value, charge;
  } cases[] = {{"na", 1.0, 0.5}, {"pa", 1.0, 0.0005}, {"ua", 1.0, 500.0}, {"na", -4.0, -2.0}};
  for (const Case& c : cases) {
    adc.sample_units.value.set(c.unit);
    // The margin grows with the result, as the cases run from 0.0005 to 500; the small fixed part
    // covers rounding near zero.
    EXPECT_NEAR(product->charge(c.value), c.charge, 1e-9 + 1e-6 * std::fabs(c.charge)) << c.unit;
  }
  adc.sample_units.value.set("na");
  adc.integration_frequency.value.set(1000.0);
  EXPECT_FLOAT_EQ(product->charge(1.0), 1.0f);
}

// Digits are cut, not rounded: 0.99999 at 3 decimals is 0.999, and -0.0004 keeps its sign as
// -0.000. No more than six decimals come out even when 9 are asked for, and 0 decimals still
// leaves the point. Code that compares stored sample times as text depends on this exact form.
TEST(GqlFormatFixed, CutsAfterTheDecimals) {
  struct Case {
    double value;
    std::uint8_t decimals;
    const char* text;
  } cases[] = {{7.5, 3, "7.500"},       {-0.0004, 3, "-0.000"}, {12.5, 4, "12.5000"},
               {0.123456, 4, "0.1234"}, {0.99999, 3, "0.999"},  {1e20, 4, "100000000000000000000.0000"},
               {2.5, 0, "2."},          {2.5, 9, "2.500000"}};
  for (const Case& c : cases) EXPECT_EQ(GQL::formatFixed(c.value, c.decimals), c.text) << c.value;
  // Values without a decimal point have nothing to cut after and come through as whole words,
  // whatever the decimals asked for.
  EXPECT_EQ(GQL::formatFixed(std::nan(""), 3), "nan");
  EXPECT_EQ(GQL::formatFixed(-std::numeric_limits<double>::infinity(), 4), "-inf");
}

// ------------------------------------------------------------------ verdicts

TEST_F(GqlBeam, TheLiveVerdictColoursExactlyTheDifferencesOverTheirTolerance) {
  make();
  GQLDataSet& cur = product->current_data_set;
  // The numbers here and in the table are whole or in halves and quarters, which binary floating
  // point holds exactly. A difference equal to its tolerance is therefore truly equal (103 - 100 =
  // 3), and the first two rows prove that the limit itself still passes, on either side.
  reference(100.0, 7.5, 1.0, 0.5);
  tolerances(3.0, 1.0, 2.0, 2.0);
  struct Case {
    const char* what;
    double energy, d80, spread, peak;
    // In the order energy, d80, spread, peak, matching the deltas array below. One spread that is
    // no number turns all four red, not just its own, since the beam as a whole can no longer be
    // judged.
    bool red[4];
    const char* state;
  } cases[] = {
      {"every difference equal to its tolerance", 103.0, 8.5, 3.0, 2.5, {false, false, false, false}, "Pass"},
      {"below", 97.0, 6.5, -1.0, -1.5, {false, false, false, false}, "Pass"},
      {"energy over", 103.5, 7.5, 1.0, 0.5, {true, false, false, false}, "Fail"},
      {"d80 over", 100.0, 8.75, 1.0, 0.5, {false, true, false, false}, "Fail"},
      {"spread over", 100.0, 7.5, 3.5, 0.5, {false, false, true, false}, "Fail"},
      {"peak over", 100.0, 7.5, 1.0, 2.75, {false, false, false, true}, "Fail"},
      {"a spread that is no number", 100.0, 7.5, std::nan(""), 0.5, {true, true, true, true}, "Fail"},
      {"all within again", 100.0, 7.5, 1.0, 0.5, {false, false, false, false}, "Pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tick();
    cur.mean_energy.value.set(c.energy);
    cur.d80.value.set(c.d80);
    cur.energy_spread.value.set(c.spread);
    cur.peak_percentage.value.set(c.peak);
    // Compares current_data_set with master_data_set under user_tolerances and writes the
    // differences, their colours and the state back into current_data_set.
    product->judgeLive();
    const AnalogIO* deltas[] = {&cur.delta_energy, &cur.delta_d80, &cur.delta_spread, &cur.delta_peak_percentage};
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_EQ(deltas[i]->color.get(), c.red[i] ? "red" : "green") << deltas[i]->getName();
    EXPECT_EQ(cur.result_state.value.get(), c.state);
    EXPECT_EQ(cur.result_state.color.get(), std::string(c.state) == "Pass" ? "green" : "red");
    if (std::isfinite(c.spread)) {
      EXPECT_DOUBLE_EQ(cur.delta_spread.value.get(), std::fabs(c.spread - 1.0));
    }
  }
  // The last case follows a failing one, so zero differences and green colours show that a verdict
  // is worked out afresh and does not stick.
  EXPECT_DOUBLE_EQ(cur.delta_energy.value.get(), 0.0);

  // Gray with 0 means not judged, which differs from a judged difference of 0, shown in green.
  GQL::clearVerdict(cur);
  for (const AnalogIO* delta : {&cur.delta_energy, &cur.delta_d80, &cur.delta_spread, &cur.delta_peak_percentage}) {
    EXPECT_EQ(delta->value.get(), 0.0);
    EXPECT_EQ(delta->color.get(), "gray");
  }
  EXPECT_EQ(cur.result_state.value.get(), "n/a");
  EXPECT_EQ(cur.result_state.color.get(), "gray");
}

TEST_F(GqlBeam, WithinTolerances) {
  make();
  reference(100.0, 7.5, 1.0, 0.5);
  tolerances(3.0, 1.0, 2.0, 2.0);
  const double nan = std::nan("");
  struct Case {
    // The arguments go energy, spread, d80, peak. The rows holding NaN guard the direction of the
    // comparison: any ordered comparison with NaN is false, so a check written as difference >
    // tolerance would let such a beam through, while one written as difference <= tolerance
    // rejects it.
    double energy, spread, d80, peak;
    bool within;
  } cases[] = {{103.0, 3.0, 8.5, 2.5, true},  {100.0, 1.0, 7.5, 0.5, true},   {0.0, 1.0, 7.5, 0.5, false},
               {103.5, 1.0, 7.5, 0.5, false}, {100.0, 3.5, 7.5, 0.5, false},  {100.0, 1.0, 8.75, 0.5, false},
               {100.0, 1.0, 7.5, 2.75, false}, {100.0, nan, 7.5, 0.5, false}, {nan, 1.0, 7.5, 0.5, false},
               {100.0, 1.0, 7.5, nan, false}};
  for (const Case& c : cases)
    EXPECT_EQ(product->withinTolerances(c.energy, c.spread, c.d80, c.peak), c.within)
        << c.energy << " " << c.spread << " " << c.d80 << " " << c.peak;
}

// ------------------------------------------------------------------ live evaluation

TEST_F(GqlBeam, TheLiveEvaluationNeedsADetectorAFitAndNoStoreUnderWay) {
  make();
  EV370ADC& adc = product->adc;
  GQLDataSet& cur = product->current_data_set;
  adc.sample_units.value.set("na");
  adc.integration_frequency.value.set(2000.0);
  GaussianFit& fit = product->gaussian_fit;
  // The fit is written by hand and no samples are run. At 2000 Hz a value in nA becomes half as
  // many pC, so amplitude 10 should come out as 5 and the channel sum 200 as 100.
  fit.error_code.value.set(0);
  fit.mean.value.set(61.0f);
  fit.standard_deviation.value.set(4.0f);
  fit.amplitude.value.set(10.0f);
  adc.channel_sum.value.set(200.0f);
  // Values differ from channel to channel and colours alternate, so a channel copied to the wrong
  // place is caught. A later call with another base tells a fresh copy from a stale one.
  auto channels = [&](float base) {
    for (std::size_t c = 0; c < 128; ++c) {
      adc.channels[c].value.set(base + float(c));
      adc.channels[c].color.set(c % 2 ? "orange" : "violet");
    }
  };
  // The live set holds charges, not ADC readings, hence the factor 0.5; the colour is carried over
  // as it is.
  auto channels_copied = [&](float base) {
    for (std::size_t c = 0; c < 128; ++c) {
      ASSERT_FLOAT_EQ(cur.channels[c].value.get(), 0.5f * (base + float(c))) << c;
      ASSERT_EQ(cur.channels[c].color.get(), c % 2 ? "orange" : "violet") << c;
    }
  };

  // No detector: only the channels, and the fit vector emptied.
  cur.gaussian_fit_vector.value.set({1.0, 2.0});
  channels(2.0f);
  product->evaluateLive();
  channels_copied(2.0f);
  EXPECT_TRUE(cur.gaussian_fit_vector.value.get().empty());
  EXPECT_EQ(cur.mean_energy.value.get(), 0.0);

  // With a detector: the quantities and the fit vector in its order.
  linearDetector();
  tick();
  product->evaluateLive();
  EXPECT_FLOAT_EQ(cur.mean_energy.value.get(), 110.0f);
  EXPECT_FLOAT_EQ(cur.total_charge.value.get(), 100.0f);
  EXPECT_FLOAT_EQ(cur.amplitude.value.get(), 5.0f);
  EXPECT_NEAR(cur.peak_percentage.value.get(), 100.0 / (5.0 * std::sqrt(2.0) * 4.0), 1e-5);
  EXPECT_FALSE(cur.collect_time.value.get().empty());
  // The order is mean, sigma, amplitude, theoretical sigma. The amplitude is the converted charge
  // 5, not the fit's 10, so the curve matches the channels copied beside it.
  EXPECT_EQ(cur.gaussian_fit_vector.value.get(),
            (std::vector<double>{61.0, 4.0, 5.0, cur.theoretical_sigma.value.get()}));
  EXPECT_GT(cur.theoretical_sigma.value.get(), 0.0);
  EXPECT_EQ(cur.result_state.value.get(), "n/a") << "no reference loaded";

  // Each of the conditions freezes the results but not the channels.
  struct Freeze {
    const char* what;
    std::function<void(bool)> apply;
  } freezes[] = {
      {"store under way", [&](bool on) { product->busy.store(on); }},
      {"fit error", [&](bool on) { fit.error_code.value.set(on ? 3 : 0); }},
      {"empty nickname", [&](bool on) { product->detector_data.nickname.value.set(on ? "" : "Alpha"); }},
      {"empty serial number", [&](bool on) { product->detector_data.serial_number.value.set(on ? "" : "A1"); }},
  };
  // While a condition holds, the fit moves to 71, which would read 120 MeV; an energy still at 110
  // shows that the results were left alone, while the fit vector is emptied. Releasing the
  // condition and restoring 61 must bring the four entries back, so each round starts from the
  // same state.
  for (const Freeze& freeze : freezes) {
    SCOPED_TRACE(freeze.what);
    tick();
    freeze.apply(true);
    fit.mean.value.set(71.0f);
    channels(4.0f);
    product->evaluateLive();
    channels_copied(4.0f);
    EXPECT_FLOAT_EQ(cur.mean_energy.value.get(), 110.0f);
    EXPECT_TRUE(cur.gaussian_fit_vector.value.get().empty());
    tick();
    freeze.apply(false);
    fit.mean.value.set(61.0f);
    product->evaluateLive();
    EXPECT_EQ(cur.gaussian_fit_vector.value.get().size(), 4u);
  }

  // A reference: the live verdict; none again: the verdict cleared.
  reference(110.0, cur.d80.value.get(), cur.energy_spread.value.get(), cur.peak_percentage.value.get());
  tick();
  product->evaluateLive();
  EXPECT_EQ(cur.result_state.value.get(), "Pass");
  EXPECT_EQ(cur.delta_energy.color.get(), "green");
  tick();
  // Mean 71 reads 50 + 70 = 120 MeV, 10 above the reference, while the other tolerances are not
  // what decides the energy's own colour.
  fit.mean.value.set(71.0f);
  product->evaluateLive();
  EXPECT_EQ(cur.result_state.value.get(), "Fail");
  EXPECT_EQ(cur.delta_energy.color.get(), "red");
  EXPECT_FLOAT_EQ(cur.delta_energy.value.get(), 10.0f);
  // Only the energy is 0; the other three values are set to show that the energy alone decides
  // whether a reference counts as loaded.
  reference(0.0, 7.0, 1.0, 1.0);
  tick();
  product->evaluateLive();
  EXPECT_EQ(cur.result_state.value.get(), "n/a");
  EXPECT_EQ(cur.delta_energy.value.get(), 0.0);
  EXPECT_EQ(cur.delta_energy.color.get(), "gray");
}

// ------------------------------------------------------------------ analysis

TEST_F(GqlBeam, AnAnalysisLocksTheButtonsNumbersJudgesAndStoresTheBeam) {
  makeWithTables();
  linearDetector();
  EV370ADC& adc = product->adc;
  adc.sample_units.value.set("na");
  adc.integration_frequency.value.set(2000.0);
  TableWindowAcquisition& window = adc.data_acquisition;
  struct Seen {
    bool collect_readonly, cancel_readonly, cancel_spinning;
  };
  std::vector<Seen> seen;
  // The buttons are released again before the collection returns, so their locked state can be
  // seen only from inside the analysis. The name changes part way through it, which makes its
  // change event a convenient point to look.
  result().beam_name.value.get(EVENT_VALUE_CHANGED).connect([&] {
    seen.push_back({window.collect_button.readonly.get(), window.cancel_button.readonly.get(),
                    window.cancel_button.spinning.value.get()});
  });
  list().selected_row_index.value.set(0);
  reference(0.0, 0.0, 0.0, 0.0);

  collect(repeated(gql_beam_profile(60.0, 6.0, 40.0), 20));
  ASSERT_FALSE(seen.empty());
  for (const Seen& s : seen) {
    EXPECT_TRUE(s.collect_readonly);
    EXPECT_TRUE(s.cancel_readonly);
    EXPECT_TRUE(s.cancel_spinning);
  }
  EXPECT_FALSE(window.collect_button.readonly.get());
  EXPECT_FALSE(window.cancel_button.readonly.get());
  EXPECT_FALSE(window.cancel_button.spinning.value.get());
  // Row indices count from the newest beam, so a new beam moves every older one down a row.
  // Dropping the selection keeps index 0 from silently pointing at another beam.
  EXPECT_EQ(list().selected_row_index.value.get(), -1);

  GQLDataSet& res = result();
  const std::string ts = res.collect_time.value.get();
  // The collect time is date, space, time of day; the beam name is that date followed by _# and
  // the day's number.
  const std::string date = ts.substr(0, ts.find(' '));
  EXPECT_EQ(res.beam_name.value.get(), date + "_#1");
  EXPECT_EQ(res.update_time.value.get(), ts);
  // The 20 samples plus the SUM row that is stored with them.
  EXPECT_EQ(res.sample_count.value.get(), 21);
  EXPECT_EQ(res.beamTypeValue(), "Normal");
  EXPECT_EQ(res.detector.value.get(), product->detector_data.detector_selection.getSelectedLabel());
  EXPECT_NEAR(res.centroid.value.get(), 61.0, 0.05);
  EXPECT_NEAR(res.sigma.value.get(), 6.0, 0.1);
  EXPECT_NEAR(res.mean_energy.value.get(), 110.0, 0.05);
  EXPECT_EQ(res.result_state.value.get(), "n/a");
  EXPECT_EQ(res.collected_detector.nickname.value.get(), "Alpha");
  EXPECT_EQ(res.collected_detector.calibrations[127].value.get(), 177.0);
  // 20 samples of the profile, in pC per integration (1 nA at 2000 Hz: 0.5 pC).
  float sum = 0.0f;
  // The Gaussian's area is about 40 x 6 x 2.5066 = 602, times 20 samples about 12032 nA, which at
  // 0.5 pC per nA is roughly 6016 pC.
  for (float v : gql_beam_profile(60.0, 6.0, 40.0)) sum += 20.0f * v;
  EXPECT_NEAR(res.total_charge.value.get(), 0.5 * sum, 1e-3 * sum);

  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main WHERE collect_time = ? AND name = ?;",
                  {ts, res.beam_name.value.get()}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main_data WHERE collect_time = ?;", {ts}), 21);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_beam_detector WHERE collected_time = ?;", {ts}), 1);
  ASSERT_EQ(list().date_time.value.get(), std::vector<std::string>{ts});
  EXPECT_EQ(list().result.value.get(), std::vector<std::string>{"n/a"});
  EXPECT_EQ(list().rows.value.get(), 1u);

  // The reference is this beam with tolerances 0: the same beam again
  // differs by exactly its tolerances and passes; its values and the
  // tolerances in force go with it.
  reference(res.mean_energy.value.get(), res.d80.value.get(), res.energy_spread.value.get(),
            res.peak_percentage.value.get());
  // With every tolerance at 0 the beam passes only if the same samples give exactly the same
  // quantities and the limit itself counts as within.
  tolerances(0.0, 0.0, 0.0, 0.0);
  const double energy = res.mean_energy.value.get();
  tick();
  collect(repeated(gql_beam_profile(60.0, 6.0, 40.0), 20));
  EXPECT_EQ(res.beam_name.value.get(), date + "_#2");
  EXPECT_EQ(res.result_state.value.get(), "Pass");
  EXPECT_EQ(res.result_state.color.get(), "green");
  // The expected energy goes through single precision on its way into the result, so the double
  // must be narrowed before an exact comparison.
  EXPECT_DOUBLE_EQ(res.expected_energy.value.get(), double(float(energy)));
  EXPECT_EQ(res.user_tolerances_energy.value.get(), 0.0);
  EXPECT_EQ(res.delta_energy.value.get(), 0.0) << "the analysis sets no differences";

  tick();
  tolerances(0.5, 0.25, 0.75, 1.5);
  // Centre 66 reads 116 MeV, 6 above the reference with only 0.5 allowed. The three other
  // tolerances differ from one another, so a mix-up while copying them into the result would show.
  collect(repeated(gql_beam_profile(66.0, 6.0, 40.0), 20));
  EXPECT_EQ(res.result_state.value.get(), "Fail");
  EXPECT_EQ(res.result_state.color.get(), "red");
  EXPECT_EQ(res.user_tolerances_d80.value.get(), 0.25);
  EXPECT_EQ(res.user_tolerances_spread.value.get(), 0.75);
  EXPECT_EQ(res.user_tolerances_peak_percentage.value.get(), 1.5);

  // No profile to fit: no centroid, E = 0, which fails against the reference.
  tick();
  collect(repeated(std::vector<float>(128, 0.0f), 5));
  EXPECT_EQ(res.mean_energy.value.get(), 0.0);
  EXPECT_EQ(res.result_state.value.get(), "Fail");
  // And with no reference loaded, n/a.
  reference(0.0, 0.0, 0.0, 0.0);
  tick();
  collect(repeated(std::vector<float>(128, 0.0f), 5));
  EXPECT_EQ(res.result_state.value.get(), "n/a");
  EXPECT_EQ(res.result_state.color.get(), "gray");
  // Each of the five collections had samples and is listed, even the two in which no beam was
  // found.
  EXPECT_EQ(list().rows.value.get(), 5u);
}

TEST_F(GqlBeam, AnEmptyCollectionTakesANumberAndStoresNothing) {
  makeWithTables();
  linearDetector();
  TableWindowAcquisition& window = product->adc.data_acquisition;
  // A cancelled collection without samples is analysed like any other.
  collect({});
  const SqliteWrapper::Rows counter = query("SELECT * FROM DailyCounter;");
  ASSERT_EQ(counter.size(), 1u);
  // The number is drawn although nothing will be stored, so gaps in a day's beam numbers are
  // normal.
  EXPECT_EQ(SqliteWrapper::cellInt(counter[0], "CurrentID"), 1);
  // The window's own rule makes cancel read-only once it is not armed;
  // the analysis of the empty table leaves all three released.
  product->analyzeBeam();
  // The direct call to analyzeBeam() draws number 2, which is why the next real beam is _#3.
  EXPECT_FALSE(window.collect_button.readonly.get());
  EXPECT_FALSE(window.cancel_button.readonly.get());
  EXPECT_FALSE(window.cancel_button.spinning.value.get());
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main;"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main_data;"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_beam_detector;"), 0);
  EXPECT_TRUE(list().date_time.value.get().empty());
  collect(repeated(gql_beam_profile(40.0, 5.0, 10.0), 3));
  // The date takes 10 characters. The check comes first because substr(10) throws on a shorter
  // name.
  ASSERT_GT(result().beam_name.value.get().size(), 10u);
  EXPECT_EQ(result().beam_name.value.get().substr(10), "_#3");
  EXPECT_EQ(list().date_time.value.get().size(), 1u);
}

TEST_F(GqlBeam, SuppressedChannelsContributeNothing) {
  makeWithTables();
  linearDetector();
  EV370ADC& adc = product->adc;
  adc.sample_units.value.set("na");
  adc.integration_frequency.value.set(1000.0);  // 1 nA: 1 pC
  // Channel numbers count from 1, so 3 and 10 are the indices 2 and 9 tested below.
  adc.suppressed_channels.value.set({3, 10});
  std::vector<std::vector<float>> samples;
  for (int i = 0; i < 4; ++i) {
    std::vector<float> sample(128);
    // Each value names its own origin: channel number plus 1000 for each earlier sample. Channel 5
    // of the third sample is 2005, and its SUM over the four samples is 4 x 5 + 1000 x (0 + 1 + 2
    // + 3) = 6020.
    for (std::size_t c = 0; c < 128; ++c) sample[c] = float(c + 1) + 1000.0f * float(i);
    samples.push_back(sample);
  }
  collect(samples);
  const std::string ts = result().collect_time.value.get();
  // Timestamps are text, and letters sort after digits, so the SUM row comes last, at index 4.
  const SqliteWrapper::Rows rows =
      query("SELECT * FROM gql_main_data WHERE collect_time = ? ORDER BY timestamp;", {ts});
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(r);
    const bool sum = r == 4;
    EXPECT_EQ(SqliteWrapper::cellText(rows[r], "timestamp"), sum ? std::string("SUM") : GQL::formatFixed(0.001 * r, 3));
    for (std::size_t c = 0; c < 128; ++c) {
      // The default of -1 can never be an expected value here, so a missing column fails the
      // check, also for a suppressed channel that should hold 0.
      const double stored = SqliteWrapper::cellReal(rows[r], gql_schema::data_column(unsigned(c)), -1.0);
      if (c == 2 || c == 9) {
        EXPECT_EQ(stored, 0.0) << c;
        continue;
      }
      // Each channel reads its own column whatever comes before it.
      const double expected = sum ? 4.0 * double(c + 1) + 6000.0 : double(c + 1) + 1000.0 * double(r);
      ASSERT_DOUBLE_EQ(stored, expected) << c;
    }
  }
  EXPECT_EQ(result().collected_detector.suppressed_channels.value.get(), "3, 10");
  const SqliteWrapper::Rows snapshot = query("SELECT * FROM gql_beam_detector WHERE collected_time = ?;", {ts});
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(SqliteWrapper::cellText(snapshot[0], "suppressed_channels"), "3, 10");
  EXPECT_EQ(SqliteWrapper::cellText(snapshot[0], "nickname"), "Alpha");
  EXPECT_DOUBLE_EQ(SqliteWrapper::cellReal(snapshot[0], "calibration127"), 177.0);
  // Over the 126 remaining channels this is 4 x 8243 + 126 x 6000 = 788972. All sums are whole
  // numbers far below 2^24, which even single precision holds exactly, so an exact comparison is
  // fair.
  double total = 0.0;
  for (std::size_t c = 0; c < 128; ++c)
    if (c != 2 && c != 9) total += 4.0 * double(c + 1) + 6000.0;
  EXPECT_DOUBLE_EQ(result().total_charge.value.get(), total);
}

// ------------------------------------------------------------------ records

TEST_F(GqlBeam, TheDailyCounterNumbersBeamsAndRunPresetsApart) {
  makeWithTables();
  linearDetector();
  collect(repeated(gql_beam_profile(50.0, 5.0, 10.0), 3));
  const std::string first = result().beam_name.value.get();
  const std::string date = result().collect_time.value.get().substr(0, 10);
  EXPECT_EQ(first, date + "_#1");
  SqliteWrapper::Rows counter = query("SELECT * FROM DailyCounter WHERE DateKey = ?;", {date});
  // One row per date carries both counters, each in its own column; the beam just stored moved
  // only CurrentID.
  ASSERT_EQ(counter.size(), 1u);
  EXPECT_EQ(SqliteWrapper::cellInt(counter[0], "CurrentID"), 1);
  EXPECT_EQ(SqliteWrapper::cellInt(counter[0], "CurrentRunPresetID", -1), 0);
  collect(repeated(gql_beam_profile(50.0, 5.0, 10.0), 3));
  EXPECT_EQ(result().beam_name.value.get(), date + "_#2");
  // True draws from the run preset counter, false from the beam counter. Both start at 1 although
  // two beams have already been numbered today.
  EXPECT_EQ(product->nextDailyId(date, true), 1);
  EXPECT_EQ(product->nextDailyId(date, true), 2);
  counter = query("SELECT * FROM DailyCounter;");
  ASSERT_EQ(counter.size(), 1u);
  EXPECT_EQ(SqliteWrapper::cellInt(counter[0], "CurrentID"), 2);
  // Another day starts both counters afresh; a quote in the key stays text.
  EXPECT_EQ(product->nextDailyId("2031-02-03", true), 1);
  EXPECT_EQ(product->nextDailyId("2031-02-03", false), 1);
  // The key is passed as a bound value, so the quote cannot end the statement. The beam count on
  // the next line shows that gql_main is still there with its two rows.
  EXPECT_EQ(product->nextDailyId("x'; DROP TABLE gql_main; --", false), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main;"), 2);
  // A counter that is no integer reads 0; no table, -1.
  ASSERT_TRUE(product->database.exec("UPDATE DailyCounter SET CurrentID = 2.5 WHERE DateKey = ?;", {"2031-02-03"}));
  EXPECT_EQ(product->nextDailyId("2031-02-03", false), 0);
  ASSERT_TRUE(product->database.exec("DROP TABLE DailyCounter;"));
  // Real numbers start at 1, so 0 and -1 can both be told apart from a number that was drawn.
  EXPECT_EQ(product->nextDailyId(date, false), -1);
}

TEST_F(GqlBeam, CallersOnTwoThreadsNeverDrawOneNumber) {
  makeWithTables();
  // Each thread fills its own vector, so no lock is needed; the second is read only after the
  // join.
  std::vector<int> drawn[2];
  std::thread other([&] {
    for (int i = 0; i < 40; ++i) drawn[1].push_back(product->nextDailyId("2030-01-01", false));
  });
  for (int i = 0; i < 40; ++i) drawn[0].push_back(product->nextDailyId("2030-01-01", false));
  other.join();
  std::vector<int> all = drawn[0];
  all.insert(all.end(), drawn[1].begin(), drawn[1].end());
  std::sort(all.begin(), all.end());
  // Sorted, the 80 numbers must be exactly 1 to 80. A number drawn twice would repeat a value, and
  // a lost update would also leave the end short of 80.
  for (int i = 0; i < 80; ++i) ASSERT_EQ(all[std::size_t(i)], i + 1);
}

TEST_F(GqlBeam, AStoredBeamReloadsAsTheReferenceFromItsSumRow) {
  makeWithTables();
  linearDetector();
  product->adc.sample_units.value.set("na");
  product->adc.integration_frequency.value.set(1000.0);
  collect(repeated(gql_beam_profile(70.0, 5.0, 8.0), 6));
  const GQLDataSet& res = result();
  const std::string ts = res.collect_time.value.get();
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main_data WHERE collect_time = ? AND timestamp = 'SUM';", {ts}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main_data WHERE collect_time = ?;", {ts}), 7);

  product->loadReferenceBeam(ts);
  const GQLDataSet& master = product->master_data_set;
  EXPECT_EQ(master.collect_time.value.get(), ts);
  // The beam was stored as Normal and never promoted; loading it as the reference is what makes
  // the type in this set Master.
  EXPECT_EQ(master.beamTypeValue(), "Master");
  EXPECT_EQ(master.beam_name.value.get(), res.beam_name.value.get());
  EXPECT_NEAR(master.mean_energy.value.get(), res.mean_energy.value.get(), 1e-4);
  EXPECT_NEAR(master.d80.value.get(), res.d80.value.get(), 1e-4);
  EXPECT_NEAR(master.peak_percentage.value.get(), res.peak_percentage.value.get(), 1e-4);
  const std::vector<float> profile = gql_beam_profile(70.0, 5.0, 8.0);
  // The reference holds the sum over the samples, not one sample: at the centre 6 x 8 = 48 pC, as
  // 1 nA is 1 pC at 1000 Hz.
  for (std::size_t c = 0; c < 128; ++c)
    ASSERT_NEAR(master.channels[c].value.get(), 6.0 * profile[c], 1e-3 + 1e-6 * profile[c]) << c;

  // A collect time that matches nothing leaves no reference.
  product->loadReferenceBeam("1999-01-01 00:00:00.000000");
  // A failed lookup must wipe the beam loaded before it. Left in place, the old reference would go
  // on judging new beams.
  EXPECT_EQ(master.mean_energy.value.get(), 0.0);
  EXPECT_EQ(master.channels[70].value.get(), 0.0);
}

TEST_F(GqlBeam, SampleTimesKeepEverySampleAtHalfAMillisecond) {
  makeWithTables();
  linearDetector();
  EV370ADC& adc = product->adc;
  // At 2000 Hz the step is 0.0005 s. Cut to three decimals it would read 0.000, the same as the
  // first sample, so the time is then written with six decimals.
  struct Case {
    double frequency;
    const char* second_time;
  } cases[] = {{1000.0, "0.001"}, {2000.0, "0.000500"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    tick();
    // The sample frequency spaces the sample times; the integration frequency, which sets the
    // charge, is a separate setting and is not touched here.
    adc.sample_frequency.value.set(c.frequency);
    collect(repeated(gql_beam_profile(30.0, 4.0, 5.0), 10));
    const std::string ts = result().collect_time.value.get();
    const SqliteWrapper::Rows rows =
        query("SELECT timestamp FROM gql_main_data WHERE collect_time = ? ORDER BY timestamp;", {ts});
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(SqliteWrapper::cellText(rows[1], "timestamp"), c.second_time);
    EXPECT_EQ(SqliteWrapper::cellText(rows[10], "timestamp"), "SUM");
  }
}

TEST_F(GqlBeam, ABeamThatCannotBeStoredLeavesNothingAndNoListRow) {
  makeWithTables();
  linearDetector();
  // A beam of that collect time and name already stored: the summary row's
  // key clashes, and the samples and snapshot go back with it.
  GQLDataSet& beam = product->compare_data_set;
  beam.clear();
  beam.collect_time.value.set("2030-05-06 07:08:09.000001");
  beam.beam_name.value.set("2030-05-06_#1");
  beam.mean_energy.value.set(120.0);
  beam.energy_spread.value.set(std::nan(""));
  // A row is the sample time in seconds followed by the 128 channel values, hence 129 entries.
  std::vector<GQL::SampleRow> rows(3, GQL::SampleRow(129, 1.0f));
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i][0] = 0.001f * float(i);
  ASSERT_TRUE(product->storeBeam(beam, &rows));
  EXPECT_EQ(list().rows.value.get(), 1u);
  const SqliteWrapper::Rows stored = query("SELECT * FROM gql_main;");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].at("energy_spread").type, "NULL") << "a value that is no number is stored as NULL";
  EXPECT_DOUBLE_EQ(SqliteWrapper::cellReal(stored[0], "mean_energy"), 120.0);
  EXPECT_TRUE(std::isnan(list().energy_spread.value.get()[0]));

  // Only d80 changes. It is not part of the key, so the second store still clashes with the first.
  beam.d80.value.set(3.0);
  EXPECT_FALSE(product->storeBeam(beam, &rows));
  // The flag has to drop on the failing path too: the live evaluation is frozen for as long as it
  // is set.
  EXPECT_FALSE(product->busy.load());
  EXPECT_EQ(list().rows.value.get(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main;"), 1);
  // The rows are stored as handed over, with no SUM row added, so 3 are expected. Samples left
  // behind by the refused store would make it 6.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main_data;"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_beam_detector;"), 1);
}

TEST_F(GqlBeam, PromotingTheSelectedRowMakesItTheReference) {
  makeWithTables();
  linearDetector();
  // With the linear detector these are beams of 90, 100 and 110 MeV, stored in that order.
  for (double centre : {40.0, 50.0, 60.0}) {
    tick();
    collect(repeated(gql_beam_profile(centre, 5.0, 10.0), 4));
  }
  const std::vector<std::string> times = list().date_time.value.get();
  ASSERT_EQ(times.size(), 3u);
  auto masters = [&] { return count("SELECT COUNT(*) AS n FROM gql_main WHERE beam_type = 'Master';"); };

  // No selection, the first index past the three rows, and one well beyond: each must leave both
  // the store and the reference untouched.
  for (int index : {-1, 3, 7}) {
    list().selected_row_index.value.set(index);
    product->promote_btn.value.set(true);
    product->promote_btn.emit(EVENT_IO_PRESSED);
    EXPECT_EQ(masters(), 0) << index;
    EXPECT_EQ(product->master_data_set.mean_energy.value.get(), 0.0) << index;
  }

  // The top row is the newest beam.
  list().selected_row_index.value.set(0);
  product->promote_btn.emit(EVENT_IO_PRESSED);
  EXPECT_EQ(masters(), 1);
  const SqliteWrapper::Rows promoted = query("SELECT * FROM gql_main WHERE collect_time = ?;", {times.back()});
  ASSERT_EQ(promoted.size(), 1u);
  EXPECT_EQ(SqliteWrapper::cellText(promoted[0], "beam_type"), "Master");
  // Promotion renews the update time and takes the mean energy as the nominal one, while the
  // collect time stays, as it identifies the beam.
  EXPECT_NE(SqliteWrapper::cellText(promoted[0], "update_time"), times.back());
  EXPECT_EQ(SqliteWrapper::cellReal(promoted[0], "nominal_energy"), SqliteWrapper::cellReal(promoted[0], "mean_energy"));
  EXPECT_EQ(product->master_data_set.collect_time.value.get(), times.back());
  EXPECT_NEAR(product->master_data_set.mean_energy.value.get(), 110.0, 0.05);
  EXPECT_NEAR(product->master_data_set.nominal_energy.value.get(), 110.0, 0.05);

  // The reference beam left the list of normal beams: row 1 is now the oldest.
  EXPECT_EQ(list().date_time.value.get(), (std::vector<std::string>{times[0], times[1]}));
  // Two beams are left, so index 1 means element 2 - 1 - 1 = 0, the oldest. The direct call does
  // the same work as the button.
  list().selected_row_index.value.set(1);
  product->promoteToReference();
  EXPECT_EQ(product->master_data_set.collect_time.value.get(), times.front());
}

TEST_F(GqlBeam, APromotionTheStoreRefusesLoadsNoReference) {
  makeWithTables();
  linearDetector();
  collect(repeated(gql_beam_profile(50.0, 5.0, 10.0), 4));
  const std::vector<std::string> times = list().date_time.value.get();
  ASSERT_EQ(times.size(), 1u);
  // The store keeps its beams as they are: the promotion's update fails.
  ASSERT_TRUE(product->database.exec(
      "CREATE TRIGGER frozen BEFORE UPDATE ON gql_main BEGIN SELECT RAISE(ABORT, 'frozen'); END;"));
  list().selected_row_index.value.set(0);
  {
    test::CapturedOutput out;
    product->promote_btn.emit(EVENT_IO_PRESSED);
    EXPECT_TRUE(out.contains("frozen"));
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main WHERE beam_type = 'Master';"), 0);
  // The reference is loaded only once the update has succeeded. Otherwise the product would judge
  // against a beam that the store does not regard as a Master beam.
  EXPECT_EQ(product->master_data_set.collect_time.value.get(), "");
  EXPECT_EQ(product->master_data_set.mean_energy.value.get(), 0.0);
  // The reference lookup agrees: no Master beam near this one's energy.
  product->findReferenceBeam(result().mean_energy.value.get());
  EXPECT_EQ(product->master_data_set.collect_time.value.get(), "");
}

TEST_F(GqlBeam, TheReferenceLookupTakesTheNewestMasterBeamWithinTheTolerance) {
  {
    // The beams are written before make(), because the lookup already runs at start; the scope
    // closes this connection first.
    SqliteWrapper db(GQL::kDatabasePath);
    ASSERT_TRUE(gql_schema::create_beam_tables(db));
    struct Stored {
      const char* time;
      double energy;
      // Looking up 150 with tolerance 0.5 accepts 149.5 to 150.5, both ends included. That leaves
      // out 149.49 and 150.51, and 150.5 is no Master beam. Of the two left, 149.5 wins over 150.2
      // because it was collected later, although the other is nearer in energy.
      const char* type;
    } beams[] = {{"2030-01-01 10:00:00.000000", 149.5, "Master"}, {"2030-01-02 10:00:00.000000", 149.49, "Master"},
                 {"2030-01-03 10:00:00.000000", 150.5, "Normal"}, {"2030-01-04 10:00:00.000000", 150.51, "Master"},
                 {"2029-12-01 10:00:00.000000", 150.2, "Master"}, {"2030-01-05 10:00:00.000000", 0.3, "Master"}};
    for (const Stored& b : beams)
      ASSERT_TRUE(db.exec("INSERT INTO gql_main (collect_time, name, mean_energy, d80, beam_type) VALUES (?, ?, ?, "
                          "?, ?);",
                          {b.time, std::string("beam ") + b.time, b.energy, 7.0, b.type}));
  }
  // The expected energy 0 is looked up when the input starts.
  make();
  GQLDataSet& master = product->master_data_set;
  EXPECT_EQ(master.collect_time.value.get(), "2030-01-05 10:00:00.000000");
  EXPECT_DOUBLE_EQ(master.mean_energy.value.get(), 0.3);

  product->user_tolerances.mean_energy.value.set(0.5);
  tick();
  // Changing the input starts the lookup by itself; no separate call is needed.
  product->expected_energy_input.value.set(150.0);
  EXPECT_EQ(master.collect_time.value.get(), "2030-01-01 10:00:00.000000");
  EXPECT_DOUBLE_EQ(master.mean_energy.value.get(), 149.5);
  EXPECT_EQ(master.beam_name.value.get(), "beam 2030-01-01 10:00:00.000000");
  // These beams have no sample rows, so the energy, name and d80 must come from the summary row.
  EXPECT_DOUBLE_EQ(master.d80.value.get(), 7.0);

  // Nothing in the window clears the reference.
  tick();
  product->expected_energy_input.value.set(160.0);
  EXPECT_EQ(master.mean_energy.value.get(), 0.0);
  EXPECT_EQ(master.collect_time.value.get(), "");
  product->findReferenceBeam(0.0);
  EXPECT_DOUBLE_EQ(master.mean_energy.value.get(), 0.3);
}

TEST_F(GqlBeam, TheBeamListKeepsAtMost99Rows) {
  make();
  // The hundredth post drops the oldest row, t0, so the list then runs from t1 to t99. The post's
  // number doubles as its total charge, which lets that column be checked as well.
  for (int i = 0; i < 100; ++i) {
    list().postMessage("t" + std::to_string(i), "b" + std::to_string(i), 1.0, 2.0, 3.0, 4.0, 5.0, double(i), "Pass");
    if (i < 99) {
      ASSERT_EQ(list().rows.value.get(), unsigned(i + 1));
    }
  }
  EXPECT_EQ(list().rows.value.get(), 99u);
  const std::vector<std::string> times = list().date_time.value.get();
  ASSERT_EQ(times.size(), 99u);
  EXPECT_EQ(times.front(), "t1");
  EXPECT_EQ(times.back(), "t99");
  // Every column has to be trimmed together. One left longer would shift against the others, and a
  // row would mix values from two beams.
  for (std::size_t n :
       {list().selected.value.get().size(), list().beam_name.value.get().size(),
        list().nominal_energy.value.get().size(), list().measured_energy.value.get().size(),
        list().d80.value.get().size(), list().energy_spread.value.get().size(),
        list().peak_percentage.value.get().size(), list().total_charge.value.get().size(),
        list().result.value.get().size()})
    EXPECT_EQ(n, 99u);
  EXPECT_EQ(list().total_charge.value.get().front(), 1.0);
  EXPECT_EQ(list().measured_energy.getLabel(), "Mean Energy");
  EXPECT_EQ(list().d80.units.get(), "cm");
}

// ------------------------------------------------------------------ on the simulated board

struct GqlBeamOnBoard : GqlBeam {
  // A Gaussian beam over the detector's strips, centred where "beam/centre" says.
  void beam(double centre) {
    // The shape refers to its amplitude and centre by name and finds them through the world.
    // Calling this again replaces the sources, which is how a test moves the beam.
    sim::AnalogWorld& world = simulated->analog();
    world.setSource("beam/amplitude", std::make_shared<sim::ConstantSource>(50e-9));
    world.setSource("beam/centre", std::make_shared<sim::ConstantSource>(centre));
    sim::ProfileSource::Shape shape;
    shape.amplitude = "beam/amplitude";
    shape.centre = "beam/centre";
    shape.width = 6.0;
    // Strip s feeds the input that channel s reads, so the profile lies
    // over the channels in order.
    for (std::uint32_t s = 0; s < 128; ++s)
      shape.wiring.push_back(static_cast<std::uint32_t>(product->adc.pin_mapping_mode.mapIndex(s)));
    world.setSource(sim::ev370::kSource, std::make_shared<sim::ProfileSource>(world, shape));
  }
  // Runs the board until the window has taken its samples (bounded).
  void collectOnBoard(unsigned samples) {
    TableWindowAcquisition& window = product->adc.data_acquisition;
    window.start_trigger.enabled.value.set(false);
    window.buffer_size.value.set(samples);
    window.collect();
    // The window disarms itself once its buffer is full. The bound keeps a window that never fills
    // from hanging the test, and the assertion after the loop reports that case.
    for (int i = 0; i < 2000 && window.armed.value.get(); ++i) step();
    ASSERT_FALSE(window.armed.value.get());
  }
  void step() {
    // The board has to advance before the ADC processes its buffer, otherwise the step would have
    // no new samples to work on.
    simulated->advance(1);
    tick();
    product->adc.processBufferedData();
  }
};

TEST_F(GqlBeamOnBoard, ACollectionIsAnalysedStoredListedAndJudged) {
  makeWithTables();
  linearDetector();
  beam(60.0);
  // Runs a few cycles so that the fit and the live evaluation have seen the beam before anything
  // is compared.
  for (int i = 0; i < 20; ++i) step();
  // The live evaluation follows the board's own fit.
  EXPECT_NEAR(product->current_data_set.mean_energy.value.get(), 110.0, 1.0);

  collectOnBoard(100);
  const GQLDataSet& res = result();
  const std::string ts = res.collect_time.value.get();
  EXPECT_NEAR(res.mean_energy.value.get(), 110.0, 1.0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main_data WHERE collect_time = ?;", {ts}), 101);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_beam_detector WHERE collected_time = ?;", {ts}), 1);
  const SqliteWrapper::Rows stored = query("SELECT * FROM gql_main WHERE collect_time = ?;", {ts});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NEAR(SqliteWrapper::cellReal(stored[0], "mean_energy"), 110.0, 1.0);
  EXPECT_EQ(SqliteWrapper::cellInt(stored[0], "sample_count"), 101);
  ASSERT_EQ(list().date_time.value.get().size(), 1u);
  EXPECT_EQ(list().date_time.value.get()[0], ts);

  list().selected_row_index.value.set(0);
  product->promote_btn.emit(EVENT_IO_PRESSED);
  // This looks the reference up by energy. It finds the beam only because the promotion changed
  // its stored type to Master.
  product->expected_energy_input.value.set(110.0);
  EXPECT_EQ(product->master_data_set.collect_time.value.get(), ts);

  collectOnBoard(100);
  EXPECT_EQ(res.result_state.value.get(), "Pass");
  EXPECT_EQ(product->current_data_set.result_state.value.get(), "Pass");

  // Centre 70 reads 120 MeV against a reference of 110. The steps after it let the live values
  // follow before the next collection starts.
  beam(70.0);
  for (int i = 0; i < 20; ++i) step();
  collectOnBoard(100);
  EXPECT_NEAR(res.mean_energy.value.get(), 120.0, 1.0);
  EXPECT_EQ(res.result_state.value.get(), "Fail");
  EXPECT_EQ(product->current_data_set.result_state.value.get(), "Fail");
  // The promoted first beam is listed no more.
  EXPECT_EQ(list().rows.value.get(), 2u);
}

// The live evaluation on the acquisition thread while analyses run on the
// root's loop. Run under `make tsan` for the races.
TEST_F(GqlBeamOnBoard, LiveEvaluationAndAnalysesRunOnTheirOwnThreads) {
  makeWithTables();
  linearDetector();
  beam(60.0);
  // From here on posted work runs on the root's loop instead of in the calling thread, so
  // collections and their analyses overlap with the acquisition thread.
  root.post_on_loop.store(true);
  std::atomic<bool> running{true};
  std::atomic<unsigned> cycles{0};
  product->adc.get(EV370ADC::EVENT_UPDATE).connect([&cycles] { cycles.fetch_add(1); });
  std::thread acquisition([&] {
    while (running.load()) {
      simulated->advance(1);
      // The acquisition thread moves the cached clock itself, 1 microsecond per cycle, in place of
      // the fixture's tick().
      xtime::cached_ns.fetch_add(1000);
      product->adc.processBufferedData();
      std::this_thread::sleep_for(100us);
    }
  });
  // Stopped however the test ends, before the product goes.
  struct Join {
    std::atomic<bool>& running;
    std::thread& thread;
    test::TestRoot& root;
    // A failing ASSERT returns from the test early, and destroying a std::thread that is still
    // joinable ends the process. This object is declared after the thread and so is destroyed
    // before it. On the normal path the thread is already joined, hence the joinable() check.
    ~Join() {
      running.store(false);
      if (thread.joinable()) thread.join();
      root.post_on_loop.store(false);
    }
  } join{running, acquisition, root};
  TableWindowAcquisition& window = product->adc.data_acquisition;
  window.start_trigger.enabled.value.set(false);
  window.buffer_size.value.set(50u);
  for (int beam_index = 1; beam_index <= 3; ++beam_index) {
    window.collect();
    const auto end = std::chrono::steady_clock::now() + 30s;
    // The analysis finishes on another thread, so the stored row is the sign that it is done.
    // Waiting for it before the next collect() keeps the three beams apart, and the deadline stops
    // a lost analysis from hanging the test.
    while (count("SELECT COUNT(*) AS n FROM gql_main;") < beam_index && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(count("SELECT COUNT(*) AS n FROM gql_main;"), beam_index);
  }
  running.store(false);
  acquisition.join();
  // Guards against an empty result: the acquisition thread must really have been cycling while the
  // beams were analysed.
  EXPECT_GT(cycles.load(), 100u);
  // Each beam stores its 50 samples and one SUM row, 153 rows in all.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_main_data;"), 3 * 51);
  EXPECT_NEAR(product->current_data_set.mean_energy.value.get(), 110.0, 1.0);
  root.post_on_loop.store(false);
}

}  // namespace
