/*
 * Tests a polynomial node whose coefficients are child IOs named from "1", lowest power first. The
 * cases build a node from a settings tree and call init() before changing coefficients or asking
 * for a function. The checks cover evaluation, inherited settings, change events and the rendered
 * preview.
 */
#include "core/PolyIO.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CalibrationPoly.h"
#include "formats/HTML.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::named;

class PolyIOTest : public test::ClockedTest {};

TEST_F(PolyIOTest, TheFunctionEvaluatesTheCoefficientsAsTheyWereHandedOut) {
  PolyIO<4u> cubic(named("cubic").set("1", 1).set("2", 2).set("3", 3).set("4", 4));
  cubic.init();
  auto p = cubic.functor();
  // Coefficient "1" is the constant term: 1 + 2*2 + 3*4 + 4*8 = 49.
  EXPECT_EQ(p(2.0), 49.0);
  EXPECT_EQ(p(0.0), 1.0);

  // Later changes do not reach a function already handed out.
  cubic[0].value.set(100.0);
  EXPECT_EQ(p(2.0), 49.0);
  // Only a newly requested function sees the changed constant: 100 + 48 = 148.
  EXPECT_EQ(cubic.functor()(2.0), 148.0);

  // Coefficients left unset count as zero, so this is a pure gain of 2800 per unit.
  PolyIO<4u> gain(named("gain").set("2", 2800));
  gain.init();
  EXPECT_EQ(gain.functor()(0.5), 1400.0);
  EXPECT_EQ(gain.functor()(-1.0), -2800.0);

  PolyIO<2u> linear(named("linear").set("1", 0).set("2", 2));
  linear.init();
  // The inner function runs first: 3 becomes 4, then 0 + 2*4 = 8.
  auto composed = linear.functor([](double x) { return x + 1.0; });
  EXPECT_EQ(composed(3.0), 8.0);
  EXPECT_EQ(composed(-1.0), 0.0);
}

TEST_F(PolyIOTest, StoreUnitsAndReadonlyReachEveryCoefficientButFormatAndPermissionsNone) {
  test::CapturedOutput output;
  PolyIO<4u> poly(named("poly")
                      .set("units", "V")
                      .set("store", "calibration")
                      .set("readonly", "true")
                      .set("format", ".3f")
                      .set("permissions", "develop")
                      .set("label", "Probe"));
  // Checked before init(), so both settings are already gone from the tree after construction.
  EXPECT_FALSE(poly.getVTree().has("format"));
  EXPECT_FALSE(poly.getVTree().has("permissions"));
  poly.init();
  EXPECT_EQ(poly.label.get(), "Probe");
  for (unsigned k = 0; k < 4; ++k) {
    const AnalogIO& coefficient = poly[k];
    EXPECT_EQ(std::string(coefficient.getName()), std::to_string(k + 1));
    EXPECT_EQ(coefficient.getParent(), &poly);
    EXPECT_EQ(coefficient.units.get(), "V");
    EXPECT_EQ(coefficient.store.get(), "calibration");
    EXPECT_TRUE(coefficient.readonly.get());
    EXPECT_FALSE(coefficient.format.hasText());
    // A zero timestamp shows the permissions were not set at all, not merely set to a default.
    EXPECT_EQ(coefficient.permissions.timestamp(), 0u);
  }
  EXPECT_FALSE(output.contains("Error:"));
}

TEST_F(PolyIOTest, EachCoefficientChangeFiresTheNodeEventOnce) {
  PolyIO<4u> poly(named("poly"));
  int fired = 0;
  poly.get(EVENT_VALUE_CHANGED).connect([&] { ++fired; });
  poly.init();
  poly[1].value.set(2.0);
  EXPECT_EQ(fired, 1);
  // Writing an equal value must not fire the event again.
  poly[1].value.set(2.0);
  EXPECT_EQ(fired, 1);
  poly[3].value.set(-1.0);
  EXPECT_EQ(fired, 2);
}

TEST_F(PolyIOTest, ThePreviewShowsEveryCoefficientInItsFormGroup) {
  PolyIO<2u> poly(named("poly").set("label", "Conversion"));
  poly.init();
  HTML page;
  HTML& fieldset = poly.renderPreviewHTML(page);
  EXPECT_EQ(fieldset.tag(), "fieldset");
  EXPECT_NE(test::attr(fieldset, "title"), "<absent>");
  const auto groups = test::all(fieldset, "div");
  std::vector<std::string> labels;
  // The class filter keeps only the form group captions, as the inputs may bring labels of their
  // own.
  for (const HTML* label : test::all(fieldset, "label"))
    if (test::attr(*label, "class") == "bp5-label") labels.push_back(label->text());
  EXPECT_EQ(labels, (std::vector<std::string>{"1", "2"}));
  const auto inputs = test::all(fieldset, "x-input");
  ASSERT_EQ(inputs.size(), 2u);
  for (const HTML* input : inputs) EXPECT_NE(test::attr(*input, "class").find("compact"), std::string::npos);
}

}  // namespace
