#pragma once
// The calibration node of a device; the administration page shows the
// calibration managers of every device in develop mode.

#include "core/Component.h"

class CalibrationManager : public Component {
 public:
  explicit CalibrationManager(const VTree& tree);
  ~CalibrationManager() override;
};
