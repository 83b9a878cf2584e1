/*
 * A treatment step that shows the start and end times of the patient's blood boron record, which
 * it looks up in the patient module at each render.
 */
#include "products/treatment_room/BoronInfusionStep.h"

#include "formats/HTML.h"
#include "products/treatment_room/BloodBoronTracking.h"
#include "products/treatment_room/PatientModule.h"

BoronInfusionStep::BoronInfusionStep(const VTree& tree)
    : TreatmentStep(VTree().set("label", "Blood Boron Infusion").set("icon", "trending_up").merge(tree)) {}

BoronInfusionStep::~BoronInfusionStep() { detach(); }

HTML& BoronInfusionStep::renderParametersHTML(HTML& element) const {
  HTML& block = element.addDiv("column center sequence-content");
  PatientModule* patient = patientModule();
  const auto* tracking =
      dynamic_cast<const BloodBoronTracking*>(patient ? patient->findChild("blood_boron_tracking") : nullptr);
  // A missing patient module, a missing child and a child of another type all end here, with the
  // block added but empty.
  if (!tracking) return element;
  HTML& times = block.addDiv("row gaps");
  times.setAttribute("style", "margin-bottom: 0.5rem;");
  tracking->start_time.renderPreviewHTML(times);
  tracking->end_time.renderPreviewHTML(times);
  return element;
}
