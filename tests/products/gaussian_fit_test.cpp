// The Gaussian profile fit: a table of profiles with their error codes and
// results, the noise threshold, the error value, the enable switch, the time
// stamps, the fast logarithm, the tooltip routine and the renderings.

#include "products/GaussianFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <limits>
#include <string>
#include <vector>

#include "formats/HTML.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

using test::named;

// Length of every test profile and the channel count given to the fit. The two have to agree,
// because compute() receives a bare pointer without a length.
constexpr unsigned kGaussianChannels = 128;

// Peak 100 at channel 60 (0-based), sigma 3.
std::vector<float> gaussian_profile(double centre = 60, double sigma = 3, double peak = 100) {
  // Channels are 0-based here while the fit reports its mean 1-based, so the default centre of 60
  // comes back as 61.
  std::vector<float> samples(kGaussianChannels);
  for (unsigned i = 0; i < kGaussianChannels; ++i)
    samples[i] = static_cast<float>(peak * std::exp(-0.5 * std::pow((i - centre) / sigma, 2)));
  return samples;
}

// A flat profile of 0.1 with the given samples from channel `at` on.
std::vector<float> gaussian_sparse(unsigned at, std::vector<float> values) {
  // The background of 0.1 is positive, so it has a logarithm, yet lies well below the noise
  // threshold of 5 that a peak of 100 gives.
  std::vector<float> samples(kGaussianChannels, 0.1f);
  for (std::size_t k = 0; k < values.size(); ++k) samples[at + k] = values[k];
  return samples;
}

// The fit is held by pointer because each test builds it after the root exists, and one of them
// builds it with a time source.
struct GaussianFitTest : test::ClockedTest {
  test::TestRoot root;
  std::unique_ptr<GaussianFit> fit;

  // The parent is set before construction, and root.init() comes last so that it starts the
  // finished fit.
  void make(VTree tree = named("fit")) {
    tree.setParent(&root);
    fit = std::make_unique<GaussianFit>(tree, kGaussianChannels);
    root.init();
  }
  void TearDown() override {
    // The fit is destroyed while its parent root still stands and before the base class tears
    // down.
    fit.reset();
    test::ClockedTest::TearDown();
  }
  void runTooltipRoutine() {
    // The root records routines with their periods and priorities; the tooltip routine is found by
    // its pair 200 and 5. If nothing matches, nothing runs and the text checks fail.
    for (std::size_t i = 0; i < root.routines.size(); ++i)
      if (root.routine_periods[i] == 200 && root.routine_priorities[i] == 5) root.routines[i]();
  }
};

TEST_F(GaussianFitTest, ProfilesGiveTheirErrorCodesAndResults) {
  make();
  // A marker that no run writes itself, since the threshold is 5 % of the peak. Finding it
  // afterwards shows that the run stopped before setting the threshold.
  const float kUntouched = -7.0f;
  struct Case {
    const char* what;
    std::vector<float> samples;
    float peak;        // NaN: the profile's maximum
    double channels;   // max_signal_channels
    int error;
    float noise;       // kUntouched when the run stops before it
    float mean = 0, sigma = 0, amplitude = 0;  // checked on success
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Code 2 also covers a given peak that equals no sample, such as 99.5 against a maximum of 100.
  // Neighbours of 4.9 lie below 5 and end the run, leaving too few strips (3). Neighbours of -50
  // stay in the run but have no logarithm, so a single usable point leaves a matrix that cannot be
  // inverted (4). The samples 100, 90, 95 have logarithms of about 4.61, 4.50 and 4.55, a curve
  // that opens upward and has no real width (5).
  std::vector<Case> cases = {
      {"peak in channel 0", gaussian_profile(0), nan, 6, 2, kUntouched},
      {"peak in the last channel", gaussian_profile(kGaussianChannels - 1), nan, 6, 2, kUntouched},
      {"peak found in no channel", gaussian_profile(), 99.5f, 6, 2, kUntouched},
      {"peak below its threshold", gaussian_profile(60, 3, 0.5), nan, 6, 1, kUntouched},
      {"pure Gaussian", gaussian_profile(), nan, 6, 0, 5.0f, 61.0f, 3.0f, 100.0f},
      {"neighbours below 5 %", gaussian_sparse(59, {4.9f, 100, 4.9f}), 100, 6, 3, 5.0f},
      {"no window", gaussian_profile(), nan, 0, 3, 5.0f},
      {"negative window", gaussian_profile(), nan, -2, 3, 5.0f},
      {"logarithms bend upward", gaussian_sparse(59, {1, 100, 90, 95, 1}), 100, 6, 5, 5.0f},
      {"outer samples negative", gaussian_sparse(59, {-50, 100, -50}), 100, 6, 4, 5.0f},
  };
  // A non-positive sample inside the run keeps its position and adds nothing.
  std::vector<float> hole = gaussian_profile();
  // Two channels below the peak, where the profile would be about 80. The remaining samples still
  // lie on the same curve, so the expected results are those of the pure Gaussian.
  hole[58] = -20.0f;
  cases.push_back({"negative sample inside the run", hole, 100, 6, 0, 5.0f, 61.0f, 3.0f, 100.0f});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One fit serves all cases, so the window and the marker are set anew each time; otherwise a
    // case would inherit them from the one before.
    fit->regression_option.max_signal_channels.value.set(c.channels);
    fit->regression_option.noise_threshold.value.set(kUntouched);
    float peak = c.peak;
    if (std::isnan(peak)) peak = *std::max_element(c.samples.begin(), c.samples.end());
    EXPECT_EQ(fit->compute(c.samples.data(), peak), c.error == 0);
    EXPECT_EQ(fit->error_code.value.get(), c.error);
    EXPECT_FLOAT_EQ(fit->regression_option.noise_threshold.value.get(),
                    c.noise == kUntouched ? kUntouched : float(peak * 0.05));
    // Results are compared only after a success, because a failing run without an error value
    // leaves the figures of an earlier case in place.
    if (c.error == 0) {
      EXPECT_NEAR(fit->mean.value.get(), c.mean, 0.01);
      EXPECT_NEAR(fit->standard_deviation.value.get(), c.sigma, 0.01);
      EXPECT_NEAR(fit->amplitude.value.get(), c.amplitude, 0.05);
    }
  }
}

