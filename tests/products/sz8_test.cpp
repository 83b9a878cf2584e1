// The four-channel integrator product on the simulated AM335x: its board,
// front ends, calibration flag and acquisition window, and how it drives
// the converters: the conversion and clock timers, the range lines and the
// front-end reset, seen in the simulated registers and through the board's
// firmware stand-in.

#include "products/SZ8.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Sz8Board.h"
#include "sim/DmTimer.h"
#include "sim/GpioBank.h"
#include "sim/PruSubsystem.h"
#include "sim/SZ8Firmware.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

class SZ8Test : public test::SZ8Board {
 protected:
  void SetUp() override {
    test::SZ8Board::SetUp();
    for (unsigned k = 0; k < 4; ++k)
      simulated->analog().setSource(sim::SZ8Firmware::inputName(k),
                                    std::make_shared<sim::ConstantSource>(25e-9 * (k + 1)));
  }
  double conversionTimer() { return simulated->memory().model<sim::DmTimer>("dmtimer7")->outputFrequency(); }
  unsigned rangeLines() {
    sim::GpioBank* bank0 = simulated->memory().model<sim::GpioBank>("gpio0");
    sim::GpioBank* bank1 = simulated->memory().model<sim::GpioBank>("gpio1");
    return (bank1->level(12) ? 1u : 0u) | (bank0->level(26) ? 2u : 0u) | (bank0->level(27) ? 4u : 0u);
  }
};

TEST_F(SZ8Test, BuildsTheBoardFrontEndsCalibrationAndWindow) {
  make();
  EXPECT_EQ(product->label.get(), "SZ8");
  EXPECT_EQ(product->detail.get(), "SZ8 Demonstration");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "sz8_pru0");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "zek6_pru1");
  EXPECT_EQ(adc().label.get(), "Analog_IN");
  EXPECT_EQ(adc().product, product.get());
  for (AnalogInIO& channel : adc().channel_) {
    std::vector<std::string> options;
    for (const IOBase* option : channel.frontend.options())
      options.push_back(std::string(option->getName()) + " " + option->label.get());
    EXPECT_EQ(options, (std::vector<std::string>{"range_1 12pF", "range_2 25pF", "range_3 37pF", "range_4 50pF",
                                                 "range_5 62pF", "range_6 75pF", "range_7 87pF", "range_0 1000pF"}));
    EXPECT_EQ(channel.frontend.getSelectedName(), "range_4");
    EXPECT_NE(dynamic_cast<INTFrontendIO*>(channel.selectedFrontend()), nullptr);
  }
  EXPECT_EQ(product->calibration.label.get(), "Calibration");
  EXPECT_EQ(product->calibration.icon.get(), "clean");
  EXPECT_FALSE(product->calibration.calibrating.value.get());
  EXPECT_TRUE(product->calibration.calibrating.readonly.get());
  EXPECT_EQ(product->calibration.calibrating.detail.get(), "If device is in calibration or zero offset");
  TableWindowAcquisition& window = product->sz8_data_acquisition;
  EXPECT_EQ(window.label.get(), "SZ8 Acquisition");
  EXPECT_TRUE(window.hidden.get());
  EXPECT_FLOAT_EQ(window.sample_period.value.get(), 100000.0f);
  EXPECT_EQ(window.sample_period.units.get(), "\u00b5s");
  window.collect();
  const auto columns = window.visibleChannels();
  ASSERT_EQ(columns.size(), 4u);
  for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(columns[k], &adc().channel_[k]);
}

TEST_F(SZ8Test, TimersAndRangeLinesFollowTheConverterSettings) {
  make();
  EXPECT_NEAR(conversionTimer(), 1000.0, 0.01);
  EXPECT_DOUBLE_EQ(product->timer_6.clock_frequency.value.get(), 10000000.0);
  EXPECT_EQ(rangeLines(), 4u);
  adc().integration_frequency.value.set(1500.0);
  EXPECT_NEAR(conversionTimer(), 1500.0, 0.01);
  adc().external_integrators.clock_frequency.value.set(4000000.0);
  EXPECT_DOUBLE_EQ(product->timer_6.clock_frequency.value.get(), 4000000.0);
  for (unsigned index = 0; index < 8; ++index) {
    adc().external_integrators.range.value.set("range_" + std::to_string(index));
    EXPECT_EQ(rangeLines(), index);
    for (AnalogInIO& channel : adc().channel_)
      EXPECT_EQ(channel.frontend.getSelectedName(), "range_" + std::to_string(index));
  }
}

TEST_F(SZ8Test, ChannelsMeasureTheStandInCurrentsOnTheSelectedRange) {
  make();
  adc().sample_frequency.value.set(1000.0);
  adc().processPackets();
  simulated->advance(20);
  adc().processPackets();
  for (unsigned k = 0; k < 4; ++k) EXPECT_NEAR(adc().channel_[k].value.get(), 25.0 * (k + 1), 0.01) << k;
  // On the 12 pF range (50 pC at 1 kHz) the fourth channel's 100 nA clips.
  adc().external_integrators.range.value.set("range_1");
  simulated->advance(5);
  adc().processPackets();
  simulated->advance(5);
  adc().processPackets();
  EXPECT_NEAR(adc().channel_[0].value.get(), 25.0, 0.01);
  EXPECT_TRUE(adc().channel_[3].overrange.value.get());
  EXPECT_NEAR(adc().channel_[3].value.get(), 50.0, 0.01);
}

TEST_F(SZ8Test, FrontEndResetShowsInTheConversionTimer) {
  make();
  adc().external_integrators.reset.value.set(true);
  EXPECT_NEAR(conversionTimer(), 10000.0, 0.1);
  EXPECT_DOUBLE_EQ(adc().integration_frequency.value.get(), 1000.0);
  ASSERT_EQ(root.timeouts.size(), 1u);
  root.timeouts[0].second();
  EXPECT_NEAR(conversionTimer(), 1000.0, 0.01);
}

TEST_F(SZ8Test, CalibrationFlagSetsTheUnit) {
  make();
  DigitalIO& calibrating = product->calibration.calibrating;
  calibrating.value.set(true);
  EXPECT_EQ(adc().adc_unit.value.get(), "adc_unit_pC");
  EXPECT_EQ(adc().channel_[0].units.get(), "pC");
  calibrating.value.set(false);
  EXPECT_EQ(adc().adc_unit.value.get(), "adc_unit_nA");
  adc().offset_correction.collecting.value.set(true);
  EXPECT_TRUE(calibrating.value.get());
  EXPECT_EQ(adc().adc_unit.value.get(), "adc_unit_pC");
  adc().offset_correction.collecting.value.set(false);
  EXPECT_FALSE(calibrating.value.get());
  EXPECT_EQ(adc().adc_unit.value.get(), "adc_unit_nA");
}

TEST_F(SZ8Test, WindowTakesOneRowPerUpdateOfTheFourthChannel) {
  make();
  TableWindowAcquisition& window = product->sz8_data_acquisition;
  window.collect();
  // No start trigger source: the first poll starts it.
  ASSERT_TRUE(window.armed.value.get());
  adc().sample_frequency.value.set(1000.0);
  adc().processPackets();
  simulated->advance(7);
  adc().processPackets();
  EXPECT_EQ(window.sample_count.value.get(), adc().packet_inbox.packets_received.value.get());
  EXPECT_GE(window.sample_count.value.get(), 6u);
}

}  // namespace
