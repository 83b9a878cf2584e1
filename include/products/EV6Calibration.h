#pragma once
// The calibration of the two-channel integrator product: the DDC112
// calibration over its board, whose channels' own `gain` and
// `background_offset` IOs take the gains and offsets. The channels' front
// ends (range_1, range_7, range_0) follow the converter range through this
// node; a gain run waits 2 s after each range switch.

#include "devices/DDC112AnalogInIO.h"
#include "devices/EV6ADC.h"
#include "products/DDC112Calibration.h"

class EV6;

extern template class DDC112Calibration<EV6ADC, DDC112AnalogInIO>;

class EV6Calibration : public DDC112Calibration<EV6ADC, DDC112AnalogInIO> {
 public:
  EV6Calibration(const VTree& tree, EV6& product);
  ~EV6Calibration() override;

  EV6& product() const { return product_; }

 protected:
  void setBoardGain(std::size_t channel, double gain) override;
  void setBoardOffset(std::size_t channel, double offset) override;

 private:
  EV6& product_;
};
