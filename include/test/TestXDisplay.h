#pragma once
// A bring-up board ("testxdisplay"): the AM335x board with its peripherals'
// power line driven on and the front-panel LCD, which muxes its own pads.

#include "devices/AM335X.h"
#include "devices/GPIO.h"
#include "devices/XDisplay.h"

class TestXDisplay : public AM335X {
 public:
  explicit TestXDisplay(const VTree& tree);
  ~TestXDisplay() override;

  GPIO board_power;
  XDisplay xdisplay;
};
