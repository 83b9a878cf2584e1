#pragma once
// The board base of instruments built on an AM335x processor: the SoC's
// peripherals as nodes at their fixed register bases. Products edit their own
// configuration subtree ("pruss/pru0/install", a timer's hidden flag, a GPIO
// line's output enable), then build the board with it; the board's keys that
// address a child apply in its first start pass, so the configuration wins
// over the defaults below. Its Ethernet interface "dm0" sits under the root's
// network manager, not under the board.

#include "core/net/NetworkInterface.h"
#include "devices/Device.h"
#include "devices/GPIOModule.h"
#include "devices/TimerModule.h"
#include "pru/PRUICSS.h"

class AM335X : public Device {
 public:
  // The MDIO link register of the SoC's Ethernet switch.
  static constexpr unsigned long long kLinkStatusRegister = 0x4A10100C;

  explicit AM335X(const VTree& tree);
  ~AM335X() override;

  NetworkInterface dm0;
  GPIOModule gpio_1;
  TimerModule timer_4;
  TimerModule timer_5;
  PRUICSS pruss;
};
