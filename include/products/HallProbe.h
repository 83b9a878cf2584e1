#pragma once
// The exchangeable Hall-effect probe of the magnetometers: a head whose Hall
// sensor and temperature sensor are wired to two inputs of the instrument's
// ADC. The probe neither creates nor owns those inputs; it keeps its
// calibration as the hidden child "calibration", whose "Set" button takes
// the temperature input's value.

#include "core/Component.h"
#include "products/HallProbeCalibration.h"

class AnalogInIO;

class HallProbe : public Component {
 public:
  // The field input carries the Hall voltage, the temperature input the
  // temperature-sensor voltage.
  HallProbe(const VTree& tree, AnalogInIO& field, AnalogInIO& temperature);
  ~HallProbe() override;

  AnalogInIO& field;
  AnalogInIO& temperature;
  HallProbeCalibration calibration;
};
