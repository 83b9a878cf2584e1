#pragma once
// The dual-channel charge measuring instrument on an AM335x board: two
// measuring channels "a" and "b", each with two current-to-voltage
// converters; a four-channel DAC on "i2c2" driving the two bias supplies and
// the heater of the input stage; the 25 kHz PRU clock; 23 board lines; a
// timed integration run driven by a start/pause and a reset button (on the
// front panel and as IOs); the temperature regulation of the input stage; and
// the local display.
//
// PRU shared RAM: channel "a"'s block at 228, channel "b"'s at 408; the word
// at 404 (channel "a"'s elapsed ticks) gives the run time. The firmware
// "zorvik_pru0" writes the records; the "poll" service reads them at 500 Hz.
//
// Board lines: the product drives each output line's bank channel from the
// line's value and sets each input line's value from its bank channel's
// readback.
//
// Threads: the processing cycle on the "poll" thread; renderScreen on the
// display's refresh thread; start/pause and reset on whichever thread presses
// (a front-panel line, a session, the display). Start/pause, reset and the
// end of a timed run take `run_mutex_`, so that concurrent presses leave the
// hold bytes and `integrating` agreeing.

#include <array>
#include <cstdint>
#include <mutex>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/IntegralIO.h"
#include "core/PasswordIO.h"
#include "core/Service.h"
#include "core/StringIO.h"
#include "devices/AD5696.h"
#include "devices/AM335X.h"
#include "devices/GPIO.h"
#include "devices/SI5351.h"
#include "graphics/Display.h"
#include "products/PILoop.h"
#include "products/SW63Channel.h"

class SW63 : public AM335X {
 public:
  static constexpr std::uint32_t kChannelABlock = 228;
  static constexpr std::uint32_t kChannelBBlock = 408;
  // Channel "a"'s elapsed-tick counter.
  static constexpr std::uint32_t kRunTicks = kChannelABlock + SW63Channel::kElapsedTicks;
  static constexpr double kTickSeconds = 4e-5;

  explicit SW63(const VTree& tree);
  ~SW63() override;

  void init3() override;
  HTML& renderContentHTML(HTML& element) const override;
  void renderScreen(ScreenGUI& gui) override;

  // The channels' blocks in the PRU shared RAM when it is mapped; else
  // nothing, and they stay unbound.
  void bindSharedMemory();
  void startPause();
  void reset();
  void processCycle();

  // On both channels.
  void setHold(bool flag);
  void setDuration(double seconds);
  bool isComplete() const;
  bool canReset() const;

  Display display;
  Service poll;
  SI5351 pru_clock;
  AD5696 dac;
  GPIO board_power;
  GPIO fan_control;
  GPIO dac_reset;
  GPIO hv_enable_ab;
  GPIO hv_enable_cd;
  GPIO sig_ab;
  GPIO cal_ab;
  GPIO cap_ab;
  GPIO a_s1;
  GPIO a_s2;
  GPIO b_s1;
  GPIO b_s2;
  GPIO sig_cd;
  GPIO cal_cd;
  GPIO cap_cd;
  GPIO c_s1;
  GPIO c_s2;
  GPIO d_s1;
  GPIO d_s2;
  GPIO reset_button_state;
  GPIO reset_button_led;
  GPIO start_button_state;
  GPIO start_button_led;
  SW63Channel a;
  SW63Channel b;
  DigitalIO charge_primary;
  DigitalIO pw_change;
  PasswordIO pw_primary;
  PasswordIO pw_propose;
  PasswordIO pw_confirm;
  PasswordIO pw_verify;
  ButtonIO start_pause_button;
  ButtonIO reset_button;
  DigitalIO halt;
  DigitalIO integrating;
  AnalogIO acquisition_time;
  IntegralIO integrating_time;
  AnalogIO temperature;
  AnalogIO temperature_target;
  PILoop temperature_loop;
  DigitalIO calibrating;
  AnalogIO calibrating_time;
  DigitalIO pulse_count_enable;
  AnalogIO pulse_count_discriminator;
  DigitalIO external_calibration;
  AnalogIO calibration_current;
  AnalogIO current_ratio_ab;
  AnalogIO charge_ratio_ab;
  StringIO screen_page;

  AnalogIO& hv_supply_a;
  AnalogIO& hv_supply_b;
  AnalogIO& heater;
  std::array<SW63Channel*, 2> channels;

 private:
  // The bank of a line's index; null outside the four banks.
  GPIOModule* lineBank(const GPIO& line);
  // Keeps a line and its bank channel together from now on: an output
  // drives the channel from its value, an input takes the channel's
  // readback.
  void followLine(GPIO& line, bool input);
  void renderConfigurationPage(ScreenGUI& gui);

  std::mutex run_mutex_;
};
