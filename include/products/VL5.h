#pragma once
// The VL5 simultaneous-sampling ADC product on the AM335x board: the
// AD7606 acquisition board as its child "adc" ("Analog_IN"), the VL5
// converter "dac" clocked by the board's conversion frequency, the PRU
// firmware pair ("vl5_pru0" converts, "vl5_pru1" runs none) and the
// converter's control lines on "gpio_1": line 6 the input range, lines 7, 2
// and 3 the oversampling bits 0 to 2, all outputs.

#include "devices/AM335X.h"
#include "devices/GPIOModule.h"
#include "devices/VL5ADC.h"
#include "devices/VL5DAC.h"

class VL5 : public AM335X {
 public:
  static constexpr unsigned kRangeLine = 6;
  static constexpr unsigned kOverSampleLines[3] = {7, 2, 3};

  explicit VL5(const VTree& tree);
  ~VL5() override;

  GPIOModule::Channel& rangeLine() { return gpio_1[kRangeLine]; }
  GPIOModule::Channel& overSampleLine(unsigned bit) { return gpio_1[kOverSampleLines[bit]]; }

  VL5ADC adc;
  VL5DAC dac;
};
