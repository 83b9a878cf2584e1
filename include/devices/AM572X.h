#pragma once
// The board base of instruments built on an AM572x processor (two PRU
// subsystems of two cores each): the Ethernet interface, eight GPIO banks, the
// two PRU subsystems, five I2C buses and nine timers at their register bases,
// and, in the constructor, the module clocks of GPIO banks 2 to 8 and of both
// PRU subsystems and two pad-control words. The interface "dm0" sits under
// the root's network manager, not under the board.
//
// Threads: runs on the thread that builds the tree.

#include "core/net/NetworkInterface.h"
#include "devices/Device.h"
#include "devices/GPIOModule.h"
#include "devices/I2CBus.h"
#include "devices/TimerModule.h"
#include "pru/PRUICSS.h"

class AM572X : public Device {
 public:
  // The MDIO link register of the SoC's Ethernet switch.
  static constexpr unsigned long long kLinkStatusRegister = 0x4848500C;

  explicit AM572X(const VTree& tree);
  ~AM572X() override;

  NetworkInterface dm0;
  GPIOModule gpio_1;
  GPIOModule gpio_2;
  GPIOModule gpio_3;
  GPIOModule gpio_4;
  GPIOModule gpio_5;
  GPIOModule gpio_6;
  GPIOModule gpio_7;
  GPIOModule gpio_8;
  PRUICSS pruss_1;
  PRUICSS pruss_2;
  I2CBus i2c0;
  I2CBus i2c1;
  I2CBus i2c2;
  I2CBus i2c3;
  I2CBus i2c4;
  TimerModule timer_2;
  TimerModule timer_3;
  TimerModule timer_4;
  TimerModule timer_5;
  TimerModule timer_6;
  TimerModule timer_7;
  TimerModule timer_8;
  TimerModule timer_9;
  TimerModule timer_10;

 private:
  void enableClocks();
};
