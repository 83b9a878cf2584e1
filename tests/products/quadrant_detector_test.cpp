// The quadrant beam-position detector over four test channels and their sum:
// the position and its order of operations, the reactions to its settings,
// no current at all, the image paced by the process-wide evaluation count,
// and the pages.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "formats/HTML.h"
#include "products/QuadrantDetector.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

using test::attr;
using test::named;

// The position as written for the detector: the eleven-decimal weight and
// this order of operations, with the inputs widened from float.
struct QuadrantExpected {
  // Positive when channels 2 and 3 (b, c) carry more than channels 1 and 4 (a, d).
  double x;
  // Positive when channels 1 and 2 (a, b) carry more than channels 3 and 4 (c, d).
  double y;
};
// Worked case: currents 1, 1, 0, 0 with sigma 1 give s = 2, x = (-k + k) / 2 * 3 = 0 and y = 2k /
// 2 * 3 = 3k, about 2.1213 mm. Four zero currents give 0 / 0, so both coordinates are NaN.
QuadrantExpected quadrant_expected(float a_in, float b_in, float c_in, float d_in, double sigma) {
  const double a = a_in, b = b_in, c = c_in, d = d_in;
  const double k = 0.70710678118;
  // The divisor takes magnitudes, so opposite currents cannot cancel it to zero: -1, 1, 0, 0 gives
  // s = 2 although the signed sum is 0.
  const double s = std::abs(a) + std::abs(b) + std::abs(c) + std::abs(d);
  // Keep this grouping. Floating-point arithmetic is not associative, so factoring out k or
  // multiplying by sigma before the division could change the last bit and break the exact
  // comparisons in the tests.
  return {(-k * d - k * a + k * (b + c)) / s * (3 * sigma), (-k * d - k * c + k * (a + b)) / s * (3 * sigma)};
}

// The channels and their sum are plain members that each test drives by hand, and the detectors
// work on those same objects. A test builds its detector with make(), starts the tree with
// root.init(), then alternates currents() with evaluate() or a change of a setting.
class QuadrantDetectorTest : public test::ClockedTest {
 protected:
  // Left to member destruction, the detectors would outlive ClockedTest::TearDown; resetting them
  // here ends them before it runs and while the channels they refer to still exist.
  void TearDown() override {
    second.reset();
    detector.reset();
    ClockedTest::TearDown();
  }
  // Call it before root.init(), so that the detector is already in the tree when the tree starts.
  // The returned reference is good until TearDown or another make(), which replaces the detector.
  QuadrantDetector& make(VTree tree = VTree()) {
    tree.setParent(&root);
    detector = std::make_unique<QuadrantDetector>(tree, a, b, c, d, sum);
    return *detector;
  }
  // Sets inputs only. The tests follow it with evaluate(), root.init() or a change of a setting
  // before they read a position.
  void currents(float va, float vb, float vc, float vd) {
    a.value.set(va);
    b.value.set(vb);
    c.value.set(vc);
    d.value.set(vd);
    // This is the signed sum, unlike the sum of magnitudes that divides the position. The tests
    // expect it as the height of the drawn Gaussian, so it has to stay in step with the four
    // channels.
    sum.value.set(va + vb + vc + vd);
  }
  // The images the detector has published since the call.
  static std::shared_ptr<std::vector<std::vector<double>>> record(QuadrantDetector& detector) {
    // The handler keeps its own share of the vector, so the list stays valid for as long as either
    // the connection or the test holds it.
    auto images = std::make_shared<std::vector<std::vector<double>>>();
    // Each event stores a copy of the whole image, so earlier frames can still be examined after a
    // redraw. The detector is captured by reference and must outlive the connection.
    detector.beam_image.get(EVENT_VALUE_CHANGED).connect([images, &detector] {
      images->push_back(detector.beam_image.value.get());
    });
    return images;
  }
  // Each pixel against a Gaussian of the amplitude, centre and sigma over
  // the 21 x 21 grid spanning +-6 sigma: columns from the left, rows from the top.
  static void expectGaussian(const std::vector<double>& image, double amplitude, double cx, double cy, double sigma) {
    // Guards the indexing below. A failed ASSERT leaves only this helper; the calling test goes
    // on.
    ASSERT_EQ(image.size(), 21u * 21u);
    const double w = 6 * sigma;
    for (int row = 0; row < 21; ++row)
      for (int column = 0; column < 21; ++column) {
        // 21 columns make 20 steps. With sigma 1, w is 6 and the step 0.6, so column 0 lies at -6,
        // column 10 at 0 and column 20 at +6.
        const double x = -w + column * (2 * w / 20);
        // The sign is reversed against x because row 0 is the top edge: with sigma 1 it lies at y
        // = +6 and row 20 at -6.
        const double y = w - row * (2 * w / 20);
        const double expected =
            amplitude * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * sigma * sigma));
        // Pixels are stored row by row. The tolerance scales with the amplitude, which therefore
        // has to be positive; an amplitude of 4 allows 4e-12.
        ASSERT_NEAR(image[static_cast<std::size_t>(row * 21 + column)], expected, 1e-12 * amplitude)
            << row << ", " << column;
      }
  }

  // Declared ahead of the channels because their initialisers take its address, and members are
  // initialised in declaration order. Destruction runs the other way, so the root goes last of
  // these.
  test::TestRoot root;
  AnalogInIO a{named(&root, "channel_1").set("units", "nA")};
  AnalogInIO b{named(&root, "channel_2").set("units", "nA")};
  AnalogInIO c{named(&root, "channel_3").set("units", "nA")};
  AnalogInIO d{named(&root, "channel_4").set("units", "nA")};
  AnalogInIO sum{named(&root, "channel_sum").set("units", "nA")};
  std::unique_ptr<QuadrantDetector> detector;
  // Used only by the test that needs two detectors sharing one evaluation count.
  std::unique_ptr<QuadrantDetector> second;
};

