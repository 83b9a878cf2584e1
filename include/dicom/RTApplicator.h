#pragma once
// An item of an RT beam's Applicator Sequence (300A,0107); a view as
// dicom/RTApplicatorGeometry.h describes.

#include <functional>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmrt/seq/drtas1.h"
#include "dicom/RTApplicatorGeometry.h"

namespace dicom {

class RTApplicator {
 public:
  using Item = DRTApplicatorSequenceInRTBeamsModule::Item;

  RTApplicator();
  explicit RTApplicator(const Item& item) : item_(&item) {}

  std::string getAccessoryCode() const;
  std::string getApplicatorID() const;
  std::string getApplicatorType() const;
  // mm, single precision.
  double getSourceToApplicatorMountingPositionDistance() const;

  void forEachApplicatorGeometry(std::function<void(const RTApplicatorGeometry&)> visitor) const;

 private:
  const Item* item_;
};

}  // namespace dicom
