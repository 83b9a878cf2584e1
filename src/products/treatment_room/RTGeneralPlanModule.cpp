/*
 * Holds the general attributes of a treatment plan, such as its label, date and intent, as
 * read-only fields. They have no value from the constructor; readPlan() fills them from a plan.
 */
#include "products/treatment_room/RTGeneralPlanModule.h"

#include "core/member.h"
#include "dicom/RTPlanGeneric.h"

namespace {

// Shared by all fields here, so each is read-only and carries its own label.
VTree general_plan_value(Vertex* owner, const char* name, const char* label) {
  return member::tree(owner, name, label).set("readonly", "true");
}

}  // namespace

RTGeneralPlanModule::RTGeneralPlanModule(const VTree& tree)
    : DICOMBaseModule(tree),
      rt_plan_label(general_plan_value(this, "rt_plan_label", "Plan Label")),
      rt_plan_name(general_plan_value(this, "rt_plan_name", "Plan Name")),
      rt_plan_date(general_plan_value(this, "rt_plan_date", "Plan Date")),
      rt_plan_time(general_plan_value(this, "rt_plan_time", "Plan Time")),
      rt_plan_modality(general_plan_value(this, "rt_plan_modality", "Modality")),
      treatment_protocol(general_plan_value(this, "treatment_protocol", "Treatment Protocol")),
      plan_intent(general_plan_value(this, "plan_intent", "Patient Intent")),
      rt_plan_geometry(general_plan_value(this, "rt_plan_geometry", "Plan Geometry")) {}

RTGeneralPlanModule::~RTGeneralPlanModule() = default;

// Writes all eight fields, so reading another plan replaces the previous one entirely. A field
// added to the constructor needs its own line here, or it keeps no plan value.
void RTGeneralPlanModule::readPlan(const dicom::RTPlanGeneric& plan) {
  rt_plan_label.value.setAlways(plan.getRTPlanLabel());
  rt_plan_name.value.setAlways(plan.getRTPlanName());
  rt_plan_date.value.setAlways(plan.getRTPlanDate());
  rt_plan_time.value.setAlways(plan.getRTPlanTime());
  rt_plan_modality.value.setAlways(plan.getModality());
  treatment_protocol.value.setAlways(plan.getTreatmentProtocol());
  plan_intent.value.setAlways(plan.getPlanIntent());
  rt_plan_geometry.value.setAlways(plan.getRTPlanGeometry());
}