TEST_F(QuadrantDetectorTest, DefaultsAndChildrenInOrder) {
  QuadrantDetector& q = make();
  root.init();
  EXPECT_EQ(std::string(q.getName()), "quadrant_detector");
  EXPECT_EQ(q.getLabel(), "Quadrant Detector");
  EXPECT_EQ(q.detail.get(),
            "Manages the calculations and configurations of parameters related to quadrant detector workflow.");
  EXPECT_EQ(q.icon.get(), "grid-view");
  // Comparing addresses shows that the detector refers to the channels it was given and does not
  // hold copies of them.
  EXPECT_EQ(&q.channel_1, &a);
  EXPECT_EQ(&q.channel_sum, &sum);

  struct Child {
    const AnalogIO* io;
    const char* name;
    const char* label;
    const char* detail;
    const char* units;
    const char* format;
    const char* color;
    const char* symbol;
    const char* store;
    const char* permissions;
    bool readonly;
    double value;  // NaN: computed
  };
  const double computed = std::nan("");
  // The rows stand in the order the children must have in the tree, since the loop below demands a
  // rising index from one row to the next. A new child goes in at its place in that order.
  const Child children[] = {
      {&q.position_x, "position_x", "Position X", "The beam position in the X axis centered on zero.", "mm", "+.3f",
       "cobalt", "px", "", "", true, computed},
      {&q.position_y, "position_y", "Position Y", "The beam position in the Y axis centered on zero.", "mm", "+.3f",
       "gold", "py", "", "", true, computed},
      {&q.distance_from_nominal, "distance_from_nominal", "Distance from Nominal",
       "The beam position distance from the nominal position.", "mm", "+.3f", "white", "", "", "", true, computed},
      {&q.beam_sigma, "beam_sigma", "Beam Sigma",
       "Assuming a gaussian beam profile, this is the sigma of the beam in millimeters.", "mm", "", "", "", "config",
       "protected", false, 1.0},
      {&q.threshold_current, "threshold_current", "Threshold Current",
       "The minimum total current the beam could be, used to filter out background data.", "nA", "", "", "", "config",
       "protected", false, 1.0},
      {&q.nominal_position_x, "nominal_position_x", "Nominal Position X", "The nominal beam position in the X axis.",
       "mm", "", "", "", "config", "protected", false, 0.0},
      {&q.nominal_position_y, "nominal_position_y", "Nominal Position Y", "The nominal beam position in the Y axis.",
       "mm", "", "", "", "config", "protected", false, 0.0},
  };
  // Starts below zero so that a first index of 0 passes. After the loop it holds the index of the
  // last row, which the beam image has to exceed.
  std::int32_t previous_index = -1;
  for (const Child& e : children) {
    SCOPED_TRACE(e.name);
    EXPECT_GT(e.io->getIndex(), previous_index);
    previous_index = e.io->getIndex();
    EXPECT_EQ(std::string(e.io->getName()), e.name);
    EXPECT_EQ(e.io->getLabel(), e.label);
    EXPECT_EQ(e.io->detail.get(), e.detail);
    EXPECT_EQ(e.io->units.get(), e.units);
    // An empty expectation skips this check instead of demanding an empty property, and the same
    // goes for the four below. Label, detail, units and readonly are compared for every row.
    if (*e.format) {
      EXPECT_EQ(e.io->format.get(), e.format);
    }
    if (*e.color) {
      EXPECT_EQ(e.io->color.get(), e.color);
    }
    if (*e.symbol) {
      EXPECT_EQ(e.io->symbol.get(), e.symbol);
    }
    if (*e.store) {
      EXPECT_EQ(e.io->store.get(), e.store);
    }
    if (*e.permissions) {
      EXPECT_EQ(e.io->permissions.get(), e.permissions);
    }
    EXPECT_EQ(e.io->readonly.get(), e.readonly);
    // NaN never compares equal, not even to itself, so it can serve as the mark for "do not
    // compare" but has to be recognised with isnan.
    if (!std::isnan(e.value)) {
      EXPECT_EQ(e.io->value.get(), e.value);
    }
  }
  EXPECT_GT(q.beam_image.getIndex(), previous_index);
  EXPECT_EQ(q.beam_image.getLabel(), "Beam Image");
  EXPECT_EQ(q.beam_image.detail.get(),
            "The raw un-averaged image beam position using the beam sigma to determine shape.");
  EXPECT_TRUE(q.beam_image.readonly.get());
  EXPECT_EQ(q.beam_image.width.value.get(), 21);
  EXPECT_EQ(q.beam_image.height.value.get(), 21);
  EXPECT_EQ(q.beam_image.z_domain_min.value.get(), 0.0);
  EXPECT_EQ(q.beam_image.z_domain_max.value.get(), 1.0);
  // The nominal positions measure their positions.
  EXPECT_EQ(q.nominal_position_x.observedIO(), &q.position_x);
  EXPECT_EQ(q.nominal_position_y.observedIO(), &q.position_y);
}

