// Front-end ranges: calibration points, calibration from measured points,
// the converters of the amplifier kinds, event 20 and the calibration forms.

#include "devices/FrontendIO.h"

#include <gtest/gtest.h>

#include <cmath>

#include "devices/AnalogInIO.h"
#include "formats/HTML.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"

namespace {

using test::attr;
using test::named;

class FrontendIOTest : public test::ClockedTest {
 protected:
  VTree range(const char* name) { return VTree(&input.frontend).set("name", name); }

  test::SimulatedBoard board;
  AnalogInIO input{named("in")};
};

TEST_F(FrontendIOTest, IntegratorRange) {
  INTFrontendIO integrator{range("range_1").set("max_current/value", "100"), input};
  input.init();
  int events = 0;
  integrator.get(FrontendIO::kCalibrationChanged).connect([&] { ++events; });

  const std::vector<CalibrationPoint> points = integrator.calibrationPoints();
  ASSERT_EQ(points.size(), 7u);
  for (int k = 2; k <= 8; ++k) {
    EXPECT_DOUBLE_EQ(points[k - 2].source, k * 1e-8);
    EXPECT_EQ(points[k - 2].measured, 0.0);
  }
  EXPECT_EQ(integrator.gain.store.get(), "calibration");
  EXPECT_TRUE(integrator.gain.hidden.get());

  // Clear: from 1.3 back to 1.0 with an event; at 1.0 nothing.
  integrator.gain.value.set(1.3);
  events = 0;
  integrator.clear_button.value.set(true);
  EXPECT_DOUBLE_EQ(integrator.gain.value.get(), 1.0);
  EXPECT_EQ(events, 1);
  integrator.clear_button.value.set(true);
  EXPECT_EQ(events, 1);

  // A gain of 0 never stays.
  integrator.gain.value.set(0.0);
  EXPECT_DOUBLE_EQ(integrator.gain.value.get(), 1.0);

  // Calibration: mean of |source| / (|measured| x scale); none without points.
  integrator.scale.value.set(2.0);
  integrator.calibrateFromPoints({});
  EXPECT_DOUBLE_EQ(integrator.gain.value.get(), 1.0);
  integrator.calibrateFromPoints({{2e-8, -1e-8}, {4e-8, 1e-8}});
  EXPECT_DOUBLE_EQ(integrator.gain.value.get(), (1.0 + 2.0) / 2);
  // The converter is the unit conversion alone.
  EXPECT_DOUBLE_EQ(integrator.getTransferFunction("mV")(1.5), 1500.0);
  EXPECT_DOUBLE_EQ(integrator.convert("mV"), 12000.0);
}

TEST_F(FrontendIOTest, TransimpedanceRange) {
  TIAFrontendIO tia{range("0").set("resistance/value", "1000"), input};
  input.init();
  EXPECT_DOUBLE_EQ(tia.resistance_rounded.value.get(), 1000.0);  // rounded on the change at start
  EXPECT_DOUBLE_EQ(tia.calibration_voltage_maximum.value.get(), 10.0);
  EXPECT_EQ(tia.voltage_offset.units.get(), "mV");

  // Sources: 10 V over the rounded resistance, limited to 2 mA.
  std::vector<CalibrationPoint> points = tia.calibrationPoints();
  ASSERT_EQ(points.size(), 2u);
  EXPECT_DOUBLE_EQ(points[0].source, 0.002);
  EXPECT_DOUBLE_EQ(points[1].source, -0.002);
  tia.resistance.value.set(100000.0);
  points = tia.calibrationPoints();
  EXPECT_DOUBLE_EQ(points[0].source, 1e-4);
  EXPECT_DOUBLE_EQ(points[1].source, -1e-4);

  // Rounding to 10 ohm, halves away from zero.
  for (const auto& [resistance, rounded] : std::vector<std::pair<double, double>>{{10004.9, 10000.0}, {10005.0, 10010.0}}) {
    tia.resistance.value.set(resistance);
    EXPECT_DOUBLE_EQ(tia.resistance_rounded.value.get(), rounded) << resistance;
  }

  // Readings of a volt or less tell nothing.
  tia.calibrateFromPoints({{1e-4, -1.0}, {-1e-4, 0.5}});
  EXPECT_DOUBLE_EQ(tia.resistance.value.get(), 10005.0);
  tia.calibrateFromPoints({{1e-4, -2.0}, {-1e-4, 2.2}, {1e-4, 0.1}});
  EXPECT_DOUBLE_EQ(tia.resistance.value.get(), (20000.0 + 22000.0) / 2);

  // Converters: the output voltage less the offset, or the input current
  // with the amplifier's sign.
  tia.resistance.value.set(1000.0);
  tia.voltage_offset.value.set(100.0);  // mV
  EXPECT_DOUBLE_EQ(tia.getTransferFunction("V")(1.1), 1.0);
  EXPECT_DOUBLE_EQ(tia.getTransferFunction("mV")(1.1), 1000.0);
  EXPECT_DOUBLE_EQ(tia.getTransferFunction("A")(1.1), -1e-3);
  EXPECT_NEAR(tia.getTransferFunction("uA")(1.1), -1000.0, 1e-9);
  EXPECT_DOUBLE_EQ(tia.convert("V"), 12.0);
  EXPECT_DOUBLE_EQ(tia.convert("mA"), 12.0);  // 12 V over 1 kOhm

  // Zero measurement of the offset.
  EXPECT_EQ(tia.zeroMeasurementState(), 0);
  tia.voltage_offset.value.set(3.0);
  tia.clearZeroMeasurement();
  EXPECT_DOUBLE_EQ(tia.voltage_offset.value.get(), 0.0);
}

TEST_F(FrontendIOTest, InstrumentationRange) {
  INAFrontendIO ina{range("0").set("voltage_gain/value", "2"), input};
  input.init();
  const std::vector<CalibrationPoint> points = ina.calibrationPoints();
  ASSERT_EQ(points.size(), 2u);
  EXPECT_DOUBLE_EQ(points[0].source, 5.0);
  EXPECT_DOUBLE_EQ(points[1].source, -5.0);
  // Points read at gain 1: the gain is their mean ratio.
  ina.voltage_gain.value.set(1.0);
  ina.calibrateFromPoints({{5.0, 9.0}, {-5.0, -11.0}});
  EXPECT_DOUBLE_EQ(ina.voltage_gain.value.get(), 2.0);
  // Points read through a gain of 10 already divided by it: an amplifier 1 %
  // high reads 1.01 per volt and gains 10.1.
  ina.voltage_gain.value.set(10.0);
  ina.calibrateFromPoints({{0.5, 0.505}, {-0.5, -0.505}});
  EXPECT_NEAR(ina.voltage_gain.value.get(), 10.1, 1e-12);
  ina.voltage_gain.value.set(2.0);
  ina.voltage_offset.value.set(500.0);  // mV
  EXPECT_DOUBLE_EQ(ina.getTransferFunction("V")(4.5), 2.0);
  EXPECT_DOUBLE_EQ(ina.getTransferFunction("mV")(4.5), 2000.0);

  int events = 0;
  ina.get(FrontendIO::kCalibrationChanged).connect([&] { ++events; });
  ina.setTransducerTransfer([](double volts) { return volts * 0.1; }, "T");
  EXPECT_EQ(events, 1);
  EXPECT_EQ(ina.transducerUnits(), "T");
  EXPECT_DOUBLE_EQ(ina.getTransferFunction("T")(4.5), 0.2);
  EXPECT_NEAR(ina.getTransferFunction("mT")(4.5), 200.0, 1e-9);
  EXPECT_DOUBLE_EQ(ina.getTransferFunction("V")(4.5), 2.0);  // voltage units skip the transducer
  ina.voltage_gain.value.set(4.0);
  EXPECT_EQ(events, 2);
}

TEST_F(FrontendIOTest, CalibrationForms) {
  INTFrontendIO integrator{range("range_0").set("label", "12pF"), input};
  TIAFrontendIO tia{range("3"), input};
  INAFrontendIO ina{range("4").set("voltage_gain/hidden", "true"), input};
  input.init();

  HTML out;
  HTML& group = integrator.renderCalibrationForm(out);
  EXPECT_EQ(attr(group, "class"), "bp5-form-group bp5-inline");
  ASSERT_EQ(group.childCount(), 2u);
  EXPECT_EQ(group.child(0).tag(), "label");
  EXPECT_EQ(attr(group.child(0), "class"), "bp5-label");
  EXPECT_EQ(group.child(0).text(), "12pF");
  EXPECT_EQ(attr(group.child(1), "class"), "row gaps align-center justify-between");
  ASSERT_EQ(group.child(1).childCount(), 2u);
  EXPECT_NE(attr(group.child(1).child(0), "class").find("compact"), std::string::npos);
  EXPECT_EQ(attr(group.child(1).child(1), "minimal"), "true");

  HTML& amplifier = tia.renderCalibrationForm(out);
  EXPECT_EQ(amplifier.child(0).text(), "3");
  ASSERT_EQ(amplifier.child(1).childCount(), 3u);
  EXPECT_NE(attr(amplifier.child(1).child(0), "class").find("x-compact"), std::string::npos);

  HTML& hidden_gain = ina.renderCalibrationForm(out);
  EXPECT_EQ(hidden_gain.child(0).text(), "4");
  EXPECT_EQ(hidden_gain.child(1).childCount(), 1u);  // the offset only

  FrontendIO plain{range("5"), input};
  HTML untouched;
  EXPECT_EQ(&plain.renderCalibrationForm(untouched), &untouched);
  EXPECT_EQ(plain.calibrationPoints(), (std::vector<CalibrationPoint>{{0.0, 0.0}}));
  EXPECT_DOUBLE_EQ(plain.convert("mV"), 12000.0);
}

}  // namespace
