/*
 * A treatment step that has the nozzle deliver its own dose map. The nozzle is looked up at each
 * use, and the step copes with finding none.
 */
#include "products/treatment_room/BeamStep.h"

#include "core/member.h"
#include "formats/HTML.h"
#include "products/treatment_room/NozzleControl.h"

BeamStep::BeamStep(const VTree& tree)
    : TreatmentStep(VTree().set("label", "Irradiate").set("icon", "blur_on").merge(tree)),
      prescribed_dose(member::tree(this, "prescribed_dose", "Prescription")
                          .set("value", "0")
                          .set("units", "Gp")
                          .set("readonly", "true")),
      map(member::tree(this, "map")) {
  map.generateGrid();
}

BeamStep::~BeamStep() {
  detach();
  // The nozzle was given a pointer to map, a member that is destroyed right after this body, so it
  // must let go here.
  if (NozzleControl* nozzle = findDevice<NozzleControl>("nozzle")) nozzle->releaseMap(&map);
}

void BeamStep::startStep() {
  std::lock_guard lock(trackingLock());
  // The map is handed over before the base class starts the step, all under the tracking lock.
  // Without a nozzle the step still starts.
  if (NozzleControl* nozzle = findDevice<NozzleControl>("nozzle")) nozzle->runMap(&map);
  TreatmentStep::startStep();
}

HTML& BeamStep::renderParametersHTML(HTML& element) const {
  HTML& block = element.addDiv("align-center sequence-parameter");
  if (const NozzleControl* nozzle = findDevice<NozzleControl>("nozzle")) nozzle->delivered_dose.renderPreviewHTML(block);
  block.addIcon("arrow_forward");
  prescribed_dose.renderInputHTML(block);
  return element;
}
