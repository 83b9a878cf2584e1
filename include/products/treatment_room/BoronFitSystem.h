#pragma once
// The room device of the boron infusion stage: a component with a 100 Hz
// "simulation" service whose cycle does nothing yet. The infusion itself is
// recorded by BloodBoronTracking below the plan's patient module.

#include "core/Component.h"
#include "core/Service.h"

class BoronFitSystem : public Component {
 public:
  explicit BoronFitSystem(const VTree& tree);
  ~BoronFitSystem() override;

  // One simulation cycle, on the service's thread: nothing to simulate.
  void simulate();

  Service simulation;
};
