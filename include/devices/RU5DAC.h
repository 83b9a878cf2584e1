#pragma once
// The converter of the RU5 magnetometer: one channel, "Monitor Out", block
// at 276, update word 272, no calibration words.

#include "devices/AnalogOutIO.h"
#include "devices/ModelDAC.h"

class RU5DAC : public ModelDAC {
 public:
  RU5DAC(const VTree& tree, const AnalogIO& frequency);
  ~RU5DAC() override;

  AnalogOutIO channel_1;
};
