/*
 * Holds the approval status and review details of a radiotherapy plan as read-only values, which
 * readPlan() fills from the plan it is given.
 */
#include "products/treatment_room/ApprovalModule.h"

#include "core/member.h"
#include "dicom/RTPlanGeneric.h"

namespace {

VTree approval_value(Vertex* owner, const char* name, const char* label) {
  return member::tree(owner, name, label).set("readonly", "true");
}

}  // namespace

ApprovalModule::ApprovalModule(const VTree& tree)
    : DICOMBaseModule(tree),
      approval_status(approval_value(this, "approval_status", "Approval Status")),
      review_date(approval_value(this, "review_date", "Review Date")),
      review_time(approval_value(this, "review_time", "Review Time")),
      reviewer_name(approval_value(this, "reviewer_name", "Reviewer Name")) {}

ApprovalModule::~ApprovalModule() = default;

// Overwrites all four values on each call without checking for empty ones, so a field from an
// earlier plan isn't kept on purpose.
void ApprovalModule::readPlan(const dicom::RTPlanGeneric& plan) {
  approval_status.value.setAlways(plan.getApprovalStatus());
  review_date.value.setAlways(plan.getReviewDate());
  review_time.value.setAlways(plan.getReviewTime());
  reviewer_name.value.setAlways(plan.getReviewerName());
}