TEST_F(QuadrantDetectorTest, TheConfigurationWinsOverTheDefaults) {
  QuadrantDetector& q = make(VTree().set("name", "qd").set("label", "Beam Position").set("beam_sigma/value", "2.5"));
  root.init();
  EXPECT_EQ(std::string(q.getName()), "qd");
  EXPECT_EQ(q.getLabel(), "Beam Position");
  EXPECT_EQ(q.beam_sigma.value.get(), 2.5);
  // Six sigma of the configured 2.5 is 15, so the image's domain comes from the configuration at
  // start and not from the default sigma of 1.
  EXPECT_EQ(q.beam_image.x_domain_max.value.get(), 15.0);
}

TEST_F(QuadrantDetectorTest, PositionsFollowTheWrittenExpressionToTheBit) {
  QuadrantDetector& q = make();
  root.init();
  // The furthest either coordinate can get from zero at sigma 1: the weighted difference of the
  // currents never exceeds k times the sum of their magnitudes.
  const double k3 = 3 * 0.70710678118;
  struct Case {
    float a, b, c, d;
    double x, y;  // the values to 1e-9 mm
  };
  // Row eight traced: b + c = 4.6 against a + d = 0.4 over a total of 5.0 gives x = 0.84 * k3,
  // about 1.782; a + b = 2.0 against c + d = 3.0 gives y = -0.2 * k3, about -0.424.
  const Case cases[] = {
      {1, 1, 1, 1, 0, 0},
      {2.5f, 2.5f, 2.5f, 2.5f, 0, 0},
      {1, 1, 0, 0, 0, k3},
      {0, 1, 1, 0, k3, 0},
      {0, 0, 1, 1, 0, -k3},
      {1, 0, 0, 1, -k3, 0},
      // Negative currents: magnitudes in the sum, signs in the differences.
      {-1, 1, 0, 0, k3, 0},
      {0.3f, 1.7f, 2.9f, 0.1f, k3 * (4.6 - 0.4) / 5.0, k3 * (2.0 - 3.0) / 5.0},
      {-0.25f, 3.5f, -1.5f, 0.125f, k3 * (2.0 - -0.125) / 5.375, k3 * (3.25 - -1.375) / 5.375},
  };
  for (const Case& e : cases) {
    SCOPED_TRACE(::testing::Message() << e.a << " " << e.b << " " << e.c << " " << e.d);
    currents(e.a, e.b, e.c, e.d);
    q.evaluate();
    // Gets the same floats as the channels, so rounding on input is identical on both sides and
    // the results can be compared exactly.
    const QuadrantExpected expected = quadrant_expected(e.a, e.b, e.c, e.d, 1.0);
    EXPECT_EQ(q.position_x.value.get(), expected.x);
    EXPECT_EQ(q.position_y.value.get(), expected.y);
    // An independent check on the formula itself. Its values come from decimal literals while the
    // detector sees floats (0.3f is off by about 1.2e-8), hence a tolerance in place of equality.
    EXPECT_NEAR(q.position_x.value.get(), e.x, 1e-6);
    EXPECT_NEAR(q.position_y.value.get(), e.y, 1e-6);
    // Both nominal positions are at their default of 0, so the distance is the length of the
    // position vector.
    EXPECT_EQ(q.distance_from_nominal.value.get(), std::sqrt(expected.y * expected.y + expected.x * expected.x));
  }
  // The constant is the written one, not the square root of one half.
  currents(1, 1, 0, 0);
  q.evaluate();
  EXPECT_EQ(q.position_y.value.get(), 0.70710678118 * 2 / 2 * 3);
  // The two constants differ by about 6.5e-12, which becomes some 2e-11 mm here. Only an exact
  // comparison can tell them apart; the 1e-6 tolerance above would accept either.
  EXPECT_NE(q.position_y.value.get(), std::sqrt(0.5) * 2 / 2 * 3);
}

