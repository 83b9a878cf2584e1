#pragma once
// An LED driver with seven LED controls (a brightness in percent and the PWM
// code made from it) and a read-and-write self-test, and the status RGB LED
// built on it with three settings of its light. Neither node transfers
// anything on its own: the chip keeps its power-up state, the settings are
// held and shown. The PWM write of a control is the one register operation,
// for whoever composes these nodes.

#include <cstdint>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "devices/I2CSlave.h"
#include "test/Test.h"

class PCA9634 : public I2CSlave {
 public:
  class LEDControl : public Component {
   public:
    explicit LEDControl(const VTree& tree);
    ~LEDControl() override;

    HTML& renderPreviewHTML(HTML& element) const override;
    // Sets `pwm_control` from `brightness` (limited to 0 to 100 %) and writes
    // (register, code) through the slave, also when the code is unchanged.
    bool writeBrightness(I2CSlave& slave, std::uint8_t reg);

    AnalogIO brightness;
    IO<unsigned char> pwm_control;
  };

  explicit PCA9634(const VTree& tree);
  ~PCA9634() override;

  HTML& renderContentHTML(HTML& element) const override;

  IOArray<LEDControl, 7> leds;
  Test read_write_test;
};

class StateRGBLED : public PCA9634 {
 public:
  explicit StateRGBLED(const VTree& tree);
  ~StateRGBLED() override;

  HTML& renderContentHTML(HTML& element) const override;

  LEDControl& red;
  LEDControl& green;
  LEDControl& blue;
  AnalogIO intensity;
  AnalogIO frequency;
  AnalogIO duty_cycle;
};
