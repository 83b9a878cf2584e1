/*
 * A treatment step that moves the patient positioner to the step's own position and rotation.
 * Starting it writes both targets and records the step as the positioner's current one. A callback
 * on the positioner's position then derives percentage and state from the remaining distances, and
 * resets the step once another has taken over.
 */
#include "products/treatment_room/PatientMovementStep.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/treatment_room/PatientPositioner.h"

namespace {

// No value: the distances take the norms of the targets when these are set.
VTree motion(Vertex* owner, const char* name, const char* units, const char* icon) {
  return member::tree(owner, name).set("units", units).set("icon", icon).set("readonly", "true");
}

// A share of the way covered: not a number counts as 1.
double covered(double share) { return std::isnan(share) ? 1.0 : std::clamp(share, 0.0, 1.0); }

// Shows the device's present distance on the left and the step's own as an input on the right.
void render_distance(HTML& element, const AnalogIO& device, const AnalogIO& step) {
  HTML& block = element.addDiv("align-center sequence-parameter");
  device.renderPreviewHTML(block);
  block.addIcon("arrow_forward");
  step.renderInputHTML(block).addClass("flex").setAttribute("style", "flex-direction: row;");
}

}  // namespace

PatientMovementStep::PatientMovementStep(const VTree& tree)
    : TreatmentStep(VTree().set("label", "Patient Move").set("icon", "airline_seat_flat_angled").merge(tree)),
      position(motion(this, "position", "m", "open_with").set("value", "0,0,0")),
      position_distance(motion(this, "position_distance", "m", "open_with")),
      rotation(motion(this, "rotation", "°", "3d_rotation").set("value", "0,0,0")),
      rotation_distance(motion(this, "rotation_distance", "°", "3d_rotation")) {
  position.get(EVENT_VALUE_CHANGED).connect([this] { position_distance.value.set(position.norm()); });
  rotation.get(EVENT_VALUE_CHANGED).connect([this] { rotation_distance.value.set(rotation.norm()); });
}

PatientMovementStep::~PatientMovementStep() {
  detach();
  // A positioner that outlives the step must not name it as its current one.
  if (PatientPositioner* pps = findDevice<PatientPositioner>("pps")) {
    // The exchange clears currentStep only if it still names this step, so a later step stays
    // registered. It needs a variable for the expected value because a failed exchange writes the
    // actual one into it.
    PatientMovementStep* self = this;
    pps->currentStep.compare_exchange_strong(self, nullptr);
  }
}

void PatientMovementStep::startStep() {
  std::lock_guard lock(trackingLock());
  PatientPositioner* pps = findDevice<PatientPositioner>("pps");
  if (!pps) return;
  // Start values are copied before the targets are written, since the positioner may move at once.
  const std::vector<double> p0 = pps->position.value.get();
  const std::vector<double> r0 = pps->rotation.value.get();
  pps->position_target.value.set(position.value.get());
  pps->rotation_target.value.set(rotation.value.get());
  // Stored before the callback is tracked, which would otherwise find another step there and reset
  // this one.
  pps->currentStep.store(this);
  TreatmentStep::startStep();
  track({&pps->position.get(EVENT_VALUE_CHANGED)}, [this, pps, p0, r0] {
    const double e = position.distanceTo(pps->position.value.get());
    const double r = rotation.distanceTo(pps->rotation.value.get());
    // Another step has taken the positioner, so even a finished step returns to ready.
    if (!isState("ready") && pps->currentStep.load() != this) {
      setState("ready");
      setPercent(0);
    }
    if (isState("running")) {
      // With 0.5 m left of 2 m the share is 0.75. If start and target coincide, 0 / 0 is not a
      // number and counts as covered.
      const double fp = covered(1.0 - e / position.distanceTo(p0));
      const double fr = covered(1.0 - r / rotation.distanceTo(r0));
      // The slower of the two motions decides: shares of 0.75 and 0.4 report 0.4.
      setPercent(progressOf(std::min(fr, fp)));
    }
    const bool in_place = e < kPositionTolerance && r < kRotationTolerance;
    if (isState("running") && in_place) {
      setState("done");
      setPercent(100);
    }
    if (isState("done") && !in_place) {
      setState("ready");
      setPercent(0);
    }
  });
}

HTML& PatientMovementStep::renderParametersHTML(HTML& element) const {
  const PatientPositioner* pps = findDevice<PatientPositioner>("pps");
  if (!pps) return element;
  render_distance(element, pps->position_distance, position_distance);
  render_distance(element, pps->rotation_distance, rotation_distance);
  return element;
}
