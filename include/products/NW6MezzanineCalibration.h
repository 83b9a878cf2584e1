#pragma once
// The calibration of the NW6 dose mezzanine, the hidden child "calibration"
// of the board that carries the mezzanine (its tree's parent), though the
// mezzanine holds it. For now only the node: its sequences come with the
// calibrations of the models.

#include "products/CalibrationManager.h"

class NW6Mezzanine;

class NW6MezzanineCalibration : public CalibrationManager {
 public:
  NW6MezzanineCalibration(const VTree& tree, NW6Mezzanine& mezzanine);
  ~NW6MezzanineCalibration() override;

  NW6Mezzanine& mezzanine;
};