TEST_F(GaussianFitTest, TheRunEndsAtTheFirstChannelBelowTheThreshold) {
  make();
  // 60 and 62 hold the run; 58 and 64 are above the threshold again.
  std::vector<float> cut = gaussian_sparse(58, {80, 1, 100, 200, 100, 1, 80});
  // Differs from the other profile only at 58 and 64, beyond the samples of 1 that end the run on
  // both sides. With a peak of 200 the threshold is 10, so the run is 60 to 62 in both.
  std::vector<float> plain = gaussian_sparse(58, {1, 1, 100, 200, 100, 1, 1});
  // fitAt() is given the 0-based peak channel directly, and the symmetric samples around 61 give
  // the 1-based mean 62.
  ASSERT_TRUE(fit->fitAt(cut.data(), 61, 200));
  // Copied now, because the second fit overwrites the outputs.
  const float mean = fit->mean.value.get(), sigma = fit->standard_deviation.value.get();
  const float height = fit->amplitude.value.get();
  EXPECT_NEAR(mean, 62.0f, 1e-4);
  ASSERT_TRUE(fit->fitAt(plain.data(), 61, 200));
  // Compared exactly, not within a tolerance: if the same three samples enter both fits, the
  // results are identical to the last bit.
  EXPECT_EQ(fit->mean.value.get(), mean);
  EXPECT_EQ(fit->standard_deviation.value.get(), sigma);
  EXPECT_EQ(fit->amplitude.value.get(), height);
}

TEST_F(GaussianFitTest, ExcludedChannelsInsideTheRunCountButAddNothing) {
  make();
  std::vector<float> samples = gaussian_profile();
  samples[59] = 0.0f;  // below the threshold: would end the run
  // The flag goes by 0-based channel. This one lies right beside the peak, so without it the run
  // would stop there; counting it keeps the channels beyond at their true distance from the peak.
  fit->excluded[59] = 1;
  ASSERT_TRUE(fit->compute(samples.data(), 100.0f));
  EXPECT_NEAR(fit->mean.value.get(), 61.0f, 0.01);
  EXPECT_NEAR(fit->standard_deviation.value.get(), 3.0f, 0.01);
}

