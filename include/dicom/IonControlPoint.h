#pragma once
// An item of an ion beam's Ion Control Point Sequence (300A,03A8); a view as
// dicom/RTApplicatorGeometry.h describes.

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmrt/seq/drticps.h"

namespace dicom {

class IonControlPoint {
 public:
  using Item = DRTIonControlPointSequence::Item;

  IonControlPoint();
  explicit IonControlPoint(const Item& item) : item_(&item) {}

  // Degrees.
  double getGantryAngle() const;

 private:
  const Item* item_;
};

}  // namespace dicom
