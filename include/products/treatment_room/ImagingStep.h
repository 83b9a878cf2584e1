#pragma once
// The imaging stage: starts the room's imaging system ("imaging") and turns
// its progress from where it stood at the start into the step's percent,
// until the device is "done". The observer also follows the device's state:
// a device that turns "done" without moving its progress (started at 100)
// still finishes the step.

#include "products/treatment_room/TreatmentStep.h"

class ImagingStep : public TreatmentStep {
 public:
  explicit ImagingStep(const VTree& tree);
  ~ImagingStep() override;

  // Nothing without the device.
  void startStep() override;
};
