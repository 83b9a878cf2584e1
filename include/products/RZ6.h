#pragma once
// The two-probe magnetometer on the ZEK5 base board: for each of its two
// Hall probes (A and B) the ADC carries the probe's field voltage and its
// temperature-sensor voltage, and beside them two target channels; the last
// two inputs are unused. The field inputs have one instrumentation-amplifier
// front end per field range ("0" 28kG to "3" 700G), which the range select
// chooses; the four other inputs convert through their one front end "0".
// The display units of field and temperature are kept as selections. Its
// calibration is the child "calibration", its scanning-magnet controller the
// child "motion_controller", and after it the child "workspace" with the
// process-control workspace, which shows that controller's window. The
// controller's register block sits at byte 808 of PRU shared RAM, attached
// when the PRU subsystem reports its shared memory; its tick is one ADC
// conversion.
//
// Threads: the range handler runs on the thread that sets the select; it
// stops the stream around the change, so that no sample mixes two settings.

#include <array>
#include <memory>
#include <vector>

#include "core/ButtonIO.h"
#include "core/SelectIO.h"
#include "devices/FrontendIO.h"
#include "products/MotionController.h"
#include "products/RZ6Calibration.h"
#include "products/RZ6Workspace.h"
#include "products/ZEK5.h"

class RZ6 : public ZEK5 {
 public:
  static constexpr std::size_t kFieldRanges = 4;
  static constexpr std::size_t kMotionControllerBlock = 808;

  explicit RZ6(const VTree& tree);
  ~RZ6() override;

  // Both field inputs convert through the front end the range names, the
  // four others through their "0".
  void applyRange();
  // Keeps the conversion frequency at 1000 Hz or more, the sample frequency
  // at most at it, and the motion controller's tick at one conversion.
  void applyConversionFrequency();

  // The ADC inputs, by their role.
  AnalogInIO& probe_a_field;
  AnalogInIO& probe_a_temperature;
  AnalogInIO& target_a;
  AnalogInIO& probe_b_field;
  AnalogInIO& probe_b_temperature;
  AnalogInIO& target_b;
  AnalogInIO& spare_1;
  AnalogInIO& spare_2;

  SelectIO range;
  SelectIO probe_field_units;
  SelectIO probe_temperature_units;

 private:
  void onInitialized();
  void watchConversionFrequency();
  void attachMotionRegisters();

  std::vector<std::unique_ptr<ButtonIO>> options_;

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
