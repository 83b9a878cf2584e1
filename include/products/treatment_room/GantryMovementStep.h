#pragma once
// The gantry movement stage: gives the room's gantry ("gantry") the step's
// angle as its target and follows it until it is within 0.01 degrees. A
// done step whose gantry turns away again becomes "pending".

#include "core/AnalogIO.h"
#include "products/treatment_room/TreatmentStep.h"

class GantryMovementStep : public TreatmentStep {
 public:
  explicit GantryMovementStep(const VTree& tree);
  ~GantryMovementStep() override;

  // Nothing without the gantry.
  void startStep() override;
  // The gantry's angle (in a room with one) beside the step's.
  HTML& renderParametersHTML(HTML& element) const override;

  static constexpr double kTolerance = 0.01;

  AnalogIO angle;
};
