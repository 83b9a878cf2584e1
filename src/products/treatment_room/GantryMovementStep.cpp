/*
 * A treatment step that sends the gantry to the step's own angle and follows it there. Starting
 * the step writes the gantry's target; a callback on the gantry's angle then updates the
 * percentage and the state.
 */
#include "products/treatment_room/GantryMovementStep.h"

#include <cmath>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/treatment_room/GantryControl.h"

GantryMovementStep::GantryMovementStep(const VTree& tree)
    : TreatmentStep(VTree().set("label", "Gantry Move").set("icon", "rotate_90_degrees_ccw").merge(tree)),
      angle(member::tree(this, "angle").set("value", "0").set("units", "°").set("readonly", "true")) {}

GantryMovementStep::~GantryMovementStep() { detach(); }

void GantryMovementStep::startStep() {
  std::lock_guard lock(trackingLock());
  GantryControl* gantry = findDevice<GantryControl>("gantry");
  if (!gantry) return;
  // Read before the target is written, since the gantry may start to move at once and the progress
  // is measured from this angle.
  const double a0 = gantry->angle.value.get();
  gantry->angle_target.value.set(angle.value.get());
  TreatmentStep::startStep();
  track({&gantry->angle.get(EVENT_VALUE_CHANGED)}, [this, gantry, a0] {
    const double a = gantry->angle.value.get();
    // With a0 = 0, t = 90 and a = 45 the share is 1 + 45 / -90 = 0.5.
    const double t = angle.value.get();
    // The share of the way from a0 to t covered so far.
    if (!isState("done")) setPercent(progressOf(1.0 + (t - a) / (a0 - t)));
    const double d = std::fabs(a - t);
    if (isState("running") && d < kTolerance) {
      setState("done");
      setPercent(100);
    }
    // A finished step goes back to pending when the gantry leaves the tolerance, for example
    // because another step sent it elsewhere.
    if (isState("done") && d >= kTolerance) {
      setState("pending");
      setPercent(0);
    }
  });
}

HTML& GantryMovementStep::renderParametersHTML(HTML& element) const {
  HTML& block = element.addDiv("align-center sequence-parameter");
  if (const GantryControl* gantry = findDevice<GantryControl>("gantry")) gantry->angle.renderPreviewHTML(block);
  block.addIcon("arrow_forward");
  angle.renderInputHTML(block).addClass("flex").setAttribute("style", "flex-direction: row; width: 4rem;");
  return element;
}
