#pragma once
// The VL5 simultaneous-sampling ADC product on the AM335x board: the
// AD7606 acquisition board as its child "adc" ("Analog_IN"), the VL5
// converter "dac" clocked by the board's conversion frequency, the PRU
// firmware pair ("vl5_pru0" converts, "vl5_pru1" runs none) and the
// converter's control lines on "gpio_1": line 6 the input range, lines 7, 2
// and 3 the oversampling bits 0 to 2, all outputs.
//
// Eight digital inputs "din1" to "din8" and outputs "dout1" to "dout8", and
// the fiber loop "loop" on which the product answers a loop master as a
// slave instrument through "loop/vl5_fiber". The loop's rings lie at byte
// 572 of the PRU shared RAM (one loop), laid out when the PRU subsystem's
// registers are mapped; they are drained every millisecond from the
// product's initialised event on. The slave's address is the 4-bit number of
// the address switches, each active low: bit 0 "gpio_1" line 15, bit 1
// "gpio_2" line 1, bit 2 "gpio_0" line 26, bit 3 "gpio_2" line 4. The
// calibration of its inputs is the child "calibration".

#include <array>
#include <cstdint>

#include "core/IO.h"
#include "devices/AM335X.h"
#include "devices/GPIOModule.h"
#include "devices/HardDigitalIO.h"
#include "devices/VL5ADC.h"
#include "devices/VL5DAC.h"
#include "products/FiberLoop.h"
#include "products/VL5Calibration.h"
#include "products/VL5Fiber.h"
#include "test/Test.h"

class VL5 : public AM335X {
 public:
  static constexpr unsigned kRangeLine = 6;
  static constexpr unsigned kOverSampleLines[3] = {7, 2, 3};
  static constexpr std::uint32_t kRingBlock = 572;
  static constexpr std::uint16_t kReceivePeriodMs = 1;
  static constexpr int kReceivePriority = 5;

  explicit VL5(const VTree& tree);
  ~VL5() override;

  void init1() override;

  GPIOModule::Channel& rangeLine() { return gpio_1[kRangeLine]; }
  GPIOModule::Channel& overSampleLine(unsigned bit) { return gpio_1[kOverSampleLines[bit]]; }
  // Address switch `bit` (0 to 3).
  GPIOModule::Channel& addressSwitch(unsigned bit);
  // The switches' address, 0 to 15.
  int switchAddress();

  VL5ADC adc;
  VL5DAC dac;
  HardDigitalIO din1, din2, din3, din4, din5, din6, din7, din8;
  HardDigitalIO dout1, dout2, dout3, dout4, dout5, dout6, dout7, dout8;
  // The digital inputs and outputs by number from 0.
  const std::array<HardDigitalIO*, 8> inputs;
  const std::array<HardDigitalIO*, 8> outputs;
  Test loopback_test;
  IO<unsigned char> readback_fiber;
  FiberLoop loop;
  VL5Fiber vl5_fiber;
  VL5Calibration calibration;

 private:
  void setupRings();
};
