#pragma once
// The calibration of the four-channel integrator product: the DDC112
// calibration over its board, whose per-channel `channelGain` and
// `channelOffset` take the gains and offsets as floats. The board itself
// makes the channels' front ends follow the converter range; a gain run
// waits 1 s after each range switch.

#include "devices/AnalogInIO.h"
#include "devices/SZ8ADC.h"
#include "products/DDC112Calibration.h"

class SZ8;

extern template class DDC112Calibration<SZ8ADC, AnalogInIO>;

class SZ8Calibration : public DDC112Calibration<SZ8ADC, AnalogInIO> {
 public:
  SZ8Calibration(const VTree& tree, SZ8& product);
  ~SZ8Calibration() override;

  SZ8& product() const { return product_; }

 protected:
  void setBoardGain(std::size_t channel, double gain) override;
  void setBoardOffset(std::size_t channel, double offset) override;

 private:
  SZ8& product_;
};
