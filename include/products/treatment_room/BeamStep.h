#pragma once
// The irradiation stage: hands the step's beamlet map to the room's nozzle
// ("nozzle"), which delivers it from beamlet 0. The step stays "running":
// nothing reports the delivery's end to it.
//
// The nozzle keeps a plain pointer to the map it delivers, so a step that
// goes first takes its map back from the nozzle.

#include "core/AnalogIO.h"
#include "products/treatment_room/ProtonBeamletMap.h"
#include "products/treatment_room/TreatmentStep.h"

class BeamStep : public TreatmentStep {
 public:
  explicit BeamStep(const VTree& tree);
  ~BeamStep() override;

  // "running" also without a nozzle.
  void startStep() override;
  // The nozzle's delivered dose (in a room with one) beside the
  // prescription.
  HTML& renderParametersHTML(HTML& element) const override;

  AnalogIO prescribed_dose;
  ProtonBeamletMap map;
};