TEST_F(QuadrantDetectorTest, SettingsActAtOnce) {
  QuadrantDetector& q = make();
  root.init();
  currents(1, 1, 0, 0);
  q.evaluate();
  const double y1 = q.position_y.value.get();
  // Connected after the start and the first evaluation, so the list counts only what the settings
  // below cause.
  auto images = record(q);

  // The sigma rescales the position, the image domains and the image, with no new sample.
  q.beam_sigma.value.set(2.0);
  EXPECT_EQ(q.position_y.value.get(), quadrant_expected(1, 1, 0, 0, 2.0).y);
  EXPECT_NEAR(q.position_y.value.get(), 2 * y1, 1e-12);
  EXPECT_EQ(q.position_x.value.get(), 0.0);
  EXPECT_EQ(q.beam_image.x_domain_min.value.get(), -12.0);
  EXPECT_EQ(q.beam_image.x_domain_max.value.get(), 12.0);
  EXPECT_EQ(q.beam_image.y_domain_min.value.get(), -12.0);
  EXPECT_EQ(q.beam_image.y_domain_max.value.get(), 12.0);
  // One change of sigma moves the position and all four domain limits, yet publishes a single
  // image.
  ASSERT_EQ(images->size(), 1u);
  // The amplitude 2.0 is the sum 1 + 1 + 0 + 0, and the centre is the already rescaled position,
  // 6k or about 4.243 mm, not the one from before the change.
  expectGaussian(images->back(), 2.0, 0.0, q.position_y.value.get(), 2.0);

  // A nominal position moves the distance, with no new sample.
  q.nominal_position_x.value.set(1.0);
  const double y2 = q.position_y.value.get();
  // The position's x is 0 and its nominal is now 1, so the x offset contributes exactly 1 under
  // the root.
  EXPECT_EQ(q.distance_from_nominal.value.get(), std::sqrt(y2 * y2 + 1.0));
  q.nominal_position_y.value.set(y2);
  // With the nominal y equal to the position's y that term vanishes, leaving the x offset of 1
  // alone.
  EXPECT_EQ(q.distance_from_nominal.value.get(), 1.0);

  // The threshold recomputes at once and filters nothing: a total of 0.4 nA
  // under a threshold of 100 nA still has its position.
  currents(0.1f, 0.3f, 0.0f, 0.0f);
  // No evaluate() comes between the new currents and the checks; this write is what has to bring
  // the position up to date.
  q.threshold_current.value.set(100.0);
  const QuadrantExpected small = quadrant_expected(0.1f, 0.3f, 0.0f, 0.0f, 2.0);
  EXPECT_EQ(q.position_x.value.get(), small.x);
  EXPECT_EQ(q.position_y.value.get(), small.y);
  // x was 0 for the earlier currents and is now k * (0.3 - 0.1) / 0.4 * 6, about 2.12, so a
  // position left over from before would show here.
  EXPECT_NE(q.position_x.value.get(), 0.0);
  EXPECT_EQ(images->size(), 1u);  // neither the nominal nor the threshold redraws
}

