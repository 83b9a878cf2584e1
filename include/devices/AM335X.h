#pragma once
// The board base of instruments built on an AM335x processor. Its Ethernet
// interface "dm0" sits under the root's network manager, not under the board.

#include "core/net/NetworkInterface.h"
#include "devices/Device.h"

class AM335X : public Device {
 public:
  // The MDIO link register of the SoC's Ethernet switch.
  static constexpr unsigned long long kLinkStatusRegister = 0x4A10100C;

  explicit AM335X(const VTree& tree);
  ~AM335X() override;

  NetworkInterface dm0;
};
