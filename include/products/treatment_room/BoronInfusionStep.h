#pragma once
// The boron infusion stage: drives no device. Its row shows the infusion's
// start and end times from the patient's "blood_boron_tracking", when the
// patient of the plan above the step has one.

#include "products/treatment_room/TreatmentStep.h"

class BoronInfusionStep : public TreatmentStep {
 public:
  explicit BoronInfusionStep(const VTree& tree);
  ~BoronInfusionStep() override;

  HTML& renderParametersHTML(HTML& element) const override;
};
