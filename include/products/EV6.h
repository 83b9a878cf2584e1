#pragma once
// The two-channel charge-integrator product on the AM335x board: the DDC112
// board "adc" whose PRU0 firmware ("ev6_pru0", which the configuration may
// replace) converts both inputs through their lookup tables, the sum of the
// two channels, the offset calibration with the flag it shares with the
// board, the nine-pin digital expansion port with the pads of its four pins,
// an RGB status LED on "i2c2", the plot tooltips, the control-point table,
// the dose controller whose registers the board locks while it rescales, and
// an interlock that withholds protected writes while data are acquired. It
// is built below a root, whose administration node the controller's and the
// product's interlocks use.
//
// The product drives the converter from the board's DDC112 node: "timer_4"
// clocks the chip at clock_frequency, "timer_5" runs at half the integration
// frequency (the chip converts on both edges), three range lines ("gpio_0"
// 31, "gpio_1" 28, "gpio_0" 30, outputs) carry bits 0, 1 and 2 of the range
// code and "gpio_1" 17 its test input.
//
// The dose controller's register block lies at byte 0x110 of the PRU shared
// RAM, after the board's records; it is attached the first time the PRU
// subsystem announces its shared RAM mapped.
//
// Threads: the channel sum runs on the thread that publishes channel 2 (the
// board's packet routine), the other handlers on the thread that changes
// what they observe.

#include <memory>
#include <vector>

#include "core/InterlockIO.h"
#include "core/table/ControlPointTable.h"
#include "devices/AM335X.h"
#include "devices/AnalogInIO.h"
#include "devices/DigitalExpansion.h"
#include "devices/EV6ADC.h"
#include "devices/FigureTooltipIO.h"
#include "devices/FrontendIO.h"
#include "devices/GPIOModule.h"
#include "devices/PCA9634.h"
#include "devices/PinConfig.h"
#include "products/EV6Calibration.h"
#include "products/EV6DoseController.h"

class EV6 : public AM335X {
 public:
  // The dose controller's block, from the start of the PRU shared RAM.
  static constexpr std::uint32_t kControllerBlock = 0x110;

  explicit EV6(const VTree& tree);
  ~EV6() override;

  // --- virtual operations, in slot order ---------------------------------------------
  // The children's pass, then the fixed pads and the GPIO directions.
  void init1() override;
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  HTML& renderConfigurationHTML(HTML& element) const override;
  virtual HTML& renderChartHTML(HTML& element) const;
  virtual HTML& renderTooltipChartHTML(HTML& element) const;
  virtual HTML& renderTableHTML(HTML& element) const;
  virtual HTML& renderLayoutHTML(HTML& element) const;

  // "timer_4" := the DDC112 clock_frequency.
  void updateClockTimer();
  // "timer_5" := half the DDC112 integration_frequency.
  void updateIntegrationTimer();
  // The range lines := bits 0, 1 and 2 of the selected range code.
  void writeRangePins();
  // "channel_sum" := channel 1 + channel 2 at channel 2's time, then one
  // acquisition step.
  void updateChannelSum();
  // The unit and period texts of "channel_sum" and the tooltips.
  void updateUnits();
  void updatePeriod();
  void updateTableTooltip();
  // The controller's block at shared RAM + kControllerBlock, once mapped.
  void attachControllerBlock();

  GPIOModule::Channel& rangeLine(unsigned bit);
  GPIOModule::Channel& testLine() { return gpio_1[17]; }

 private:
  void onInitialized();
  void subscribePadRules();

 public:
  StateRGBLED led_driver;
  EV6ADC adc;
  AnalogInIO channel_sum;

 private:
  // The channels' front ends; after the board, so that they leave first.
  std::vector<std::unique_ptr<INTFrontendIO>> frontends_;

 public:
  EV6Calibration calibration;
  DigitalExpansion digital_expansion;
  PinConfig d1_gpio;
  PinConfig d1_aux1;
  PinConfig d1_aux2;
  PinConfig d1_aux3;
  PinConfig d2_gpio;
  PinConfig d2_aux1;
  PinConfig d2_aux2;
  PinConfig d3_gpio;
  PinConfig d3_aux1;
  PinConfig d3_aux2;
  PinConfig d3_aux3;
  PinConfig d4_gpio;
  PinConfig d4_aux1;
  FigureTooltipIO figure_tooltip;
  FigureTooltipIO table_figure_tooltip;
  ControlPointTable control_point_table;
  EV6DoseController ev6_dose_controller;
  InterlockIO data_acquisition_interlock;
};
