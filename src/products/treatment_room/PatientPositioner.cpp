/*
 * Simulates a patient positioner: each process event moves position and rotation a smoothing step
 * towards their targets. PatientMovementStep writes the targets and follows the motion.
 */
#include "products/treatment_room/PatientPositioner.h"

#include "core/NodeFactory.h"
#include "core/member.h"

NodeFactory::Registration<PatientPositioner> patient_positioner_registration("patient_positioner");

namespace {

VTree motion(Vertex* owner, const char* name, const char* units, const char* icon, const char* value) {
  return member::tree(owner, name)
      .set("value", value)
      .set("units", units)
      .set("icon", icon)
      .set("readonly", "true");
}

}  // namespace

// The distances start at "0" explicitly, because the hooks that compute them are connected only
// after the fields have been built.
PatientPositioner::PatientPositioner(const VTree& tree)
    : Component(tree),
      simulation(member::tree(this, "simulation").set("rate/value", "100")),
      position(motion(this, "position", "m", "open_with", "0,0,0")),
      position_target(motion(this, "position_target", "m", "open_with", "0,0,0")),
      position_distance(motion(this, "position_distance", "m", "open_with", "0")),
      rotation(motion(this, "rotation", "°", "3d_rotation", "0,0,0")),
      rotation_target(motion(this, "rotation_target", "°", "3d_rotation", "0,0,0")),
      rotation_distance(motion(this, "rotation_distance", "°", "3d_rotation", "0")) {
  // This is the norm of the position itself, so the distance from 0,0,0 and not the one left to
  // the target.
  position.get(EVENT_VALUE_CHANGED).connect([this] { position_distance.value.set(position.norm()); });
  rotation.get(EVENT_VALUE_CHANGED).connect([this] { rotation_distance.value.set(rotation.norm()); });
  simulation.get(Service::EVENT_PROCESS).connect([this] { simulate(); });
}

// The service is stopped and joined while the fields that simulate() writes still exist.
PatientPositioner::~PatientPositioner() {
  simulation.Context::stop();
  simulation.join();
}

void PatientPositioner::simulate() {
  // The targets are copied under their fields' locks: a step may replace
  // them from another thread at any time.
  position.smooth(position_target.value.get(), kAlpha);
  rotation.smooth(rotation_target.value.get(), kAlpha);
}
