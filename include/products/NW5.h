#pragma once
// The NW5 programmable-input ADC product on the AM335x board: its child "adc"
// measures an input current in eight amplifier ranges, streamed by the PRU
// firmware pair ("nw5_pru0" converts, "nw5_pru1" runs none; defaults that
// the configuration may replace). The three input-range lines on "gpio_1"
// (lines 1, 0 and 29: bits 0, 1 and 2 of the range index) are driven by the
// ADC; the product enables their drivers at the start. "timer_4" clocks the
// conversions. Its hidden child "calibration" calibrates the ADC's input.

#include "devices/AM335X.h"
#include "devices/GPIOModule.h"
#include "devices/NW5ADC.h"
#include "devices/TimerModule.h"
#include "products/NW5Calibration.h"

class NW5 : public AM335X {
 public:
  static constexpr unsigned kRangeLines[3] = {1, 0, 29};

  explicit NW5(const VTree& tree);
  ~NW5() override;

  void init1() override;

  // Bit `bit` of the range index.
  GPIOModule::Channel& rangeLine(unsigned bit) { return gpio_1[kRangeLines[bit]]; }
  TimerModule& conversionTimer() { return timer_4; }

  NW5ADC adc;
  NW5Calibration calibration;
};
