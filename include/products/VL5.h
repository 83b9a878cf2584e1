#pragma once
// The VL5 simultaneous-sampling ADC product on the AM335x board: the
// AD7606 acquisition board as its child "adc" ("Analog_IN"), the calibration
// of its inputs "calibration", the VL5 converter "dac" clocked by the
// board's conversion frequency, the PRU firmware pair ("vl5_pru0" converts,
// "vl5_pru1" runs none), a fibre-optic transmitter and receiver pin pair
// ("ft", "fr"), eight digital inputs "din1" to "din8" and outputs "dout1" to
// "dout8" whose pads follow the mode selected on each pin, and the fiber
// loop "loop" on which the product answers a loop master as a slave
// instrument through "loop/vl5_fiber". The label, detail and firmware names
// are defaults that the configuration may replace.
//
// The converter's control lines are on "gpio_1": line 6 the input range,
// lines 7, 2 and 3 the oversampling bits 0 to 2, line 0 the DAC's reset,
// which follows the DAC's "reset" from the product's initialised event on.
// The start pass sets up the board's remaining pads and line directions.
//
// The loop's rings lie at byte 572 of the PRU shared RAM (one loop), laid
// out when the PRU subsystem's registers are mapped; they are drained every
// millisecond from the product's initialised event on. The slave's address
// is the 4-bit number of the address switches, each active low: bit 0
// "gpio_1" line 15, bit 1 "gpio_2" line 1, bit 2 "gpio_0" line 26, bit 3
// "gpio_2" line 4.
//
// Threads: the pad rules run on the thread that changes a pin's mode, the
// DAC reset on the thread that changes the DAC's "reset"; neither locks.

#include <array>
#include <cstdint>

#include "core/IO.h"
#include "devices/AM335X.h"
#include "devices/FigureTooltipIO.h"
#include "devices/GPIOModule.h"
#include "devices/HardDigitalIO.h"
#include "devices/PinConfig.h"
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
  static constexpr unsigned kDacResetLine = 0;
  static constexpr std::uint32_t kRingBlock = 572;
  static constexpr std::uint16_t kReceivePeriodMs = 1;
  static constexpr int kReceivePriority = 5;

  explicit VL5(const VTree& tree);
  ~VL5() override;

  // The children's pass, then the board's pads and line directions and the
  // fiber loop's set-up.
  void init1() override;
  // The range and oversampling selects, then the shown ADC channels.
  HTML& renderValueHTML(HTML& element) const override;
  // "Time Series Plot" and "Acquisition", then the device's links.
  HTML& renderLinksHTML(HTML& element) const override;
  // The ADC's plot area, the DAC, then the digital pins and the SoC modules.
  HTML& renderConfigurationHTML(HTML& element) const override;
  // The figure of the shown ADC channels.
  virtual HTML& renderChartHTML(HTML& element) const;
  // The ADC's acquisition table.
  virtual HTML& renderTableHTML(HTML& element) const;

  GPIOModule::Channel& rangeLine() { return range_line; }
  GPIOModule::Channel& overSampleLine(unsigned bit) { return *over_sample_lines[bit]; }
  // Address switch `bit` (0 to 3).
  GPIOModule::Channel& addressSwitch(unsigned bit) { return *address_switches[bit]; }
  // The switches' address, 0 to 15.
  int switchAddress();

  GPIOModule::Channel& range_line;
  GPIOModule::Channel& over_sample_line_0;
  GPIOModule::Channel& over_sample_line_1;
  GPIOModule::Channel& over_sample_line_2;
  GPIOModule::Channel& dac_reset_line;
  GPIOModule::Channel& address_switch_0;
  GPIOModule::Channel& address_switch_1;
  GPIOModule::Channel& address_switch_2;
  GPIOModule::Channel& address_switch_3;

 private:
  const std::array<GPIOModule::Channel*, 3> over_sample_lines;
  const std::array<GPIOModule::Channel*, 4> address_switches;

  void setupRings();
  void onInitialized();
  // The pads the start pass writes directly, steps a to o.
  void muxBoardPins();
  void setLineDirections();

 public:
  VL5ADC adc;
  VL5Calibration calibration;
  VL5DAC dac;
  FigureTooltipIO figure_tooltip;
  HardDigitalOutIO ft;
  PinConfig ft_pin_1;
  PinConfig ft_pin_2;
  HardDigitalInIO fr;
  PinConfig fr_pin_1;
  PinConfig fr_pin_2;
  HardDigitalIO din1;
  PinConfig din1_pin_1;
  PinConfig din1_pin_2;
  HardDigitalIO din2;
  PinConfig din2_pin;
  HardDigitalIO din3;
  PinConfig din3_pin_1;
  PinConfig din3_pin_2;
  HardDigitalIO din4;
  PinConfig din4_pin;
  HardDigitalIO din5;
  PinConfig din5_pin;
  HardDigitalIO din6;
  PinConfig din6_pin;
  HardDigitalIO din7;
  PinConfig din7_pin_1;
  PinConfig din7_pin_2;
  HardDigitalIO din8;
  PinConfig din8_pin;
  HardDigitalIO dout1;
  PinConfig dout1_pin;
  HardDigitalIO dout2;
  PinConfig dout2_pin;
  HardDigitalIO dout3;
  PinConfig dout3_pin_1;
  PinConfig dout3_pin_2;
  HardDigitalIO dout4;
  PinConfig dout4_pin_1;
  PinConfig dout4_pin_2;
  HardDigitalIO dout5;
  PinConfig dout5_pin;
  HardDigitalIO dout6;
  PinConfig dout6_gpio;
  HardDigitalIO dout7;
  PinConfig dout7_pin;
  HardDigitalIO dout8;
  PinConfig dout8_pin_1;
  // The digital inputs and outputs by number from 0.
  const std::array<HardDigitalIO*, 8> inputs;
  const std::array<HardDigitalIO*, 8> outputs;
  Test loopback_test;
  IO<unsigned char> readback_fiber;
  FiberLoop loop;
  VL5Fiber vl5_fiber;
};