TEST_F(QuadrantDetectorTest, NoCurrentGivesNotANumberAndStillDraws) {
  QuadrantDetector& q = make();
  // Connected before root.init() so that the images published during the start are caught.
  auto images = record(q);
  // Every channel still at 0 when the detector starts.
  currents(0, 0, 0, 0);
  // Zero over zero in floating point yields a quiet NaN and not an exception, so the start has to
  // complete and pass the NaN on to the position and the distance.
  ASSERT_NO_THROW(root.init());
  EXPECT_TRUE(std::isnan(q.position_x.value.get()));
  EXPECT_TRUE(std::isnan(q.position_y.value.get()));
  EXPECT_TRUE(std::isnan(q.distance_from_nominal.value.get()));
  ASSERT_GE(images->size(), 2u);
  // Counted from the end, because the number of images published before the fill is not fixed
  // here.
  EXPECT_EQ((*images)[images->size() - 2], std::vector<double>(21 * 21, 0.0));
  // A NaN centre makes every exponent NaN, and a zero amplitude times NaN is still NaN. The pixels
  // are tested one by one because comparing whole vectors would fail on NaN.
  for (double pixel : images->back()) ASSERT_TRUE(std::isnan(pixel));
  // And from a beam back to no current, on an evaluation.
  currents(1, 1, 1, 1);
  q.evaluate();
  // The currents balance, so the position is 0 / 4 = 0: a NaN from the start does not stick.
  EXPECT_EQ(q.position_x.value.get(), 0.0);
  currents(0, 0, 0, 0);
  ASSERT_NO_THROW(q.evaluate());
  EXPECT_TRUE(std::isnan(q.position_x.value.get()));
  EXPECT_TRUE(std::isnan(q.distance_from_nominal.value.get()));
  // Called directly because evaluate() redraws only on every tenth count, so the evaluation above
  // need not have drawn anything.
  ASSERT_NO_THROW(q.updateImage());
  for (double pixel : q.beam_image.value.get()) ASSERT_TRUE(std::isnan(pixel));
}

TEST_F(QuadrantDetectorTest, TheImageStartsFilledWithZeroThenDrawn) {
  QuadrantDetector& q = make();
  auto images = record(q);
  currents(1.0f, 1.0f, 1.0f, 1.0f);
  root.init();
  // The image's own start publishes first; the detector fills, then draws.
  ASSERT_GE(images->size(), 2u);
  EXPECT_EQ((*images)[images->size() - 2], std::vector<double>(21 * 21, 0.0));
  // Centred, of the channels' sum, with sigma 1 over -6 ... 6 mm.
  expectGaussian(images->back(), 4.0, 0.0, 0.0, 1.0);
  // Index 220 is the middle pixel, at x = 0 and y = 0, where the exponential is 1 and the pixel
  // equals the amplitude exactly.
  EXPECT_EQ(images->back()[10 * 21 + 10], 4.0);
  EXPECT_EQ(q.beam_image.x_domain_min.value.get(), -6.0);
  EXPECT_EQ(q.beam_image.y_domain_max.value.get(), 6.0);
}

