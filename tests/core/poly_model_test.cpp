/*
 * Tests a model that fits a polynomial of up to four coefficients to seven pairs of measured and
 * expected values, and that collects the measured values itself. Changing a point or the order
 * refits and publishes into fit_results without an explicit call. Collection is checked in two
 * ways: as a plan, a list of steps compared without running anything, and as a real run in the
 * background, which the later fixture polls until it ends.
 */
#include "core/PolyModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using test::named;
using Model = PolyModel<4u, 7u>;
using Step = Model::CollectStep;
using Kind = Step::Kind;

// Gives the fit tests a known line as input and a plain copy of the published coefficients to
// compare.
class PolyModelTest : public test::ClockedTest {
 protected:
  // Points at measured -3 .. 3 with expected 1 + 2x.
  static void fillLine(Model& model) {
    // Index 0 maps to x = -3 and index 6 to x = 3, giving seven distinct positions, enough for a
    // cubic. The expected values then run from -5 to 7.
    for (unsigned i = 0; i < 7; ++i) {
      const double x = static_cast<double>(i) - 3.0;
      model.points[i].measured.value.set(x);
      model.points[i].expected.value.set(1.0 + 2.0 * x);
    }
  }
  static std::vector<double> fitted(const Model& model) {
    std::vector<double> values;
    for (unsigned k = 0; k < 4; ++k) values.push_back(model.fit_results[k].value.get());
    return values;
  }
};

TEST_F(PolyModelTest, FitsALineAtEveryOrder) {
  Model model(named("model"));
  model.init();
  EXPECT_EQ(model.order.value.get(), 3u);
  fillLine(model);
  // No updateFit() call is needed: filling the last point completes the set, and the fit has been
  // published by then.
  std::vector<double> cubic = fitted(model);
  EXPECT_NEAR(cubic[0], 1.0, 1e-9);
  EXPECT_NEAR(cubic[1], 2.0, 1e-9);
  EXPECT_NEAR(cubic[2], 0.0, 1e-9);
  EXPECT_NEAR(cubic[3], 0.0, 1e-9);

  model.linear.value.set(true);
  EXPECT_EQ(model.order.value.get(), 1u);
  // Coefficients above the chosen order are published as exact zeros, so nothing of the earlier
  // cubic fit lingers.
  EXPECT_EQ(fitted(model), (std::vector<double>{1.0, 2.0, 0.0, 0.0}));
  model.quad.value.set(true);
  EXPECT_EQ(model.order.value.get(), 2u);
  model.cubic.value.set(true);
  EXPECT_EQ(model.order.value.get(), 3u);
  EXPECT_EQ(model.mode.value.get(), "cubic");

  // Order 0: the mean of the expected values.
  model.order.value.set(0u);
  // The expected values -5, -3, -1, 1, 3, 5, 7 add up to 7, and 7 / 7 = 1.
  EXPECT_NEAR(fitted(model)[0], 1.0, 1e-12);
  EXPECT_EQ(fitted(model)[1], 0.0);
}

TEST_F(PolyModelTest, TheOrderIsChosenByTheModeAndBoundedByTheCoefficients) {
  Model model(named("model"));
  model.init();
  fillLine(model);
  // Clients choose the fit through "mode"; the order itself is not theirs.
  EXPECT_FALSE(model.order.isWritable());
  // Both the node and its value must refuse clients, yet the test's own set() calls still work,
  // since the code inside the program uses that path.
  EXPECT_FALSE(model.order.value.isWritable());
  EXPECT_TRUE(model.linear.value.isWritable());

  // A degree past the four coefficients is refused and the last good one kept.
  model.quad.value.set(true);
  // Degree 4 is the first that needs a fifth coefficient. The last is the largest 32-bit value,
  // where computing degree + 1 in 32 bits would wrap to 0 and slip past a naive size check.
  for (unsigned degree : {4u, 5000u, 4294967295u}) {
    test::CapturedOutput out;
    model.order.value.set(degree);
    EXPECT_EQ(model.order.value.get(), 2u) << degree;
    EXPECT_EQ(out.messages(), (std::vector<std::string>{"Error: /order refused " + std::to_string(degree) +
                                                        ": a fit has at most as many coefficients as it publishes; "
                                                        "kept 2"}));
  }
  // The refused degrees also left the published fit alone: the slope is still that of the line.
  EXPECT_NEAR(fitted(model)[1], 2.0, 1e-9);
}

