#pragma once
// A bring-up board ("testpwm"): the AM335x board whose page shows its three
// ePWM modules side by side. The outputs A and B of each module are muxed to
// their pads when the board is built, before any start pass, so that they
// are set even when a later pass fails.

#include "devices/AM335X.h"

class TestPWM : public AM335X {
 public:
  explicit TestPWM(const VTree& tree);
  ~TestPWM() override;

  // A scrolling column with one section per module ("PWM0" to "PWM2").
  HTML& renderContentHTML(HTML& element) const override;
};
