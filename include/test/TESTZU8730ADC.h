#pragma once
// The bring-up board of the ZU8730 test ADC ("ZU6870"): the AM335x board
// with the firmware pair "zu8730_pru0" and "zu8730_pru1" on its PRU cores
// (the configuration wins), the integrator clock's frequency as a stored
// setting that programs "timer_5", and the readback of the four GPIO banks
// refreshed every 200 ms so that the pins can be watched on their pages.
//
// The clock reaches "timer_5" whenever the timer fires its set-up event,
// which it does once, in the start pass that maps it, before the board is
// initialised: the subscription is made in the constructor so that the
// frequency is applied at start. A change of "clock_frequency" alone does
// not reprogram the running timer.
//
// Threads: the readback refresh runs on the 200 ms routine thread; the clock
// on the thread that fires the timer's set-up event (the start passes);
// setRunning and clearRunning on their caller's.

#include <cstddef>
#include <cstdint>

#include "core/AnalogIO.h"
#include "devices/AM335X.h"

class TESTZU8730ADC : public AM335X {
 public:
  static constexpr std::uint16_t kReadPeriodMs = 200;
  static constexpr int kReadPriority = 5;
  // The line of "gpio_3" that the running state drives.
  static constexpr std::size_t kRunningChannel = 21;

  explicit TESTZU8730ADC(const VTree& tree);
  ~TESTZU8730ADC() override;

  // Turns the output driver of the running line on.
  virtual void setRunning();
  // Drives the running line's command low.
  virtual void clearRunning();

  // Registers the readback refresh.
  void onInitialised();
  void readGPIOBanks();
  // Programs "timer_5" with "clock_frequency".
  void applyClockFrequency();

  AnalogIO clock_frequency;
};
