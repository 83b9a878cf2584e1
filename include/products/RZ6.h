#pragma once
// The two-probe magnetometer on the ZEK5 base board: for each of its two
// exchangeable Hall probes (A and B) the ADC carries the probe's field
// voltage and its temperature-sensor voltage, and beside them two target
// channels (target A is the scanning magnet's amplifier input); the last two
// inputs are unused, the last one pacing the acquisition window.
//
// Both probes answer at the same chip addresses on "i2c2", so the four-port
// switch "i2c_switch" in front of their connectors routes one at a time
// (port 0 "Channel B", port 1 "Channel A"), and only the routed probe's chips
// take part in bus traffic. The four field ranges ("0" 28kG to "3" 700G) are
// the probes' own 1x/4x gain times the board's x10 input gain, which the two
// range gain lines switch; each field input has one front end per range.
// The display units of field and temperature are kept as selections; the
// volt units are offered only where the "develop" policy grants writing.
//
// Its calibration is the child "calibration", its scanning-magnet controller
// the child "motion_controller" (its register block at byte 808 of PRU
// shared RAM, its tick one ADC conversion), and after it the child
// "workspace" with the process-control workspace.
//
// Threads: the handlers run on the thread that changes the observed value;
// range and unit changes stop the ADC around the change, so that no sample
// mixes two settings, and the probe swap waits for the bus step in progress.

#include <array>
#include <memory>
#include <vector>

#include "core/ButtonIO.h"
#include "core/SelectIO.h"
#include "devices/FrontendIO.h"
#include "devices/PCA9545.h"
#include "products/HallProbe.h"
#include "products/MotionController.h"
#include "products/RZ6Calibration.h"
#include "products/RZ6Workspace.h"
#include "products/ZEK5.h"

class RZ6 : public ZEK5 {
 public:
  static constexpr std::size_t kFieldRanges = 4;
  static constexpr std::size_t kMotionControllerBlock = 808;
  static constexpr double kMinConversionHz = 1000.0;

  explicit RZ6(const VTree& tree);
  ~RZ6() override;

  // The node's own last start pass, then the inputs' and outputs' labels,
  // the acquisition pace, range, units and probe selection.
  void init3() override;
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  HTML& renderConfigurationHTML(HTML& element) const override;
  // The base board's pin reset, then both range gain lines as outputs.
  void resetPinModes() override;
  // The "Magnetic Field" figure, with its line settings.
  HTML& renderChildHTML(HTML& element) const override;

  // Stops the ADC, selects the range's front ends, gain lines and probe
  // gains, installs the probes' conversions, then resets and starts the ADC.
  void applyRange();
  // Stops the ADC, sets the inputs' units, table units and the field
  // format, then resets and starts the ADC.
  void applyUnits();
  // Enables the chips of the probe the switch routes and disables the
  // other's; ports "2" and "3" change nothing.
  void selectProbe();
  // Keeps the conversion frequency at 1000 Hz or more, the sample frequency
  // at most at it, and the motion controller's tick at one conversion.
  void applyConversionFrequency();

  // Both driven high for the ranges with the x10 input gain.
  const std::array<GPIOModule::Channel*, 2> range_gain_lines;
  // The ADC inputs, by their role.
  AnalogInIO& probe_a_field;
  AnalogInIO& probe_a_temperature;
  AnalogInIO& target_a;
  AnalogInIO& probe_b_field;
  AnalogInIO& probe_b_temperature;
  AnalogInIO& target_b;
  AnalogInIO& spare_1;
  AnalogInIO& spare_2;

  PCA9545 i2c_switch;
  HallProbe probe_a;
  HallProbe probe_b;
  SelectIO range;
  SelectIO probe_field_units;
  SelectIO probe_temperature_units;

 private:
  void watchConversionFrequency();
  void attachMotionRegisters();
  void setDeltaTime(double frequency);
  // The table read its map at its own start, before the motion controller
  // named the column order the map must follow: a map refused for that is
  // read again, and the points load once the first map has loaded.
  void loadStartPoints();
  // One figure of the pages, its two sources in order.
  HTML& renderFigure(HTML& element, const char* title, const AnalogInIO& first, const AnalogInIO& second,
                     bool line_settings) const;

  std::vector<std::unique_ptr<ButtonIO>> options_;
  Disconnector start_points_;

 public:
  std::array<std::unique_ptr<INAFrontendIO>, kFieldRanges> probe_a_field_frontends;
  INAFrontendIO probe_a_temperature_frontend;
  INAFrontendIO target_a_frontend;
  std::array<std::unique_ptr<INAFrontendIO>, kFieldRanges> probe_b_field_frontends;
  INAFrontendIO probe_b_temperature_frontend;
  INAFrontendIO target_b_frontend;
  RZ6Calibration calibration;
  MotionController motion_controller;
  RZ6Workspace workspace;
};