TEST_F(QuadrantDetectorTest, EveryTenthEvaluationOfTheProcessRedraws) {
  QuadrantDetector& first = make();
  // Reads the same channels as the first, so both compute the same position, but needs a name of
  // its own under the same root.
  second = std::make_unique<QuadrantDetector>(named(&root, "quadrant_detector_2"), a, b, c, d, sum);
  root.init();
  currents(1.0f, 1.0f, 0.0f, 0.0f);
  // Both recorders are connected after root.init(), so the images of the start do not count as
  // redraws.
  auto first_images = record(first);
  auto second_images = record(*second);
  // The count is the process's: earlier tests leave it where they left it.
  const unsigned start = QuadrantDetector::evaluationCount();
  std::vector<unsigned> redrawn_at;  // the process-wide evaluation numbers that redrew
  for (unsigned i = 1; i <= 30; ++i) {
    // The two lists are counted together because it does not matter here which detector redraws,
    // only at which evaluation.
    const std::size_t before = first_images->size() + second_images->size();
    // The two detectors take turns, so neither counts ten on its own in the first ten.
    (i % 2 ? first : *second).evaluate();
    if (first_images->size() + second_images->size() != before) redrawn_at.push_back(start + i);
  }
  // Holds for any start from 0 to 9. If earlier tests left the count at 4, the redraws come at i =
  // 6, 16 and 26, which are again recorded as 10, 20 and 30.
  EXPECT_EQ(redrawn_at, (std::vector<unsigned>{10, 20, 30}));
  // Thirty evaluations bring the count back to where it began, so it wraps around instead of
  // growing without end.
  EXPECT_EQ(QuadrantDetector::evaluationCount(), start);
  // The tenth evaluation of the run belongs to whichever detector made it.
  EXPECT_EQ(first_images->size() + second_images->size(), 3u);
  // A redraw is the Gaussian of the sum at the position.
  const std::vector<double>& last = first_images->empty() ? second_images->back() : first_images->back();
  // Redraws are ten turns apart, so all three fall to the same detector: the second if start is
  // even, the first if odd. The first's position serves for both because they share their
  // channels.
  expectGaussian(last, 2.0, 0.0, first.position_y.value.get(), 1.0);
}

