#pragma once
// The treatment plan's module "rt_general_plan": the RT General Plan
// attributes of the loaded plan (label, name, date, time, modality, treatment
// protocol, intent, geometry), read-only and empty until a plan is read. Only
// the treatment plan creates it; it has no configuration element.

#include "core/StringIO.h"
#include "products/treatment_room/DICOMBaseModule.h"

class RTGeneralPlanModule : public DICOMBaseModule {
 public:
  explicit RTGeneralPlanModule(const VTree& tree);
  ~RTGeneralPlanModule() override;

  // Each attribute as the reader returns it; one it cannot read becomes "".
  void readPlan(const dicom::RTPlanGeneric& plan) override;

  StringIO rt_plan_label;
  StringIO rt_plan_name;
  StringIO rt_plan_date;
  StringIO rt_plan_time;
  StringIO rt_plan_modality;
  StringIO treatment_protocol;
  StringIO plan_intent;
  StringIO rt_plan_geometry;
};
