/*
 * Exercises a cubic calibration polynomial together with the fit model inside it. Initialising
 * prefills seven measured points, the model fits them, and a button copies the fitted coefficients
 * over the active ones. Settings come in through the tree passed to the constructor, so each test
 * builds its polynomial first and calls init() before it reads points, fit results or pages.
 */
#include "core/CalibrationPoly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/HTML.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

using test::named;

class CalibrationPolyTest : public test::ClockedTest {
 protected:
  static std::vector<double> measured(const CalibrationPoly& poly) {
    std::vector<double> values;
    for (const auto& point : poly.model.points) values.push_back(point.measured.value.get());
    return values;
  }
};

TEST_F(CalibrationPolyTest, StartLabelsTheCoefficientsAndPrefillsThePoints) {
  CalibrationPoly poly(named("calibration"));
  poly.init();
  const char* labels[] = {"Offset", "Gain", "Quadratic", "Cubic"};
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_EQ(poly[k].label.get(), labels[k]);
    EXPECT_EQ(poly[k].format.get(), "~r");
    EXPECT_EQ(poly.model.fit_results[k].label.get(), labels[k]);
    EXPECT_EQ(poly.model.fit_results[k].format.get(), "~r");
  }
  // The prefill is symmetric about zero: with a step of 3, point i measures (i - 3) * 3, from -9
  // to 9.
  EXPECT_EQ(measured(poly), (std::vector<double>{-9, -6, -3, 0, 3, 6, 9}));
  for (const auto& point : poly.model.points) EXPECT_EQ(point.expected.value.get(), 0.0);
  // The pre-fill completes the points, so the model has fitted them.
  for (unsigned k = 0; k < 4; ++k) EXPECT_FALSE(poly.model.fit_results[k].isUnset());
  EXPECT_EQ(poly.order_mode.value.get(), 3u);
  EXPECT_FALSE(poly.calculating.value.get());
  EXPECT_TRUE(poly.copy_fit_button.confirm.value.get());
}

TEST_F(CalibrationPolyTest, TheScaleSetsThePrefillStep) {
  EXPECT_DOUBLE_EQ(CalibrationPoly::prefillStep(9.0), 3.0);
  EXPECT_DOUBLE_EQ(CalibrationPoly::prefillStep(2.1), 0.7);
  // The step is about a third of the scale but stays a short decimal: 1.0 gives 0.3, not 0.333.
  EXPECT_DOUBLE_EQ(CalibrationPoly::prefillStep(1.0), 0.3);

  // Configured through the owner's keys, with an expected polynomial.
  CalibrationPoly poly(named("calibration").set("model/scale", 2.1).set("model/expected/2", 10));
  poly.init();
  const std::vector<double> values = measured(poly);
  ASSERT_EQ(values.size(), 7u);
  for (unsigned i = 0; i < 7; ++i) {
    EXPECT_DOUBLE_EQ(values[i], (static_cast<double>(i) - 3.0) * 0.7);
    EXPECT_DOUBLE_EQ(poly.model.points[i].expected.value.get(), 10.0 * values[i]);
  }
  // The fit reproduces the expected polynomial.
  EXPECT_NEAR(poly.model.fit_results[0].value.get(), 0.0, 1e-9);
  EXPECT_NEAR(poly.model.fit_results[1].value.get(), 10.0, 1e-9);
}

TEST_F(CalibrationPolyTest, CopyingTheFitReplacesTheCoefficientsAndFiresOnce) {
  // Starting values that differ from the fit show that the copy overwrites what was configured.
  CalibrationPoly poly(named("calibration").set("1", 5).set("3", 7));
  int replaced = 0;
  std::vector<bool> calculating_during;
  poly.get(CalibrationPoly::EVENT_REPLACED).connect([&] {
    ++replaced;
    // Sampled inside the listener because the flag is already false again when the button's set()
    // returns.
    calculating_during.push_back(poly.calculating.value.get());
  });
  poly.init();
  const double fit[] = {1.5, 2.5, 0.0, -0.25};
  // Set after init(), whose own fit of the prefilled points would otherwise replace these numbers.
  for (unsigned k = 0; k < 4; ++k) poly.model.fit_results[k].value.set(fit[k]);

  poly.copy_fit_button.value.set(true);
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(calculating_during, std::vector<bool>{true});
  EXPECT_FALSE(poly.calculating.value.get());
  for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(poly[k].value.get(), fit[k]);
  // 1.5 + 5 - 2 = 4.5; each term is exact in binary, so plain equality holds.
  EXPECT_EQ(poly.functor()(2.0), 1.5 + 2.5 * 2 - 0.25 * 8);
}

TEST_F(CalibrationPolyTest, PagesShowAtMostTheFourCoefficients) {
  test::TestRoot root;
  CalibrationPoly narrow(named(&root, "narrow").set("order_mode", 1));
  // Order n shows n + 1 coefficients, so 1 gives two inputs; 7 would give eight and is capped at
  // four.
  CalibrationPoly wide(named(&root, "wide").set("order_mode", 7));
  root.init();
  auto shown = [](const CalibrationPoly& poly) {
    HTML page;
    poly.renderPreviewHTML(page);
    std::size_t preview = test::all(page, "x-input").size();
    HTML content;
    poly.renderContentHTML(content);
    return std::make_pair(preview, test::written(content));
  };
  auto [narrow_inputs, narrow_content] = shown(narrow);
  EXPECT_EQ(narrow_inputs, 2u);
  EXPECT_NE(narrow_content.find("Gain"), std::string::npos);
  EXPECT_EQ(narrow_content.find("Quadratic"), std::string::npos);
  auto [wide_inputs, wide_content] = shown(wide);
  EXPECT_EQ(wide_inputs, 4u);
  EXPECT_NE(wide_content.find("Cubic"), std::string::npos);
  EXPECT_NE(wide_content.find("Copy Fit Results to Active Calibration"), std::string::npos);
}

}  // namespace
