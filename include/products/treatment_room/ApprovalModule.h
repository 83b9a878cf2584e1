#pragma once
// The treatment plan's module "approval": the plan's approval status and its
// review (date, time, reviewer), read-only and unset until a plan is read.
// Only the treatment plan creates it; it has no configuration element.

#include "core/StringIO.h"
#include "products/treatment_room/DICOMBaseModule.h"

class ApprovalModule : public DICOMBaseModule {
 public:
  explicit ApprovalModule(const VTree& tree);
  ~ApprovalModule() override;

  // Each attribute as the reader returns it; one it cannot read becomes "".
  void readPlan(const dicom::RTPlanGeneric& plan) override;

  StringIO approval_status;
  StringIO review_date;
  StringIO review_time;
  StringIO reviewer_name;
};
