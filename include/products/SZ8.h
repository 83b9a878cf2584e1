#pragma once
// The four-channel charge-integrator product: a ZEK6 product whose
// four-channel DDC112 board "sz8_adc" streams its conversions through the
// PRU0 firmware "sz8_pru0". The product drives the converters from the
// board's DDC112 pair: "timer_6" clocks the chips at clock_frequency,
// "timer_7" paces the conversions at integration_frequency, and three range
// lines ("gpio_1" 12, "gpio_0" 26 and 27) carry bits 0, 1 and 2 of the
// range index; "gpio_1" 17 switches the chips' test current and follows the
// DDC112 test_mode once the product is initialised. Each channel gets one
// integrator front end per capacitor range, named like the range option, so
// that the board's range selection picks the front end of the range in use.
// A bias high-voltage supply ("bias_voltage") sits on "i2c2" at 0x11 beside
// the board's own, with its converter "bias_das". A hidden acquisition
// window records the four channels, one row per update of the fourth.
//
// The pads of the converters' lines and the directions of the product's
// lines are set at construction and again by the board's start pass; both
// are safe to repeat. The directions reach the registers when each bank maps
// them, a later start pass than construction.
//
// Threads: every handler runs on the thread that changes the value it
// follows (the acquisition row on the board's drain routine); no lock.

#include <memory>
#include <vector>

#include "core/table/TableWindowAcquisition.h"
#include "devices/FrontendIO.h"
#include "devices/SZ8ADC.h"
#include "products/SZ8Calibration.h"
#include "products/ZEK6.h"

class SZ8 : public ZEK6 {
 public:
  explicit SZ8(const VTree& tree);
  ~SZ8() override;

  // "timer_6" := the DDC112 clock_frequency.
  void updateClockTimer();
  // "timer_7" := the DDC112 integration_frequency.
  void updateIntegrationTimer();
  // The range lines := bits 0, 1 and 2 of the selected range index.
  void updateRangePins();

  GPIOModule::Channel& rangeLine(unsigned bit);

  // The ADC's unit select, then each visible channel.
  HTML& renderValueHTML(HTML& element) const override;
  // The channels' time series plot, then the device's documentation links.
  HTML& renderLinksHTML(HTML& element) const override;
  // Integration settings, offset correction, acquisition window, the bias
  // supply unless it is hidden, and the test current in develop mode.
  HTML& renderConfigurationHTML(HTML& element) const override;
  // One figure with a data source per visible channel.
  HTML& renderChartsHTML(HTML& element) const override;
  // The board's group A, then the pads of the converters' clocks and lines.
  void muxGroupA() override;
  // The board's directions, then the product's lines: range and test lines
  // out, "gpio_3" 21 in, applied again when each bank maps its registers.
  void resetOutputs() override;
  // Only the test current off: the board's reset and relay lines stay.
  void resetChildOutputs() override;

  GPIOModule::Channel& range_bit_0;
  GPIOModule::Channel& range_bit_1;
  GPIOModule::Channel& range_bit_2;
  GPIOModule::Channel& test_current_line;
  GPIOModule::Channel& pull_up_input;

  SZ8ADC sz8_adc;

 private:
  // The channels' front ends; after the board, so that they leave first.
  std::vector<std::unique_ptr<INTFrontendIO>> frontends_;

 public:
  SZ8Calibration calibration;
  HighVoltage bias_voltage;
  TableWindowAcquisition sz8_data_acquisition;

 private:
  void applyDirections();
  void onInitialized();

  bool directions_subscribed_ = false;
};
