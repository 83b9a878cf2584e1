#pragma once
// The calibration of one Hall-effect probe: the polynomials that turn its
// field voltage into gauss at the probe's two gains (1x and 4x) and its
// temperature-sensor voltage into degrees Celsius, a temperature correction
// of the field and the temperature at which the probe was calibrated. The
// model applies none of them: its owner, the probe, fills it from the
// probe's memory and installs the conversions. Every change of a value is
// announced as a change of this node (event 6), so that the owner follows.
//
// "Set" takes the probe's present temperature as the calibration
// temperature; "Reset Probe" puts the default polynomials back.
//
// Threads: the buttons run on the pressing thread, the announcements on the
// thread that changed the value.

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/CalibrationPoly.h"
#include "core/Component.h"

class HallProbe;

class HallProbeCalibration : public Component {
 public:
  explicit HallProbeCalibration(const VTree& tree);
  ~HallProbeCalibration() override;

  // The calibration temperature := the probe's temperature input; nothing
  // without a probe.
  void setTemperature();
  // The default polynomials; the calibration temperature and the fit
  // models stay as they are.
  void resetProbe();

  HTML& renderContentHTML(HTML& element) const override;

  // The parent when it is a probe, else null.
  HallProbe* probe() const { return probe_; }

 private:
  HallProbe* probe_;

 public:
  AnalogIO calibration_temperature;
  ButtonIO set_temperature_button;
  ButtonIO reset_button;
  CalibrationPoly volt_to_field_1x;
  CalibrationPoly volt_to_field_4x;
  CalibrationPoly volt_to_temperature;
  CalibrationPoly field_tempco;
};