TEST_F(GaussianFitTest, ErrorValueReplacesTheOutputsOfAFailingRun) {
  IO<float> source{named(&root, "source")};
  VTree tree = named(&root, "fit");
  // Built by hand instead of through make(), because the third argument is the IO whose time stamp
  // the outputs take over.
  fit = std::make_unique<GaussianFit>(tree, kGaussianChannels, source);
  root.init();
  const std::vector<float> good = gaussian_profile();
  const std::vector<float> bad = gaussian_profile(0);

  // Each run gets a source stamp of its own, so an output's stamp tells which run wrote it last.
  source.value.setAlwaysAt(1.0f, 111000);
  ASSERT_TRUE(fit->compute(good.data(), 100.0f));
  EXPECT_EQ(fit->mean.value.timestamp(), 111000u);
  EXPECT_EQ(fit->error_code.value.timestamp(), 111000u);
  // No error value: a failing run keeps the last good fit.
  source.value.setAlwaysAt(1.0f, 222000);
  // The mean keeps the stamp 111000, not 222000: the failing run did not write it at all, rather
  // than writing the old value again.
  EXPECT_FALSE(fit->compute(bad.data(), 100.0f));
  EXPECT_NEAR(fit->mean.value.get(), 61.0f, 0.01);
  EXPECT_EQ(fit->mean.value.timestamp(), 111000u);

  // Once an error value is set, a failure writes it to all three outputs under the stamp of the
  // failing run, so old figures cannot pass for new ones.
  fit->regression_option.error_value.value.set(-1.0f);
  source.value.setAlwaysAt(1.0f, 333000);
  EXPECT_FALSE(fit->compute(bad.data(), 100.0f));
  for (IO<float>* output : {&fit->mean, &fit->standard_deviation, &fit->amplitude}) {
    EXPECT_EQ(output->value.get(), -1.0f) << output->getName();
    EXPECT_EQ(output->value.timestamp(), 333000u) << output->getName();
  }
}

TEST_F(GaussianFitTest, EveryRunNotifiesAndDisablingZeroesTheOutputs) {
  make();
  int notified[4] = {};
  IOBase* outputs[4] = {&fit->mean, &fit->standard_deviation, &fit->amplitude, &fit->error_code};
  for (int i = 0; i < 4; ++i)
    outputs[i]->valueField()->get(EVENT_VALUE_CHANGED).connect([&notified, i] { ++notified[i]; });
  const std::vector<float> good = gaussian_profile();
  ASSERT_TRUE(fit->compute(good.data(), 100.0f));
  // The same profile again gives equal results, yet the count must reach 2: a run notifies even
  // when the value stays the same.
  ASSERT_TRUE(fit->compute(good.data(), 100.0f));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(notified[i], 2) << outputs[i]->getName();

  // Switching off clears the outputs by itself, with no run in between.
  fit->enabled.value.set(false);
  EXPECT_EQ(fit->mean.value.get(), 0.0f);
  EXPECT_EQ(fit->standard_deviation.value.get(), 0.0f);
  EXPECT_EQ(fit->amplitude.value.get(), 0.0f);
  EXPECT_EQ(fit->error_code.value.get(), 0);
  // Counted from 0 again, since the clearing may have notified. From here both entry points must
  // return false without touching an output.
  for (int i = 0; i < 4; ++i) notified[i] = 0;
  EXPECT_FALSE(fit->compute(good.data(), 100.0f));
  EXPECT_FALSE(fit->fitAt(good.data(), 60, 100.0f));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(notified[i], 0) << outputs[i]->getName();
}

TEST(GaussianFitLogarithm, AgreesWithTheLibraryLogarithm) {
  // Steps of 1.3 % cover twelve decades in roughly 2100 values, so that many different mantissas
  // are tried in each power of two.
  for (double y = 1e-6; y <= 1e6; y *= 1.013) {
    const auto x = static_cast<float>(y);
    // Taken from the float that fastLog() receives, not from y, so that rounding to float does not
    // count as an error of the logarithm.
    const double exact = std::log(static_cast<double>(x));
    // The tolerance is absolute while the logarithm is below 1 in size and relative above: at 1e6
    // the logarithm is about 13.8, which allows about 0.0014.
    EXPECT_NEAR(GaussianFit::fastLog(x), exact, 1e-4 * std::max(1.0, std::abs(exact))) << y;
  }
}

