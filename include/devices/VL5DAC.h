#pragma once
// The converter of the VL5 product: eight SoftSpan channels ("Analog Output
// 1" to "Analog Output 8") and the "reset" line that the product copies to
// one of its GPIO outputs. Blocks at 432 + 16 i, update word 428, gains at
// 364 + 4 i, offsets at 396 + 4 i.

#include <array>
#include <memory>

#include "core/DigitalIO.h"
#include "devices/LTC2666.h"
#include "devices/ModelDAC.h"

class VL5DAC : public ModelDAC {
 public:
  VL5DAC(const VTree& tree, const AnalogIO& frequency);
  ~VL5DAC() override;

  // The reset line is shown with the channels so that a person can drive it.
  HTML& renderContentHTML(HTML& element) const override;

  std::array<std::unique_ptr<LTC2666>, 8> channel;
  DigitalIO reset;
};