TEST_F(PolyModelTest, AnIncompleteOrSingularSetPublishesNothing) {
  Model incomplete(named("incomplete"));
  incomplete.init();
  // Six points are complete and the seventh gets only its measured value, so a single missing
  // expected value is enough to hold back the fit.
  for (unsigned i = 0; i < 6; ++i) {
    incomplete.points[i].measured.value.set(static_cast<double>(i));
    incomplete.points[i].expected.value.set(static_cast<double>(i));
  }
  incomplete.points[6].measured.value.set(6.0);
  EXPECT_TRUE(incomplete.fit_results[0].isUnset());
  EXPECT_FALSE(incomplete.updateFit());

  // All points at one measured value: no line, let alone a cubic, fits them,
  // and what was published before stays.
  Model model(named("model"));
  model.init();
  const std::vector<double> before = {1.0, 2.0, 0.0, 0.0};
  // Known results are planted first, so that a failed fit which still wrote something would show
  // up in the final comparison.
  for (unsigned k = 0; k < 4; ++k) model.fit_results[k].value.set(before[k]);
  for (auto& point : model.points) point.expected.value.set(1.0);
  // The measured values come last, so the set becomes complete, and singular, only with the final
  // write here.
  for (auto& point : model.points) point.measured.value.set(0.0);
  EXPECT_FALSE(model.updateFit());
  EXPECT_EQ(fitted(model), before);
}

TEST_F(PolyModelTest, TheFitRefusesArraysThatDoNotPair) {
  std::vector<double> c;
  try {
    Model::fit({1, 2}, {1}, 1, c);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "The size of x & y arrays are different");
  }
  try {
    Model::fit({}, {}, 1, c);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "The size of x or y arrays is 0");
  }
  // The same vector is reused after the two refusals. Order 1 must size it to two coefficients,
  // and the points lie on 1 + 2x.
  ASSERT_TRUE(Model::fit({0, 1, 2}, {1, 3, 5}, 1, c));
  ASSERT_EQ(c.size(), 2u);
  EXPECT_NEAR(c[0], 1.0, 1e-12);
  EXPECT_NEAR(c[1], 2.0, 1e-12);
}

TEST_F(PolyModelTest, CollectSettingsReachEveryPoint) {
  Model model(named("model").set("collect_count", 10));
  model.init();
  // The count comes from the settings tree and has reached the points once init() is done; the
  // time below is forwarded when it changes later.
  for (const auto& point : model.points) EXPECT_EQ(point.collect_count.value.get(), 10.0);
  model.collect_time.value.set(250.0);
  for (const auto& point : model.points) EXPECT_EQ(point.collect_time.value.get(), 250.0);
}

TEST_F(PolyModelTest, CollectionPlansFollowTheSettingsAndReferences) {
  struct WaitCase {
    double collect_time;
    std::uint32_t ms;
  };
  // The wait is cut to whole milliseconds and kept to 16 bits: 70000 - 65536 = 4464, and 65536
  // itself gives 0. Negative times and NAN give no wait, and 99.9 drops its fraction.
  for (const WaitCase& c : std::vector<WaitCase>{
           {1500, 1500}, {70000, 4464}, {65536, 0}, {0, 0}, {-5, 0}, {99.9, 99}, {NAN, 0}})
    EXPECT_EQ(Model::collectWaitMs(c.collect_time), c.ms) << c.collect_time;

  Model model(named("model"));
  model.init();
  // No references and no averaging: Collect All only waits, point by point.
  std::vector<Step> waits;
  // Each point gets a different time, 100 to 700 ms, so a step carrying another point's time would
  // not match.
  for (unsigned i = 0; i < 7; ++i) {
    model.points[i].collect_time.value.set(100.0 * (i + 1));
    waits.push_back({Kind::Wait, i, static_cast<std::uint32_t>(100 * (i + 1))});
  }
  EXPECT_EQ(model.planCollectAll(), waits);

  AnalogIO output(named("output"));
  AnalogIO input(named("input"));
  model.setCommandOutput(&output);
  model.setMeasurementInput(&input);
  model.points[2].collect_time.value.set(70000.0);
  // The output is commanded before the wait so that it can settle, and the input is read last. The
  // 70000 ms setting shows up wrapped, as 4464.
  EXPECT_EQ(model.planCollect(2), (std::vector<Step>{{Kind::Command, 2}, {Kind::Wait, 2, 4464}, {Kind::Measure, 2}}));

  model.enable_average.value.set(true);
  model.points[2].collect_count.value.set(3.0);
  // With averaging on, a fixed 1500 ms settling time replaces the point's own wait, and an Average
  // step carrying the count of 3 replaces the single measurement.
  EXPECT_EQ(model.planCollect(2),
            (std::vector<Step>{{Kind::Command, 2}, {Kind::Wait, 2, 1500}, {Kind::Average, 2, 0, 3.0}}));
  model.setMeasurementInput(nullptr);
  // Without an input there is nothing to average, but the settling time stays at 1500 ms because
  // averaging is still on.
  EXPECT_EQ(model.planCollect(2), (std::vector<Step>{{Kind::Command, 2}, {Kind::Wait, 2, 1500}}));
}

