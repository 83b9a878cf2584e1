// The two-channel integrator product on the simulated AM335x: its defaults
// and children, and how it drives the converter: the clock and conversion
// timers and the range lines, seen in the simulated registers and through
// the board's firmware stand-in.

#include "products/EV6.h"

#include <gtest/gtest.h>

#include <memory>

#include "Ev6Board.h"
#include "core/NodeFactory.h"
#include "support/StopAndDestroy.h"

namespace {

using EV6Test = test::EV6Board;

TEST_F(EV6Test, DefaultsAndChildren) {
  make();
  EXPECT_EQ(product->label.get(), "EV6");
  EXPECT_EQ(product->detail.get(), "Dual Channel Charge Integrator");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "ev6_pru0");
  EXPECT_EQ(std::string(product->adc.getName()), "adc");
  EXPECT_EQ(product->adc.label.get(), "Analog_IN");
  EXPECT_EQ(std::string(product->calibration.getName()), "calibration");
  EXPECT_EQ(product->calibration.label.get(), "Calibration");
  EXPECT_EQ(product->calibration.icon.get(), "clean");
  EXPECT_EQ(&product->calibration.product(), product.get());
  DigitalIO& calibrating = product->calibration.calibrating;
  EXPECT_FALSE(calibrating.value.get());
  EXPECT_TRUE(calibrating.readonly.get());
  EXPECT_EQ(calibrating.detail.get(), "If device is in calibration or zero offset");
  EV6DoseController& controller = product->ev6_dose_controller;
  EXPECT_EQ(std::string(controller.getName()), "ev6_dose_controller");
  EXPECT_EQ(controller.delta_time.label.get(), "Delta Time");
  EXPECT_EQ(controller.delta_time.detail.get(), "The time between samples of the controller.");
  EXPECT_TRUE(controller.delta_time.readonly.get());
  EXPECT_FALSE(controller.registersLocked());
  // The controller works on the product's table and the root's administration.
  EXPECT_EQ(std::string(product->control_point_table.getName()), "control_point_table");
  EXPECT_EQ(product->control_point_table.label.get(), "Control Point Table");
  EXPECT_LT(product->control_point_table.getIndex(), controller.getIndex());
  EXPECT_EQ(&controller.table(), &product->control_point_table);
  EXPECT_EQ(&controller.admin(), &root.admin);
  for (unsigned bit = 0; bit < 3; ++bit) EXPECT_TRUE(product->rangeLine(bit).output_enable.value.get()) << bit;
}

TEST_F(EV6Test, TheConfigurationWinsAndTheFactoryKnowsBothNames) {
  make(VTree().set("pruss/pru0/install/value", "hello").set("label", "Beam Line 2"));
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "hello");
  EXPECT_EQ(product->label.get(), "Beam Line 2");
  test::stop_and_destroy(product);
  for (const char* name : {"ev6", "EV6"}) EXPECT_TRUE(NodeFactory::has(name)) << name;
}

TEST_F(EV6Test, TimersAndRangeLinesFollowTheConverterSettings) {
  make();
  EXPECT_DOUBLE_EQ(product->timer_4.clock_frequency.value.get(), 10000000.0);
  EXPECT_NEAR(conversionTimer(), 500.0, 0.01);
  EXPECT_EQ(rangeLines(), 4u);
  adc().integration_frequency.value.set(1500.0);
  EXPECT_NEAR(conversionTimer(), 750.0, 0.01);
  adc().external_integrators.clock_frequency.value.set(4000000.0);
  EXPECT_DOUBLE_EQ(product->timer_4.clock_frequency.value.get(), 4000000.0);
  for (unsigned code = 0; code < 8; ++code) {
    adc().external_integrators.range.value.set("range_" + std::to_string(code));
    EXPECT_EQ(rangeLines(), code);
  }
}

TEST_F(EV6Test, ChannelsMeasureTheStandInCurrents) {
  make();
  adc().sample_frequency.value.set(1000.0);
  adc().processPackets();
  simulated->advance(10);
  adc().processPackets();
  simulated->advance(10);
  adc().processPackets();
  EXPECT_NEAR(adc().channel_[0].value.get(), 30.0, 0.01);
  EXPECT_NEAR(adc().channel_[1].value.get(), 60.0, 0.01);
  EXPECT_EQ(adc().channel_[0].units.get(), "nA");
  // On the 12 pF range (50 pC at 1 kHz) the second channel's 60 nA clips.
  adc().external_integrators.range.value.set("range_1");
  adc().processPackets();
  simulated->advance(10);
  adc().processPackets();
  simulated->advance(10);
  adc().processPackets();
  EXPECT_NEAR(adc().channel_[0].value.get(), 30.0, 0.01);
  EXPECT_NEAR(adc().channel_[1].value.get(), 50.0, 0.01);
  EXPECT_TRUE(adc().channel_[1].overrange.value.get());
  EXPECT_FALSE(adc().channel_[0].overrange.value.get());
  adc().processPeriodicData();
  EXPECT_DOUBLE_EQ(adc().conversion_period.value.get(), 1000.0);
}

}  // namespace
