#pragma once
// The industrial magnetometer on the AM335x board: the clock generator
// "conversion_clock" on the board's "i2c2" clocks the conversions of the
// two-channel ADC "adc" (channel_1 the probe field, channel_2 the probe
// temperature), whose conversion frequency follows the generator's selected
// rate; the monitor output "dac" runs at that frequency. The plug-in Hall
// probe "probe_a" on "i2c2" turns the two inputs into gauss and degrees
// Celsius. PRU core 0 runs the "ru5_pru0" firmware unless the configuration
// names another.
//
// The input range selects the field input's front end of the same name
// ("0" to "3"; "2" and "3" have the x10 amplifier that "gpio_1" line 18
// switches in) and the probe's gain (4x on "1" and "3"); the temperature
// input always uses its front end "0". The unit selections set the inputs'
// display and table units. Every such change stops the ADC, reconfigures,
// then resets and starts it.
//
// While the ADC's data acquisition collects, the write permits of the
// "protected" and "prescription" policies are withheld: the range and the
// unit selections cannot change under a recording.

#include <array>
#include <memory>
#include <vector>

#include "core/ButtonIO.h"
#include "core/InterlockIO.h"
#include "core/SelectIO.h"
#include "devices/AM335X.h"
#include "devices/FigureTooltipIO.h"
#include "devices/FrontendIO.h"
#include "devices/GPIOModule.h"
#include "devices/RU5ADC.h"
#include "devices/RU5DAC.h"
#include "devices/SI5351.h"
#include "products/HallProbe.h"
#include "products/RU5Calibration.h"

class PermissionManager;
class PermissionPolicy;

class RU5 : public AM335X {
 public:
  static constexpr unsigned kRangeGainLine = 18;
  static constexpr unsigned kOutputLine = 16;
  static constexpr std::size_t kFieldRanges = 4;

  explicit RU5(const VTree& tree);
  ~RU5() override;

  void init1() override;
  void init3() override;
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  HTML& renderConfigurationHTML(HTML& element) const override;

  // Stops the ADC, selects the range's front ends, amplifier line and probe
  // gain, installs the probe's conversions, then resets and starts the ADC
  // with the inputs' tables already converting through them.
  void applyRange();
  // Stops the ADC, sets the inputs' units and the field's format, then
  // resets and starts the ADC.
  void applyUnits();

  GPIOModule::Channel& range_gain_line;
  SI5351 conversion_clock;
  RU5ADC adc;
  // After the ADC, whose channels they are.
  AnalogInIO& field;
  AnalogInIO& temperature;
  InterlockIO protected_interlock;
  InterlockIO prescription_interlock;
  HallProbe probe_a;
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
  FigureTooltipIO figure_tooltip;

 private:
  void onInitialized();
  void followConversionClock();
  void updatePeriod();
  // Brings the inputs' lookup tables up to the new settings, then resets and
  // starts the ADC.
  void restartADC();
  // Shows the "V" option of a unit select exactly while it may be written.
  static void followWritable(IOBase& option);
  bool isAcquisitionActive() const;
  VTree acquisitionInterlockTree(PermissionPolicy PermissionManager::*which) const;
};
