#pragma once
// The industrial magnetometer on the AM335x board: the clock generator
// "conversion_clock" on the board's "i2c2" clocks the conversions of the
// two-channel ADC "adc" (channel_1 the probe field, channel_2 the probe
// temperature), whose conversion frequency follows the generator's selected
// rate; the monitor output "dac" runs at that frequency. PRU core 0 runs the
// "ru5_pru0" firmware unless the configuration names another.
//
// The input range selects the field input's front end of the same name
// ("0" to "3"; "2" and "3" have the x10 amplifier that "gpio_1" line 18
// switches in); the temperature input always uses its front end "0". The
// unit selections are kept as selections.

#include <array>
#include <memory>

#include "core/ButtonIO.h"
#include "core/SelectIO.h"
#include "devices/AM335X.h"
#include "devices/FrontendIO.h"
#include "devices/GPIOModule.h"
#include "devices/RU5ADC.h"
#include "devices/RU5DAC.h"
#include "devices/SI5351.h"
#include "products/RU5Calibration.h"

class RU5 : public AM335X {
 public:
  static constexpr unsigned kRangeGainLine = 18;
  static constexpr std::size_t kFieldRanges = 4;

  explicit RU5(const VTree& tree);
  ~RU5() override;

  // The ADC's series settings, then the board's own tabs.
  HTML& renderContentHTML(HTML& element) const override;

  // Stops the ADC, selects the range's front ends and amplifier line, then
  // resets and starts the ADC again.
  void applyRange();

  GPIOModule::Channel& range_gain_line;
  SI5351 conversion_clock;
  RU5ADC adc;
  AnalogInIO& field;
  AnalogInIO& temperature;
  SelectIO range;
  SelectIO probe_field_units;
  SelectIO probe_temperature_units;

 private:
  std::vector<std::unique_ptr<ButtonIO>> options_;

 public:
  std::array<std::unique_ptr<INAFrontendIO>, kFieldRanges> field_frontends;
  INAFrontendIO temperature_frontend;
  RU5Calibration calibration;
  RU5DAC dac;

 private:
  void onInitialized();
  void followConversionClock();
};
