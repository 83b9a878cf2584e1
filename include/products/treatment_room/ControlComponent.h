#pragma once
// A configurable node for modelling controlled equipment as a tree. Each
// control component has a current state ("state") and a drive state
// ("drive_state", the state it is asked to reach), knows the control
// components directly below it, and offers three operations that walk them:
// a simulation step, an evaluation step and a drive request. A derived class
// gives a component its own behaviour by overriding the three; the base only
// walks the tree and decides when the target is reached.
//
// "state" is the state IO every component owns, shown here with the default
// "reset"; the base never writes it (configuration, users, protocols and
// derived classes do). Both states are read-only unless the configuration
// says otherwise.
//
// Driving: once the node is initialised, every change of "drive_state" calls
// driveState with a time step of 0 and the new text. driveState runs this
// component's evaluateDeltaState, then counts the target reached when "state"
// has been set and holds exactly the target's text; only then does it drive
// the control components below, in order, and the first that does not reach
// the target stops the walk. An unset "state" never counts as reached.
//
// Threads: the drive hook runs on whichever thread changes "drive_state",
// without a lock. The list of control components is written once, when the
// node is initialised, and only read afterwards.

#include <functional>
#include <string>
#include <vector>

#include "core/Component.h"
#include "core/StateIO.h"
#include "std/StringView.h"

class ControlComponent : public Component {
 public:
  explicit ControlComponent(const VTree& tree);
  ~ControlComponent() override;

  // Base: simulate on each control component below, in order.
  virtual void simulate(double dt);
  // True when this component and then, in order, each control component
  // below report the target reached.
  virtual bool driveState(double dt, StringView target);
  // Base: evaluateDeltaState on each control component below, in order.
  virtual void evaluateDeltaState(double dt);

  // driveState with the current text of "drive_state".
  bool driveToTarget(double dt);
  // Calls the visitor with each control component below, in order; an empty
  // visitor raises std::bad_function_call when there is one to visit.
  void forEachControlComponent(const std::function<void(ControlComponent*)>& visitor) const;

  // The control components among the direct children, by their position
  // among the children; empty until the node is initialised. (The base's
  // components() lists every sub-component for the control loop; reach it
  // as Component::components().)
  const std::vector<ControlComponent*>& components() const { return control_components_; }

 private:
  // On the initialised event: the list, then the drive hook.
  void onInitialized();

  std::vector<ControlComponent*> control_components_;
  bool initialised_ = false;

 public:
  StateIO<std::string> drive_state;
};
