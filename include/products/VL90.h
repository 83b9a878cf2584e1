#pragma once
// The VL90 analog I/O board product on the AM335x board: its PRU0 runs the
// "vl90_pru0" firmware, whatever the configuration names; a clock generator
// on "i2c2" clocks the PRU-driven converters; its child "adc" polls the
// sixteen input voltages that firmware keeps, and its child "dac" hands the
// firmware the setpoints of eight outputs. Under the GPIO manager "gpio" sit
// the board's power and DAC-load lines and the 27 general-purpose lines of
// its connector ("1" to "28", no "22"); on "i2c2" the seven port expanders:
// board revision, two digital-input bytes, two digital-output bytes, the
// transceiver control byte and a miscellaneous byte.
//
// Everything happens in the constructor, the pads of the converters and of
// both I2C buses included, which are written before any start pass. The
// lines themselves touch no register: a derived model drives the ones it
// uses with driveLine.

#include <memory>
#include <vector>

#include "devices/AM335X.h"
#include "devices/GPIO.h"
#include "devices/PCF857x.h"
#include "devices/SI5351.h"
#include "devices/VL90ADC.h"
#include "devices/VL90DAC.h"

class VL90 : public AM335X {
 public:
  explicit VL90(const VTree& tree);
  ~VL90() override;

  // Drives the board's GPIO channel of one of its lines from the line's
  // value (output enabled), now and at every change of the value and every
  // readiness of the bank. A derived model calls it for the lines it uses as
  // outputs, once their indexes are applied (from the start passes on); a
  // line whose index is no GPIO of the board is left alone.
  void driveLine(GPIO& line);

  SI5351 pru_clock;
  VL90ADC adc;
  VL90DAC dac;
  GPIO board_power;
  GPIO dac_ldac;
  // The connector lines in connector order.
  std::vector<std::unique_ptr<GPIO>> connector_lines;
  PCF8574 rev_level;
  PCF8574 din1;
  PCF8574 din2;
  PCF8574 dout1;
  PCF8574 dout2;
  PCF8574 transceiver;
  PCF8574 u53;
};
