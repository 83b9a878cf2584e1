#pragma once
// The channel of the AD7606 simultaneous-sampling converter: an analog input
// whose codes are 16-bit two's complement fractions of the range's reference
// (voltage_max, 5 or 10 V), independent of raw_gain.

#include "devices/AnalogInIO.h"

class AD7606AnalogInIO : public AnalogInIO {
 public:
  explicit AD7606AnalogInIO(const VTree& tree);
  ~AD7606AnalogInIO() override;

  // c x voltage_max / 2^(resolution - 1), c the code's low 16 bits as a
  // signed number; resolution and voltage_max are read when it is built.
  RawTransfer getRawTransferFunction() const override;
};