TEST_F(GaussianFitTest, TheTooltipRoutineWritesTheFiguresAndFollowsTheUnits) {
  make();
  const std::vector<float> good = gaussian_profile();
  ASSERT_TRUE(fit->compute(good.data(), 100.0f));
  runTooltipRoutine();
  FigureTooltipIO::GaussianFitTooltipIO& texts = fit->figure_tooltip.gaussian_fit_tooltip_io;
  EXPECT_EQ(texts.mean.value.get(), "61.000");
  EXPECT_EQ(texts.standard_deviation.value.get(), "3.000");
  const std::string amplitude = texts.amplitude.value.get();
  // Guards the substr() below, whose start would wrap around on a text shorter than the unit.
  ASSERT_GT(amplitude.size(), 7u);
  EXPECT_EQ(amplitude.substr(amplitude.size() - 3), " pC");
  // std::stod reads the leading number and stops at the space before the unit.
  EXPECT_NEAR(std::stod(amplitude), 100.0, 0.05);
  EXPECT_NE(fit->figure_tooltip.value.get().find("61.000"), std::string::npos);
  EXPECT_EQ(fit->figure_tooltip.label_tooltip.value.get(),
            (std::vector<std::string>{"Value", "Channel", "Min", "Max", "Sum", "Average"}));

  for (const char* units : {"pA", "nA"}) {
    // One write has to reach the units of the amplitude and of the three thresholds as well as the
    // tooltip's unit text. The routine is not run in between, so the change itself carries them.
    fit->figure_tooltip.value_unit.value.set(units);
    EXPECT_EQ(fit->amplitude.units.get(), units);
    EXPECT_EQ(fit->regression_option.peak_threshold.units.get(), units);
    EXPECT_EQ(fit->regression_option.noise_threshold.units.get(), units);
    EXPECT_EQ(fit->regression_option.sum_threshold.units.get(), units);
    EXPECT_EQ(texts.amplitude_unit.value.get(), units);
  }

  // An integer format cannot take a floating-point figure. The routine must survive that, log the
  // error and leave the texts empty instead of showing the previous figures.
  texts.format_gaussian_tooltip.value.set("{0:d}");
  test::CapturedOutput captured;
  runTooltipRoutine();
  EXPECT_EQ(texts.mean.value.get(), "");
  EXPECT_EQ(texts.amplitude.value.get(), "");
  EXPECT_TRUE(captured.contains("Error: Format error !"));
}

TEST_F(GaussianFitTest, DefaultsAndRenderings) {
  make();
  EXPECT_EQ(fit->label.get(), "Gaussian Fit");
  EXPECT_EQ(fit->icon.get(), "layout-group-by");
  EXPECT_EQ(fit->error_code.detail.get(),
            "0: No error.1: Charge of peak strip is less than Peak_Threshold.2: Strip with peak charge was located in "
            "the first or last channel. 3: Not enough strips found in the peak. 4: Matrix cannot be inverted. 5: "
            "Solution to matrix inversion is invalid. ");
  EXPECT_EQ(fit->excluded.size(), kGaussianChannels);
  int option_changes = 0;
  fit->regression_option.get(EVENT_VALUE_CHANGED).connect([&] { ++option_changes; });
  fit->regression_option.weighting.value.set(3u);
  fit->regression_option.peak_threshold.value.set(2.0);
  fit->regression_option.error_value.value.set(-1.0f);  // not a threshold
  // Three settings were written but only two count: the error value does not change how a profile
  // is fitted, so it does not notify through the option group.
  EXPECT_EQ(option_changes, 2);

  HTML content;
  fit->renderContentHTML(content);
  std::vector<std::string> paths;
  test::collect_paths(content, paths);
  // Stops the test here if the list is too short, because entries up to index 10 are read below.
  ASSERT_GE(paths.size(), 11u);
  EXPECT_EQ(paths[0], fit->mean.getPath());
  EXPECT_EQ(paths[3], fit->error_code.getPath());
  EXPECT_EQ(paths[4], fit->regression_option.noise_threshold_percentage.getPath());
  EXPECT_EQ(paths[10], fit->regression_option.error_value.getPath());
  const auto sections = test::all(content, "details");
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_NE(test::written(*sections[0]).find("Setting"), std::string::npos);
  EXPECT_NE(test::written(*sections[0]).find("comparison"), std::string::npos);

  HTML details_root;
  const HTML& details = fit->renderDetailsHTML(details_root);
  EXPECT_EQ(details.tag(), "details");
  const HTML& summary = details.child(0);
  EXPECT_EQ(test::attr(summary, "class"), "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  std::vector<std::string> summary_paths;
  test::collect_paths(summary, summary_paths);
  // The summary is the part that stays visible while the section is folded, and the enable switch
  // is the only IO in it.
  EXPECT_EQ(summary_paths, std::vector<std::string>{fit->enabled.getPath()});
  EXPECT_NE(test::written(summary).find("x-compact"), std::string::npos);
}

}  // namespace
