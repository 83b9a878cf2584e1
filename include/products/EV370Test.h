#pragma once
// The 128-channel test current source board on the AM335x board: it selects
// one of 128 channels with a 7-bit address on the port expander
// "address_select" and switches five current-select lines, one on the
// expander "current_select" and four on GPIO bank 0. It has no thread,
// routine or PRU firmware: the outputs follow "selected_channel" and the
// five command IOs, which persist in the "config" store, on the thread that
// sets them (the start passes included, so the stored settings drive the
// outputs from the start).

#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "devices/AM335X.h"
#include "devices/PCF857x.h"

class EV370Test : public AM335X {
 public:
  static constexpr unsigned kChannels = 128;

  explicit EV370Test(const VTree& tree);
  ~EV370Test() override;

  // Switches the four GPIO output drivers on once bank 0 is mapped.
  void setPinInOutMode();

  // The address and current-select panel in place of the board's tabs.
  HTML& renderContentHTML(HTML& element) const override;

  IO<unsigned char> selected_channel;
  PCF8574 address_select;
  PCF8574 current_select;
  // "command_gpio1" to "command_gpio5": Primary Enable, Keithley, 1.25µA,
  // 2.5mA and Secondary Enable.
  IOArray<DigitalIO, 5> command_gpio;

  // The current-select outputs: the expander pin that "command_gpio5"
  // drives, then the bank 0 lines of "command_gpio1" to "command_gpio4".
  DigitalIO& secondary_enable_pin;
  GPIOModule::Channel& primary_enable_line;
  GPIOModule::Channel& keithley_line;
  GPIOModule::Channel& range_1_25ua_line;
  GPIOModule::Channel& range_2_5ma_line;

 private:
  void updateAddress();
};
