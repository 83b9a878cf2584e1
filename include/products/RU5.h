#pragma once
// The industrial magnetometer on the AM335x board: the clock generator
// "conversion_clock" on the board's "i2c2" clocks the conversions of the
// two-channel ADC "adc" (channel_1 the probe field), whose conversion
// frequency follows the generator's selected rate; the monitor output "dac"
// runs at that frequency. PRU core 0 runs the "ru5_pru0" firmware unless the
// configuration names another.

#include "devices/AM335X.h"
#include "devices/RU5ADC.h"
#include "devices/RU5DAC.h"
#include "devices/SI5351.h"

class RU5 : public AM335X {
 public:
  explicit RU5(const VTree& tree);
  ~RU5() override;

  // The ADC's series settings, then the board's own tabs.
  HTML& renderContentHTML(HTML& element) const override;

  SI5351 conversion_clock;
  RU5ADC adc;
  RU5DAC dac;

 private:
  void onInitialized();
  void followConversionClock();
};
