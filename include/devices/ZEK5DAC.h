#pragma once
// The converter of the ZEK5 base board: eight plain analog output channels
// ("Analog Output 1" to "Analog Output 8"). Blocks at 448 + 16 i, update
// word 444, gains at 248 + 4 i, offsets at 280 + 4 i (inside the board's data
// block, between the words of its ADC).

#include <array>
#include <memory>

#include "devices/AnalogOutIO.h"
#include "devices/ModelDAC.h"

class ZEK5DAC : public ModelDAC {
 public:
  ZEK5DAC(const VTree& tree, const AnalogIO& frequency);
  ~ZEK5DAC() override;

  std::array<std::unique_ptr<AnalogOutIO>, 8> channel;
};
