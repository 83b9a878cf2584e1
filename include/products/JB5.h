#pragma once
// The precision high-voltage supply on the AM335x board: the on-board
// high-voltage controller on its own converter channels and gains, a
// programmable-gain amplifier on three GPIO lines, a BNC output whose source
// (voltage or current monitor) three GPIO lines select, and the nine-pin
// digital expansion port with the pads of its four pins. Everything is set
// up in the constructor; the high-voltage node does the work.
//
// The label and detail are the product's own: they replace configured ones.
//
// Threads: the BNC selection follows "bnc_mode" on the thread that changes
// it, and is driven once when the product is initialised.

#include <array>
#include <functional>

#include "core/ButtonIO.h"
#include "core/SelectIO.h"
#include "devices/AM335X.h"
#include "devices/DigitalExpansion.h"
#include "devices/GPIOModule.h"
#include "devices/HighVoltage.h"
#include "devices/PGA11X.h"
#include "devices/PinConfig.h"

class JB5 : public AM335X {
 public:
  static constexpr int kHighVoltageAddress = 16;

  explicit JB5(const VTree& tree);
  ~JB5() override;

  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  HTML& renderConfigurationHTML(HTML& element) const override;

  // The BNC selection lines for the selected source: all low for the
  // voltage monitor, the first high for the current monitor.
  void applyBncMode();

  HighVoltage high_voltage;
  std::array<std::reference_wrapper<GPIOModule::Channel>, 3> pga_lines;
  PGA11X pga;
  std::array<std::reference_wrapper<GPIOModule::Channel>, 3> bnc_lines;
  SelectIO bnc_mode;
  ButtonIO monitor_voltage;
  ButtonIO monitor_current;
  DigitalExpansion digitals;
  PinConfig d1_gpio;
  PinConfig d1_aux1;
  PinConfig d1_aux2;
  PinConfig d1_aux3;
  PinConfig d2_gpio;
  PinConfig d2_aux1;
  PinConfig d3_gpio;
  PinConfig d3_aux1;
  PinConfig d3_aux2;
  PinConfig d3_aux3;
  PinConfig d4_gpio;
  PinConfig d4_aux1;
};
