/*
 * Moves a simulated gantry angle towards angle_target, one smoothing step for each process event
 * of its service. GantryMovementStep writes the target and watches the angle.
 */
#include "products/treatment_room/GantryControl.h"

#include "core/NodeFactory.h"
#include "core/member.h"

NodeFactory::Registration<GantryControl> gantry_control_registration("gantry_control");

GantryControl::GantryControl(const VTree& tree)
    : Component(tree),
      simulation(member::tree(this, "simulation").set("rate/value", "100")),
      angle(member::tree(this, "angle")
                .set("value", "0")
                .set("units", "°")
                .set("icon", "rotate_right")
                .set("readonly", "true")),
      angle_target(member::tree(this, "angle_target").set("value", "0").set("units", "°").set("readonly", "true")) {
  simulation.get(Service::EVENT_PROCESS).connect([this] { simulate(); });
}

// Stopping and joining come first because simulate() uses angle and angle_target, which are
// destroyed after this body.
GantryControl::~GantryControl() {
  simulation.Context::stop();
  simulation.join();
}

void GantryControl::simulate() { angle.smooth(angle_target.value.get(), kAlpha); }