// Runs real collections on a model, an output and an input that hang under one root.
class PolyModelCollectionTest : public PolyModelTest {
 protected:
  PolyModelCollectionTest()
      : model(named(&root, "model")), output(named(&root, "output")), input(named(&root, "input")) {}

  void SetUp() override {
    // The base fixture goes first, then the root initialises the tree, and only then does the
    // model get its two references.
    PolyModelTest::SetUp();
    root.init();
    model.setCommandOutput(&output);
    model.setMeasurementInput(&input);
  }

  // Declared first because the constructor attaches the other members to it; it is also destroyed
  // after them.
  test::TestRoot root;
  Model model;
  AnalogIO output;
  AnalogIO input;
};

TEST_F(PolyModelCollectionTest, ACollectCommandsWaitsAndMeasuresWithoutBlockingThePress) {
  model.enable_average.value.set(false);
  model.points[4].collect_time.value.set(60.0);
  model.points[4].expected.value.set(2.5);
  // Differs from the input's 2.4, so the wait below can end only when the collection has written
  // the point.
  model.points[4].measured.value.set(-1.0);
  input.value.set(2.4);
  int commands = 0;
  output.get(EVENT_VALUE_CHANGED).connect([&] { ++commands; });

  const auto pressed = std::chrono::steady_clock::now();
  model.points[4].collect_button.value.set(true);
  // A second press while the first runs is ignored.
  model.points[4].collect_button.value.set(true);
  // The run goes on in the background, so a direct call is turned down just like the second press.
  EXPECT_FALSE(model.collect(4));
  ASSERT_TRUE(test::wait_until([&] { return model.points[4].measured.value.get() == 2.4; }));
  // The 60 ms are only a lower bound, as a loaded machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(60));
  EXPECT_EQ(output.value.get(), 2.5);
  EXPECT_EQ(commands, 1);
  // The measured value appears before the run is marked finished, so a new collect has to wait for
  // the flag and not for the value.
  ASSERT_TRUE(test::wait_until([&] { return !model.isCollecting(); }));
  EXPECT_TRUE(model.collect(4));
}

TEST_F(PolyModelCollectionTest, AnAveragedCollectionSettlesThenWritesTheMean) {
  model.enable_average.value.set(true);
  model.points[0].collect_count.value.set(3.0);
  model.points[0].expected.value.set(1.0);
  input.value.set(4.0);
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(model.collect(0));
  ASSERT_TRUE(test::wait_until([&] { return model.points[0].measured.value.get() == 4.0; },
                               std::chrono::milliseconds(10000)));
  // At least the settling time plus 5 ms for each of the three samples: 1515 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(1500 + 3 * 5));
  EXPECT_EQ(output.value.get(), 1.0);

  // A count that is no whole number takes samples but writes nothing.
  model.points[1].collect_count.value.set(1.5);
  model.points[1].measured.value.set(-7.0);
  // The previous run may still be finishing after writing its mean, so the start is repeated until
  // it is accepted.
  ASSERT_TRUE(test::wait_until([&] { return model.collect(1); }));
  ASSERT_TRUE(test::wait_until([&] { return !model.isCollecting(); }, std::chrono::milliseconds(10000)));
  // The marker value survives, which tells a skipped write apart from a written mean of 4.0.
  EXPECT_EQ(model.points[1].measured.value.get(), -7.0);
}

TEST_F(PolyModelCollectionTest, CollectAllWithoutReferencesOnlyWaits) {
  model.setCommandOutput(nullptr);
  model.setMeasurementInput(nullptr);
  model.enable_average.value.set(false);
  model.collect_time.value.set(10.0);
  const auto pressed = std::chrono::steady_clock::now();
  model.collect_all_button.value.set(true);
  // The flag is already up when the press returns, so polling for its fall cannot succeed too
  // early.
  EXPECT_TRUE(model.isCollecting());
  ASSERT_TRUE(test::wait_until([&] { return !model.isCollecting(); }));
  // Seven points at 10 ms each, waited one after the other.
  EXPECT_GE(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(70));
  EXPECT_TRUE(output.isUnset());
  for (const auto& point : model.points) EXPECT_TRUE(point.measured.isUnset());
}

}  // namespace
