#pragma once
// The two-channel charge-integrator product on the AM335x board: the DDC112
// board "adc" whose PRU0 firmware ("ev6_pru0", which the configuration may
// replace) converts both inputs through their lookup tables, the offset
// calibration with the flag it shares with the board, the control-point
// table, and the dose controller whose registers the board locks while it
// rescales. It is built below a root, whose administration node the
// controller's interlocks use.
//
// The product drives the converter from the board's DDC112 node: "timer_4"
// clocks the chip at clock_frequency, "timer_5" runs at half the integration
// frequency (the chip converts on both edges), and three range lines
// ("gpio_0" 31, "gpio_1" 28, "gpio_0" 30, outputs) carry bits 0, 1 and 2 of
// the range code.

#include <memory>
#include <vector>

#include "core/table/ControlPointTable.h"
#include "devices/AM335X.h"
#include "devices/EV6ADC.h"
#include "devices/FrontendIO.h"
#include "devices/GPIOModule.h"
#include "products/EV6Calibration.h"
#include "products/EV6DoseController.h"

class EV6 : public AM335X {
 public:
  explicit EV6(const VTree& tree);
  ~EV6() override;

  // "timer_4" := the DDC112 clock_frequency.
  void updateClockTimer();
  // "timer_5" := half the DDC112 integration_frequency.
  void updateIntegrationTimer();
  // The range lines := bits 0, 1 and 2 of the selected range code.
  void writeRangePins();

  GPIOModule::Channel& rangeLine(unsigned bit);

  EV6ADC adc;

 private:
  // The channels' front ends; after the board, so that they leave first.
  std::vector<std::unique_ptr<INTFrontendIO>> frontends_;

 public:
  EV6Calibration calibration;
  ControlPointTable control_point_table;
  EV6DoseController ev6_dose_controller;
};
