#pragma once
// The simulated imaging device of a treatment room ("imaging" below the
// room). A treatment step sets state to "running"; every cycle of the
// "simulation" service then moves progress 2 % of the remaining way towards
// 100, and once progress passes 99.9 the device adds three entries to the
// patient's image list, turns "done" and shows progress 100. Nothing sets it
// back to "ready" and progress is never reset: a later "running" finishes on
// the next cycle and adds the entries again.
//
// The image list is the PatientImages at "plan/patient/images" below the
// room; without one the acquisition finishes all the same.
//
// The text IO "state" carries the name of the hidden state every component
// owns; being built later, it is the child that the name finds. The member
// hides Component::state, which stays reachable under that name.
//
// Threads: simulate runs on the service's thread; the steps write state on
// the thread that presses their start button.

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/Service.h"
#include "core/StringIO.h"

class ImagingSystem : public Component {
 public:
  explicit ImagingSystem(const VTree& tree);
  // Stops the service first: its cycle uses the members built after it.
  ~ImagingSystem() override;

  // One simulation cycle.
  void simulate();

  // The share of the remaining way covered per cycle.
  static constexpr double kAlpha = 0.02;
  static constexpr const char* kImagesPath = "plan/patient/images";

  Service simulation;
  StringIO state;
  AnalogIO progress;
};
