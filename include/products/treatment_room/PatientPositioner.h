#pragma once
// The simulated patient positioner of a treatment room ("pps" below the
// room). Every cycle of the "simulation" service moves position and rotation
// 2 % of the remaining way towards position_target and rotation_target,
// whatever any step does; a target of another length gives the current
// vector that length first. position_distance and rotation_distance follow
// the norms of position and rotation: distances from the origin, not from
// the targets.
//
// The smoothing stores and announces on every cycle, moving or not, so the
// observers of position and rotation run about 100 times a second.
//
// Threads: simulate and the observers run on the service's thread. The
// movement steps replace the targets on the thread that presses their start
// button; the cycle takes its copy of a target through the field's locked
// read, so a replacement is seen whole or not at all. currentStep is written
// by a step's start and compared by the steps' observers on the service
// thread, hence atomic.

#include <atomic>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/Service.h"
#include "core/VectorIO.h"

class PatientMovementStep;

class PatientPositioner : public Component {
 public:
  explicit PatientPositioner(const VTree& tree);
  // Stops the service first: its cycle uses the members built after it.
  ~PatientPositioner() override;

  // One simulation cycle.
  void simulate();

  static constexpr double kAlpha = 0.02;

  Service simulation;
  AnalogVectorIO position;
  AnalogVectorIO position_target;
  AnalogIO position_distance;
  AnalogVectorIO rotation;
  AnalogVectorIO rotation_target;
  AnalogIO rotation_distance;

  // The movement step that last started the positioner; the positioner
  // itself never reads it.
  std::atomic<PatientMovementStep*> currentStep{nullptr};
};
