// The Hall probe's calibration model: its children and defaults, the
// conversions of the default polynomials, the "Set" and "Reset Probe"
// buttons, the announcement of every change and the content it shows.
#include "products/HallProbeCalibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/Component.h"
#include "devices/AnalogInIO.h"
#include "devices/I2CBus.h"
#include "formats/HTML.h"
#include "products/HallProbe.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::named;

// Coefficient k multiplies the k-th power of the voltage, and the vector keeps that order, so a
// whole polynomial compares in one line. The tests compare these values exactly because they are
// stored numbers, not computed ones.
std::vector<double> hall_cal_coefficients(const CalibrationPoly& polynomial) {
  std::vector<double> values;
  for (const AnalogIO& coefficient : polynomial.elements()) values.push_back(coefficient.value.get());
  return values;
}

// Members are constructed in declaration order, and the probe takes references to the bus and both
// inputs, so those must stay declared above it. The model under test is the probe's own child, not
// a separate object, which gives it a probe to ask for the temperature.
struct HallProbeCalibrationTest : test::ClockedTest {
  Component instrument{named("rz6")};
  AnalogInIO field{named(&instrument, "channel_5")};
  AnalogInIO temperature{named(&instrument, "channel_7")};
  I2CBus bus{named(&instrument, "i2c2")};
  HallProbe probe{named(&instrument, "probe_a").set("label", "Probe A"), bus, field, temperature};
  HallProbeCalibration& model = probe.calibration;
  // Counts announcements since SetUp or since a test last put it back to 0.
  int changes = 0;

  void SetUp() override {
    test::ClockedTest::SetUp();
    instrument.init();
    // Connected after init(), so whatever starting the tree may announce is not counted.
    model.get(EVENT_VALUE_CHANGED).connect([this] { ++changes; });
  }
  void TearDown() override {
    // The tree is stopped before the base fixture's teardown, the reverse of the order in SetUp.
    instrument.stop();
    test::ClockedTest::TearDown();
  }
};

