#pragma once
// The NW5 programmable-input ADC product on the AM335x board: its child "adc"
// measures an input current in eight amplifier ranges, streamed by the PRU
// firmware pair ("nw5_pru0" converts, "nw5_pru1" runs the fibre loop;
// defaults that the configuration may replace). The three input-range lines
// on "gpio_1" (lines 1, 0 and 29: bits 0, 1 and 2 of the range index) are
// driven by the ADC; the product enables their drivers at the start.
// "timer_4" clocks the conversions. Its child "calibration" calibrates the
// ADC's input.
//
// Around the ADC: the gate input, the on-board high-voltage supply, the
// fibre-optic transmitter and receiver pins ("ft" in "uart_tx", "fr" in
// "uart_rx" once the product is initialised, whatever was configured) whose
// pads follow the mode of their pin, the digital expansion port, and the
// fibre loop "loop", whose rings lie at byte 0xE4 of the PRU shared RAM (one
// loop), laid out when the PRU subsystem's registers are mapped and drained
// every millisecond from the product's initialised event on. "uart_address"
// is the 4-bit number of four board inputs, each active low: bit 3
// "gpio_1" line 7, bit 2 line 6, bit 1 line 3, bit 0 line 2.
//
// Threads: the address follows its inputs on the thread that changes their
// readback (the GPIO module's reader), the pad rules run on the thread that
// changes a pin's mode; neither locks.

#include <array>
#include <cstdint>

#include "core/IO.h"
#include "devices/AM335X.h"
#include "devices/DigitalExpansion.h"
#include "devices/GPIOModule.h"
#include "devices/HardDigitalIO.h"
#include "devices/HighVoltage.h"
#include "devices/NW5ADC.h"
#include "devices/PinConfig.h"
#include "devices/TimerModule.h"
#include "products/FiberLoop.h"
#include "products/NW5Calibration.h"

class NW5 : public AM335X {
 public:
  static constexpr unsigned kRangeLines[3] = {1, 0, 29};
  static constexpr std::uint32_t kRingBlock = 0xE4;
  static constexpr std::uint16_t kReceivePeriodMs = 1;
  static constexpr int kReceivePriority = 80;

  explicit NW5(const VTree& tree);
  ~NW5() override;

  // The children's pass, then the board's pads, line directions and levels.
  void init1() override;
  // The range and unit selects and the input channel.
  HTML& renderValueHTML(HTML& element) const override;
  // "Time Series Plot", then the device's links.
  HTML& renderLinksHTML(HTML& element) const override;
  // The ADC's block, the input's corrections, the acquisition window, the
  // high voltage, then the digital pins and the expansion port.
  HTML& renderConfigurationHTML(HTML& element) const override;
  // The figure of the input channel.
  virtual HTML& renderChartHTML(HTML& element) const;
  // The acquisition window's details.
  virtual HTML& renderChildHTML(HTML& element) const;

  // Bit `bit` of the range index.
  GPIOModule::Channel& rangeLine(unsigned bit) { return gpio_1[kRangeLines[bit]]; }
  TimerModule& conversionTimer() { return timer_4; }
  // Address input `bit` (0 to 3).
  GPIOModule::Channel& addressInput(unsigned bit) { return *address_inputs[bit]; }
  // The inputs' address, 0 to 15.
  int inputAddress();

  // The board's lines, in the order the product keeps them.
  GPIOModule::Channel& enable_line_1;  // gpio_1 4
  GPIOModule::Channel& enable_line_2;  // gpio_1 5
  GPIOModule::Channel& enable_line_3;  // gpio_2 1
  GPIOModule::Channel& range_line_0;
  GPIOModule::Channel& range_line_1;
  GPIOModule::Channel& range_line_2;
  GPIOModule::Channel& address_input_3;  // gpio_1 7
  GPIOModule::Channel& address_input_2;  // gpio_1 6
  GPIOModule::Channel& address_input_1;  // gpio_1 3
  GPIOModule::Channel& address_input_0;  // gpio_1 2

 private:
  const std::array<GPIOModule::Channel*, 4> address_inputs;

  void setupRings();
  void onInitialized();
  void updateAddress();
  void muxBoardPins();
  void setLineDirections();

 public:
  NW5ADC adc;
  NW5Calibration calibration;
  HardDigitalInIO gate_in;
  IO<unsigned char> uart_address;
  FiberLoop loop;
  HighVoltage high_voltage;
  HardDigitalOutIO ft;
  PinConfig ft_pin_1;
  PinConfig ft_pin_2;
  PinConfig ft_pin_3;
  PinConfig ft_pin_4;
  HardDigitalOutIO fr;
  PinConfig fr_pin_1;
  PinConfig fr_pin_2;
  PinConfig fr_pin_3;
  DigitalExpansion digital_expansion;
  // The expansion port's pins d1 to d4.
  const std::array<HardDigitalIO*, 4> expansion_pins;
  PinConfig d1_gpio;
  PinConfig d1_aux1;
  PinConfig d1_aux2;
  PinConfig d1_aux3;
  PinConfig d2_gpio;
  PinConfig d2_aux1;
  PinConfig d2_aux2;
  PinConfig d2_aux3;
  PinConfig d3_gpio;
  PinConfig d3_aux1;
  PinConfig d3_aux2;
  PinConfig d3_aux3;
  PinConfig d4_gpio;
  PinConfig d4_aux1;
  PinConfig d4_aux2;
  PinConfig d4_aux3;
};
