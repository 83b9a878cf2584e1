#pragma once
// The simulated gantry of a treatment room ("gantry" below the room): every
// cycle of the "simulation" service turns angle 2 % of the remaining way
// towards angle_target, storing and announcing it even when it does not
// move.
//
// Threads: simulate runs on the service's thread; the gantry step writes
// angle_target on the thread that presses its start button.

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/Service.h"

class GantryControl : public Component {
 public:
  explicit GantryControl(const VTree& tree);
  // Stops the service first: its cycle uses the members built after it.
  ~GantryControl() override;

  // One simulation cycle.
  void simulate();

  static constexpr double kAlpha = 0.02;

  Service simulation;
  AnalogIO angle;
  AnalogIO angle_target;
};