TEST_F(HallProbeCalibrationTest, ChildrenAndDefaults) {
  EXPECT_EQ(model.getPath(), "/probe_a/calibration");
  EXPECT_EQ(model.probe(), &probe);
  EXPECT_EQ(model.label.get(), "Probe Calibration");
  EXPECT_EQ(model.detail.get(), "Probe calibration information and controls.");
  EXPECT_TRUE(model.hidden.get());
  EXPECT_EQ(model.icon.get(), "regression-chart");

  std::vector<std::string> names;
  model.forEachChild<Node>([&names](Node* child) { names.push_back(child->getName()); });
  // The component's own state comes first.
  ASSERT_FALSE(names.empty());
  // front() on an empty vector is undefined, so the check above has to be an ASSERT that ends the
  // test.
  EXPECT_EQ(names.front(), "state");
  names.erase(names.begin());
  // Comparing vectors checks the order of the children as well as their names, so moving a member
  // in the model can fail here.
  EXPECT_EQ(names, (std::vector<std::string>{"calibration_temperature", "set_temperature_button", "reset_button",
                                             "volt_to_field_1x", "volt_to_field_4x", "volt_to_temperature",
                                             "field_tempco"}));
  EXPECT_EQ(model.calibration_temperature.label.get(), "Calibration Temperature");
  EXPECT_EQ(model.calibration_temperature.detail.get(), "The temperature at the time of calibration.");
  EXPECT_EQ(model.calibration_temperature.units.get(), "\u00b0C");
  EXPECT_EQ(model.calibration_temperature.value.get(), 22.0);
  EXPECT_EQ(model.set_temperature_button.label.get(), "Set");
  EXPECT_EQ(model.set_temperature_button.detail.get(),
            "Sets the calibration temperature to the current probe temperature.");
  EXPECT_EQ(model.set_temperature_button.icon.get(), "locate");
  EXPECT_EQ(model.reset_button.label.get(), "Reset Probe");
  EXPECT_EQ(model.reset_button.detail.get(), "Resets the calibration values to their defaults.");

  // The coefficients belong to the polynomial, while scale and expected belong to its fit model.
  // They are separate values, even where the numbers agree.
  struct Row {
    const CalibrationPoly* polynomial;
    const char* label;
    std::vector<double> coefficients;
    double scale;
    std::vector<double> expected;
  };
  // field_tempco is left out of the table because its two upper coefficients hold no value; it is
  // checked on its own below.
  const Row rows[] = {
      {&model.volt_to_field_1x, "Volt to Field 1x", {0, 2800, 0, 0}, 2.1, {0, 2800, 0, 0}},
      {&model.volt_to_field_4x, "Volt to Field 4x", {0, 700, 0, 0}, 9.0, {0, 700, 0, 0}},
      {&model.volt_to_temperature, "Volt to Temperature", {91.1, -31.37, 1.93, 0}, 1.0, {91.1, -31.37, 1.93, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.polynomial->label.get(), row.label);
    EXPECT_EQ(hall_cal_coefficients(*row.polynomial), row.coefficients);
    EXPECT_EQ(row.polynomial->model.scale.value.get(), row.scale);
    for (unsigned k = 0; k < 4; ++k)
      EXPECT_EQ(row.polynomial->model.expected[k].value.get(), row.expected[k]) << k;
  }
  EXPECT_EQ(model.field_tempco.label.get(), "Temperature Correction");
  EXPECT_EQ(model.field_tempco[0].value.get(), 0.0);
  EXPECT_EQ(model.field_tempco[1].value.get(), 0.000148);
  // Unset is not the same as a stored 0.0, so isUnset() is asked instead of comparing numbers.
  EXPECT_TRUE(model.field_tempco[2].value.isUnset());
  EXPECT_TRUE(model.field_tempco[3].value.isUnset());
  EXPECT_EQ(changes, 0);
}

// functor() returns a callable that evaluates the polynomial. Given a function, it applies that
// first: 0.5 V doubled is 1.0 V, and 700 * 1.0 gives 700.
TEST_F(HallProbeCalibrationTest, TheDefaultPolynomialsConvertTheProbeVoltages) {
  // 0 + 2800 * 0.5 = 1400. The tolerance only covers floating-point rounding.
  EXPECT_NEAR(model.volt_to_field_1x.functor()(0.5), 1400.0, 1e-9);
  EXPECT_NEAR(model.volt_to_field_4x.functor()(0.5), 350.0, 1e-9);
  // At 1 V each power is 1, so the coefficients simply add up: 91.1 - 31.37 + 1.93 = 61.66.
  EXPECT_NEAR(model.volt_to_temperature.functor()(1.0), 61.66, 1e-9);
  // As the probe installs it: after the front end's own conversion.
  EXPECT_NEAR(model.volt_to_field_4x.functor([](double v) { return 2.0 * v; })(0.5), 700.0, 1e-9);
}

TEST_F(HallProbeCalibrationTest, SetTakesTheProbesTemperatureInput) {
  // Must differ from the default 22.0, otherwise the press would change nothing and announce
  // nothing.
  temperature.value.set(23.5);
  model.set_temperature_button.value.set(true);
  EXPECT_EQ(model.calibration_temperature.value.get(), 23.5);
  EXPECT_EQ(changes, 1);
  // Pressed again with the same temperature: nothing changes.
  model.set_temperature_button.value.set(true);
  EXPECT_EQ(changes, 1);
}

// Has no probe members, so that the test can build a model whose parent is an ordinary component.
struct HallProbeCalibrationAlone : test::ClockedTest {};

TEST_F(HallProbeCalibrationAlone, SetWithoutAProbeChangesNothing) {
  Component instrument{named("ru5")};
  // The parent is the instrument itself, so probe() is null and the "Set" button has no input to
  // take a temperature from.
  HallProbeCalibration model(named(&instrument, "calibration"));
  instrument.init();
  int changes = 0;
  model.get(EVENT_VALUE_CHANGED).connect([&changes] { ++changes; });
  EXPECT_EQ(model.probe(), nullptr);
  model.set_temperature_button.value.set(true);
  EXPECT_EQ(model.calibration_temperature.value.get(), 22.0);
  EXPECT_EQ(changes, 0);
  // This instrument is local to the test, so no TearDown stops it.
  instrument.stop();
}

// The 4x gain goes back to its construction value 700 G/V: the 4x polynomial
// reads the voltage of the probe's gain 4x, a quarter of the 1x slope.
TEST_F(HallProbeCalibrationTest, ResetProbePutsTheDefaultPolynomialsBack) {
  // None of these equals the value the reset writes at the same place, so each write is a real
  // change and can be counted.
  const std::vector<double> edited{1, 2, 3, 4};
  for (CalibrationPoly* polynomial :
       {&model.volt_to_field_1x, &model.volt_to_field_4x, &model.volt_to_temperature, &model.field_tempco})
    for (unsigned k = 0; k < 4; ++k) (*polynomial)[k].value.set(edited[k]);
  model.calibration_temperature.value.set(30.0);
  model.volt_to_field_4x.model.scale.value.set(5.0);
  model.volt_to_field_4x.model.expected[1].value.set(123.0);
  // The edits above were announced too; only those of the reset may count.
  changes = 0;

  model.reset_button.value.set(true);
  EXPECT_EQ(hall_cal_coefficients(model.volt_to_field_1x), (std::vector<double>{0, 2800, 0, 0}));
  EXPECT_EQ(hall_cal_coefficients(model.volt_to_field_4x), (std::vector<double>{0, 700, 0, 0}));
  EXPECT_EQ(hall_cal_coefficients(model.volt_to_temperature), (std::vector<double>{91.1, -31.37, 1.93, 0}));
  // Only the first two coefficients are written; 3 and 4 are the edited values left in place. The
  // two written are not the construction values 0.0 and 0.000148 but the ones an empty memory
  // record gives.
  EXPECT_EQ(hall_cal_coefficients(model.field_tempco), (std::vector<double>{-0.0158, -0.000135, 3, 4}));
  // The calibration temperature and the fit model's scale and expected values are outside the
  // reset and keep their edits.
  EXPECT_EQ(model.calibration_temperature.value.get(), 30.0);
  EXPECT_EQ(model.volt_to_field_4x.model.scale.value.get(), 5.0);
  EXPECT_EQ(model.volt_to_field_4x.model.expected[1].value.get(), 123.0);
  EXPECT_NEAR(model.volt_to_field_4x.functor()(1.0), 700.0, 1e-9);
  // One announcement per coefficient written: 4 + 4 + 4 + 2.
  EXPECT_EQ(changes, 14);

  // Values already equal are not written again.
  const std::uint64_t stamp = model.volt_to_field_1x[1].value.timestamp();
  // Moves the clock on, so a coefficient written again would carry a later timestamp. Without it,
  // equal stamps would prove nothing.
  tick();
  changes = 0;
  model.reset_button.value.set(true);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(model.volt_to_field_1x[1].value.timestamp(), stamp);
}

TEST_F(HallProbeCalibrationTest, EveryChangeIsAnnouncedOnce) {
  struct Row {
    const char* what;
    AnalogIO* io;
  };
  // One coefficient from each polynomial, at different indexes, plus the calibration temperature.
  // Each needs a value already, since the loop adds to it; field_tempco[2] or [3] would be unset.
  const Row rows[] = {{"calibration temperature", &model.calibration_temperature},
                      {"field 1x", &model.volt_to_field_1x[0]},
                      {"field 4x", &model.volt_to_field_4x[3]},
                      {"temperature", &model.volt_to_temperature[2]},
                      {"field correction", &model.field_tempco[1]}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    changes = 0;
    row.io->value.set(row.io->value.get() + 0.5);
    EXPECT_EQ(changes, 1);
    // Writes back the value just set, so the count has to stay at 1.
    row.io->value.set(row.io->value.get());
    EXPECT_EQ(changes, 1);
  }
  // A copy of the fit results writes every coefficient that differs.
  changes = 0;
  // Only index 1 differs from the polynomial. The others take the present coefficients, not the
  // defaults, because the loop above has moved coefficient 0 to 0.5. The counter was cleared
  // before this loop, so filling in the fit results must not announce anything either.
  for (unsigned k = 0; k < 4; ++k)
    model.volt_to_field_1x.model.fit_results[k].value.set(k == 1 ? 2900.0 : model.volt_to_field_1x[k].value.get());
  model.volt_to_field_1x.copyFitResults();
  EXPECT_EQ(changes, 1);
}

TEST_F(HallProbeCalibrationTest, TheContentShowsTheTemperatureSetAndThePolynomials) {
  HTML element;
  model.renderContentHTML(element);
  // One preview, one button and four polynomials. An ASSERT, because the children are taken by
  // index below.
  ASSERT_GE(element.childCount(), 6u);
  const std::string preview = test::written(element.child(0));
  EXPECT_NE(preview.find("bp5-inline compact"), std::string::npos) << preview;
  EXPECT_NE(preview.find(model.calibration_temperature.getPath()), std::string::npos) << preview;
  EXPECT_EQ(test::attr(element.child(1), "style"), "margin-left: 0.5rem;");
  EXPECT_NE(test::written(element.child(1)).find(model.set_temperature_button.getPath()), std::string::npos);
  std::vector<std::string> paths;
  test::collect_paths(element, paths);
  // Gives the index of the path, or paths.size() when it is absent, as std::find then returns the
  // end. Both the presence checks and the final absence check rely on that.
  auto at = [&](const std::string& path) { return std::find(paths.begin(), paths.end(), path) - paths.begin(); };
  const std::vector<const CalibrationPoly*> order{&model.volt_to_field_1x, &model.volt_to_field_4x,
                                                  &model.volt_to_temperature, &model.field_tempco};
  // Each polynomial's details hold its gain coefficient.
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Coefficient 1 stands for its whole polynomial, and rising positions from one entry to the
    // next prove the display order.
    const long position = at((*order[i])[1].getPath());
    ASSERT_LT(position, static_cast<long>(paths.size())) << order[i]->getPath();
    if (i > 0) {
      EXPECT_LT(at((*order[i - 1])[1].getPath()), position);
    }
  }
  EXPECT_EQ(element.child(2).tag(), "details");
  // The reset button is only a child, not part of the content.
  EXPECT_EQ(at(model.reset_button.getPath()), static_cast<long>(paths.size()));
}

}  // namespace
