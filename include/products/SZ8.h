#pragma once
// The four-channel charge-integrator product: a ZEK6 product whose
// four-channel DDC112 board "sz8_adc" streams its conversions through the
// PRU0 firmware "sz8_pru0". The product drives the converters from the
// board's DDC112 pair: "timer_6" clocks the chips at clock_frequency,
// "timer_7" paces the conversions at integration_frequency, and three range
// lines ("gpio_1" 12, "gpio_0" 26 and 27) carry bits 0, 1 and 2 of the
// range index. Each channel gets one integrator front end per capacitor
// range, named like the range option, so that the board's range selection
// picks the front end of the range in use. A hidden acquisition window
// records the four channels, one row per update of the fourth.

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
  // The board's directions, then the range lines as outputs.
  void resetOutputs() override;

  SZ8ADC sz8_adc;

 private:
  // The channels' front ends; after the board, so that they leave first.
  std::vector<std::unique_ptr<INTFrontendIO>> frontends_;

 public:
  SZ8Calibration calibration;
  TableWindowAcquisition sz8_data_acquisition;
};
