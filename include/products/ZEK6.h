#pragma once
// The 256-channel charge-integrator product on the AM335x board: the ZEK6
// acquisition board as its child "adc", the PRU firmware pair ("zek6_pru0"
// and "zek6_pru1", which the configuration may replace), line 5 of "gpio_1"
// as the converters' reset line (an output), and the routine period that its
// front ends read; its calibration node "zek6_calibration" (offsets and
// gains of the channels, with the universal test fixture). The products built on it read the board's sums, maxima
// and averages and work on the board's event 20.

#include "core/IO.h"
#include "devices/AM335X.h"
#include "devices/GPIOModule.h"
#include "devices/ZEK6ADC.h"
#include "products/ZEK6Calibration.h"

class ZEK6 : public AM335X {
 public:
  static constexpr unsigned kResetLine = 5;

  explicit ZEK6(const VTree& tree);
  ~ZEK6() override;

  // The acquisition board's series settings, plot and channel map.
  HTML& renderContentHTML(HTML& element) const override;

  GPIOModule::Channel& resetLine() { return gpio_1[kResetLine]; }

  ZEK6ADC adc;
  IO<unsigned int> adc_routine_period;
  ZEK6Calibration zek6_calibration;
};
