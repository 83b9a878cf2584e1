#pragma once
// The board base of instruments built on an AM572x processor. Its Ethernet
// interface "dm0" sits under the root's network manager, not under the board.

#include "core/net/NetworkInterface.h"
#include "devices/Device.h"
#include "pru/PRUICSS.h"

class AM572X : public Device {
 public:
  // The MDIO link register of the SoC's Ethernet switch.
  static constexpr unsigned long long kLinkStatusRegister = 0x4848500C;

  explicit AM572X(const VTree& tree);
  ~AM572X() override;

  NetworkInterface dm0;
  // The two PRU subsystems (the GPIO banks, buses and timers of the board are
  // not built yet).
  PRUICSS pruss_1;
  PRUICSS pruss_2;
};