TEST_F(QuadrantDetectorTest, Pages) {
  QuadrantDetector& q = make();
  root.init();

  HTML summary_root("div");
  HTML& summary = q.renderSummaryHTML(summary_root);
  std::vector<const HTML*> groups = test::all(summary, "div");
  std::vector<const HTML*> labelled;
  for (const HTML* group : groups)
    if (attr(*group, "class").find("bp5-form-group") != std::string::npos) labelled.push_back(group);
  ASSERT_EQ(labelled.size(), 2u) << test::written(summary);
  const std::vector<const HTML*> labels = test::all(summary, "label");
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0]->text(), "Quadrant Detector");
  EXPECT_EQ(labels[1]->text(), "X");
  EXPECT_EQ(labels[2]->text(), "Y");
  for (const HTML* group : labelled) EXPECT_EQ(attr(*group, "class"), "bp5-form-group bp5-inline compact");
  const std::string summary_text = test::written(summary);
  // Offsets in the written text stand in for document order: the growing element has to come
  // before the first form group.
  EXPECT_LT(summary_text.find("grow-1"), summary_text.find("bp5-form-group"));
  EXPECT_LT(summary_text.find("/quadrant_detector/position_x"), summary_text.find("/quadrant_detector/position_y"));

  HTML value("div");
  q.renderValueHTML(value);
  std::vector<std::string> value_paths;
  for (std::size_t i = 0; i < value.childCount(); ++i) {
    EXPECT_EQ(attr(value.child(i), "class"), "bp5-form-group bp5-inline bp5-large");
    std::vector<std::string> paths;
    test::collect_paths(value.child(i), paths);
    // Calling front() on an empty vector is undefined, so a group without a path ends the test
    // here.
    ASSERT_FALSE(paths.empty());
    value_paths.push_back(paths.front());
  }
  // Only the first path in each group is compared, so a group may hold further ones. The order is
  // that of the channels, with the sum last.
  EXPECT_EQ(value_paths,
            (std::vector<std::string>{"/channel_1", "/channel_2", "/channel_3", "/channel_4", "/channel_sum"}));

  HTML content("div");
  q.renderContentHTML(content);
  std::vector<std::string> content_paths;
  for (std::size_t i = 0; i < content.childCount(); ++i) {
    EXPECT_EQ(attr(content.child(i), "class"), "bp5-form-group bp5-inline compact");
    std::vector<std::string> paths;
    test::collect_paths(content.child(i), paths);
    ASSERT_FALSE(paths.empty());
    content_paths.push_back(paths.front());
  }
  // The distance follows the settings it depends on. The comparison is exact, so a group added for
  // the threshold current would fail it.
  EXPECT_EQ(content_paths, (std::vector<std::string>{
                               "/quadrant_detector/beam_sigma", "/quadrant_detector/nominal_position_x",
                               "/quadrant_detector/nominal_position_y", "/quadrant_detector/distance_from_nominal"}));

  HTML links("div");
  q.renderLinksHTML(links);
  ASSERT_GE(links.childCount(), 1u);
  const HTML& link = links.child(0);
  EXPECT_EQ(attr(link, "path"), "/quadrant_detector/plot");
  EXPECT_EQ(attr(link, "icon"), "grid-view");
  EXPECT_EQ(attr(link, "label"), "Quadrant Plots");
  // The layout: a column, the currents' chart in a row, then the image and the position chart.
  ASSERT_EQ(link.childCount(), 1u);
  const HTML& column = link.child(0);
  EXPECT_EQ(attr(column, "class"), "column gaps grow-1");
  ASSERT_EQ(column.childCount(), 2u);
  EXPECT_EQ(attr(column.child(0), "class"), "row gaps grow-1 align-stretch justify-center");
  EXPECT_EQ(attr(column.child(1), "class"), "row gaps grow-1 align-stretch justify-center");
  const std::vector<const HTML*> figures = test::all(link, "figure");
  // The count is asserted before the three figures are taken by position.
  ASSERT_EQ(figures.size(), 3u);
  const HTML& currents_chart = *figures[0];
  const HTML& image = *figures[1];
  const HTML& positions_chart = *figures[2];
  EXPECT_EQ(attr(image, "visualization-mode"), "heatmap");
  EXPECT_NE(attr(image, "class").find("aspect-1"), std::string::npos);
  EXPECT_EQ(attr(image, "bottom-axis-domain-min"), "-6");

  // One row for each attribute: first is what the currents' chart must carry, second the position
  // chart. The position chart's limits of -3 and 3 are three times the default sigma of 1.
  struct Expected {
    const char* name;
    const char* first;
    const char* second;
  };
  for (const Expected& e :
       {Expected{"class", "column grow-1", "grow-1"},
        Expected{"style", "width: inherit; height: 100%;", "width: inherit; height: 100%;"},
        Expected{"line-settings-area", "false", "false"}, Expected{"bottom-axis-label-visible", "true", "true"},
        Expected{"bottom-axis-domain-mode", "<absent>", "fixed_soft"}, Expected{"bottom-axis-rounded", "true", "true"},
        Expected{"bottom-axis-domain-min", "0", "0"}, Expected{"bottom-axis-domain-max", "1", "10"},
        Expected{"right-axis-label-visible", "true", "true"},
        Expected{"right-axis-label-text", "Input Current", "Beam Position"},
        Expected{"right-axis-format", ".4g", ".4g"}, Expected{"right-axis-domain-mode", "fixed_soft", "fixed_soft"},
        Expected{"right-axis-padding", "80", "60"}, Expected{"right-axis-domain-min", "-1", "-3"},
        Expected{"right-axis-domain-max", "1", "3"}, Expected{"grid-visible-x", "true", "true"},
        Expected{"grid-visible-y", "true", "true"}}) {
    EXPECT_EQ(attr(currents_chart, e.name), e.first) << e.name;
    EXPECT_EQ(attr(positions_chart, e.name), e.second) << e.name;
  }
  // Returns a chart's source paths in page order, checking along the way that each source is
  // buffered.
  auto sources = [](const HTML& figure) {
    std::vector<std::string> paths;
    for (const HTML* source : test::all(figure, "x-data-source")) {
      EXPECT_EQ(attr(*source, "buffered"), "true") << attr(*source, "path");
      paths.push_back(attr(*source, "path"));
    }
    return paths;
  };
  EXPECT_EQ(sources(currents_chart),
            (std::vector<std::string>{"/channel_1", "/channel_2", "/channel_3", "/channel_4"}));
  EXPECT_EQ(sources(positions_chart),
            (std::vector<std::string>{"/quadrant_detector/position_x", "/quadrant_detector/position_y"}));

  // The position chart's domain is +-3 sigma of the moment.
  q.beam_sigma.value.set(2.0);
  HTML again("div");
  q.renderSecondChartHTML(again);
  // The list of figures is a temporary, but it holds pointers; the figure itself belongs to the
  // rendered tree, so this reference stays valid.
  const HTML& rescaled = *test::all(again, "figure").front();
  // Three times the new sigma of 2 is 6, where the page rendered at sigma 1 had 3.
  EXPECT_EQ(attr(rescaled, "right-axis-domain-min"), "-6");
  EXPECT_EQ(attr(rescaled, "right-axis-domain-max"), "6");
}

}  // namespace
