#pragma once
// The recalibration of the simulator's strip DAC offsets against the readout
// under test, the simulator product's child "torva_calibration_dac". So far
// the node and its DAC table slot, which the product's configuration page
// shows in develop mode; the recalibration itself follows.

#include "core/Component.h"

class TORVACalibrationDAC : public Component {
 public:
  explicit TORVACalibrationDAC(const VTree& tree);
  ~TORVACalibrationDAC() override;

  // The DAC table block of the product's configuration page; returns the
  // element.
  virtual HTML& renderDacTableHTML(HTML& element) const;
};
