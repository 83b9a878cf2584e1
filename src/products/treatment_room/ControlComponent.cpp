/*
 * Base behaviour for a tree of components that are driven together towards a named state. On
 * initialization a component lists its child control components and hooks drive_state, so that a
 * change of that field calls driveState(). Simulation and state evaluation are passed down to the
 * listed children, while driving reaches the children only once the parent is in the target state.
 */
#include "products/treatment_room/ControlComponent.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<ControlComponent> control_component_registration("control_component");

// The state every component owns, labelled for this class and shown.
VTree control_component_defaults(const VTree& tree) {
  return VTree()
      .set("state/label", "State")
      .set("state/detail", "The current state of the control component.")
      .set("state/value", "reset")
      .set("state/hidden", "false")
      .merge(tree);
}

}  // namespace

ControlComponent::ControlComponent(const VTree& tree)
    : Component(control_component_defaults(tree)),
      drive_state(member::tree(this, "drive_state", "Drive State",
                               "The target state that the controller will try to achieve if possible.")
                      .set("value", "reset")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

ControlComponent::~ControlComponent() = default;

void ControlComponent::onInitialized() {
  // A node started again keeps its list and its one hook.
  if (initialised_) return;
  // The list is filled only here, so a child added later is not simulated, evaluated or driven.
  initialised_ = true;
  for (ControlComponent* child : childrenByIndex<ControlComponent>()) control_components_.push_back(child);
  drive_state.get(EVENT_VALUE_CHANGED).connect([this] { driveState(0.0, drive_state.value.get()); });
}

void ControlComponent::simulate(double dt) {
  for (ControlComponent* component : control_components_) component->simulate(dt);
}

void ControlComponent::evaluateDeltaState(double dt) {
  for (ControlComponent* component : control_components_) component->evaluateDeltaState(dt);
}

// Children are driven in list order and the loop stops at the first that is not there yet. With
// target "ready" and children A and B, a call that finds A still in "reset" returns false without
// driving B. A component without children has reached the target when its own state matches; an
// unset state never matches.
bool ControlComponent::driveState(double dt, StringView target) {
  evaluateDeltaState(dt);
  bool reached = !state.value.isUnset() &&
                 state.value.read([target](const std::string& current) { return StringView(current) == target; });
  for (auto component = control_components_.begin(); reached && component != control_components_.end(); ++component)
    reached = (*component)->driveState(dt, target);
  return reached;
}

bool ControlComponent::driveToTarget(double dt) { return driveState(dt, drive_state.value.get()); }

void ControlComponent::forEachControlComponent(const std::function<void(ControlComponent*)>& visitor) const {
  for (ControlComponent* component : control_components_) visitor(component);
}
