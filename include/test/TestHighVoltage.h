#pragma once
// A bring-up board ("highvoltage"): the AM335x board with its peripherals'
// power line driven on and the on-board high-voltage supply, whose converter
// and memory sit on the bus "i2c2", whose pads it muxes when built.

#include "devices/AM335X.h"
#include "devices/GPIO.h"
#include "devices/HighVoltage.h"

class TestHighVoltage : public AM335X {
 public:
  explicit TestHighVoltage(const VTree& tree);
  ~TestHighVoltage() override;

  GPIO board_power;
  HighVoltage hv;
};
