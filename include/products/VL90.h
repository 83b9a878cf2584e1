#pragma once
// The VL90 analog board product on the AM335x board: its PRU0 runs the
// "vl90_pru0" firmware, whatever the configuration names; its child "adc"
// polls the sixteen input voltages that firmware keeps, and its child "dac"
// hands the firmware the setpoints of eight outputs.

#include "devices/AM335X.h"
#include "devices/VL90ADC.h"
#include "devices/VL90DAC.h"

class VL90 : public AM335X {
 public:
  explicit VL90(const VTree& tree);
  ~VL90() override;

  VL90ADC adc;
  VL90DAC dac;
};
