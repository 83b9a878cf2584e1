#pragma once
// The board base of instruments built on an AM335x processor: the processor's
// peripherals as child nodes at their register bases (Ethernet, four GPIO
// banks and their manager, three I2C buses, four timers, three PWM and three
// encoder modules, the clock-select block, the band-gap monitor, the PRU
// subsystem and the audio driver), the PRU subsystem taken out of reset and
// the module clocks enabled in the constructor, and the pad multiplexing
// that products call for their pins.
//
// A product edits its configuration ("pruss/pru0/install", the hidden flags
// of the timers it uses), then builds the board. Each child is built with the
// board's defaults only; the configuration's keys for a child reach it in the
// first start pass, so the configuration wins. The Ethernet interface "dm0"
// sits under the root's network manager, not under the board.
//
// Threads: everything here runs on the thread that builds and starts the
// tree; the audio handlers on the threads that fire the start and stop events.

#include <cstdint>

#include "core/net/NetworkInterface.h"
#include "devices/AudioDriver.h"
#include "devices/BandgapManager.h"
#include "devices/Device.h"
#include "devices/GPIOManager.h"
#include "devices/GPIOModule.h"
#include "devices/I2CBus.h"
#include "devices/PLLClockSelectModule.h"
#include "devices/PWMModule.h"
#include "devices/QEPModule.h"
#include "devices/TimerModule.h"
#include "pru/PRUICSS.h"

class AM335X : public Device {
 public:
  // The MDIO link register of the SoC's Ethernet switch.
  static constexpr unsigned long long kLinkStatusRegister = 0x4A10100C;
  // The PRCM (CM_PER at 0, PRM_PER at 0xC00) and CM_DPLL.
  static constexpr std::uint64_t kPrcmBase = 0x44E00000;
  static constexpr std::uint32_t kPrcmSize = 0x3000;
  static constexpr std::uint64_t kCmDpllBase = 0x44E00500;
  // The control module, whose pad registers the multiplexing writes.
  static constexpr std::uint32_t kControlModule = 0x44E10000;
  // How long the constructor waits for the PRU-ICSS reset to show.
  static constexpr int kResetWaitMs = 100;

  explicit AM335X(const VTree& tree);
  ~AM335X() override;

  // The details of every timer, then PWM, then encoder module that is not
  // hidden; returns the element.
  virtual HTML& renderDigitalModulesHTML(HTML& element) const;

  void pinMuxI2C1();
  void pinMuxI2C2();
  void pinMuxLCD();
  void pinMuxLCD16();
  void pinMuxPRU();
  // The pads of the analog I/O board's converters.
  void pinMuxAnalogBoard();
  // The audio pads; drives the audio clock off and starts the audio driver
  // with the board, stopping it with the board.
  void pinMuxAudio();

  NetworkInterface dm0;
  GPIOModule gpio_0;
  GPIOModule gpio_1;
  // The four LEDs and the audio clock enable on bank 1.
  GPIOModule::Channel& led_0;
  GPIOModule::Channel& led_1;
  GPIOModule::Channel& led_2;
  GPIOModule::Channel& led_3;
  GPIOModule::Channel& audio_clock_enable;
  GPIOModule gpio_2;
  GPIOModule gpio_3;
  GPIOManager gpio;
  I2CBus i2c0;
  I2CBus i2c1;
  I2CBus i2c2;
  TimerModule timer_4;
  TimerModule timer_5;
  TimerModule timer_6;
  TimerModule timer_7;
  PWMModule pwm_0;
  PWMModule pwm_1;
  PWMModule pwm_2;
  QEPModule qep_0;
  QEPModule qep_1;
  QEPModule qep_2;
  PLLClockSelectModule pll_clock_select_module;
  BandgapManager bandgap;
  PRUICSS pruss;
  AudioDriver audio;

 private:
  void resetPRUAndEnableClocks();
  void selectTimer6Clock();
};
