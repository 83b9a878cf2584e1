#pragma once
// A bring-up board ("testbme280"): the AM335x board with an environment
// sensor on its bus "i2c2", whose pads it muxes when built.

#include "devices/AM335X.h"
#include "devices/BME280.h"

class TestBME280 : public AM335X {
 public:
  explicit TestBME280(const VTree& tree);
  ~TestBME280() override;

  BME280 bme280;
};
