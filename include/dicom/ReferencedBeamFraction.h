#pragma once
// An item of a fraction group's Referenced Beam Sequence (300C,0004); a view
// as dicom/RTApplicatorGeometry.h describes. Its Referenced Beam Number names
// a beam by Beam Number; the plan resolves it (RTPlanGeneric::getReferencedBeam).

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmrt/seq/drtrbs8.h"

namespace dicom {

class ReferencedBeamFraction {
 public:
  using Item = DRTReferencedBeamSequenceInRTFractionSchemeModule::Item;

  ReferencedBeamFraction();
  explicit ReferencedBeamFraction(const Item& item) : item_(&item) {}

  int getReferencedBeamNumber() const;
  // Gy.
  double getBeamDose() const;
  // In the beam's primary dosimeter unit (typically MU).
  double getBeamMeterset() const;
  // s.
  double getBeamDeliveryDurationLimit() const;

 private:
  const Item* item_;
};

}  // namespace dicom
