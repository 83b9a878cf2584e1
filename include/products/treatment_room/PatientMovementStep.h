#pragma once
// The patient movement stage: gives the room's patient positioner ("pps")
// the step's target position and rotation, makes the step the positioner's
// current step, and follows the positioner until it is in place (within
// 1 mm and 0.01 degrees). A done step that is no longer in place turns
// "ready" again, and so does any started step once another movement step
// has become the positioner's current one.
//
// position_distance and rotation_distance follow the norms of the targets.

#include "core/AnalogIO.h"
#include "core/VectorIO.h"
#include "products/treatment_room/TreatmentStep.h"

class PatientMovementStep : public TreatmentStep {
 public:
  explicit PatientMovementStep(const VTree& tree);
  ~PatientMovementStep() override;

  // Nothing without the positioner.
  void startStep() override;
  // The positioner's distances beside the step's, only in a room with one.
  HTML& renderParametersHTML(HTML& element) const override;

  static constexpr double kPositionTolerance = 0.001;
  static constexpr double kRotationTolerance = 0.01;

  AnalogVectorIO position;
  AnalogIO position_distance;
  AnalogVectorIO rotation;
  AnalogIO rotation_distance;
};
