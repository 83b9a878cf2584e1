#pragma once
// An item of a plan's Fraction Group Sequence (300A,0070); a view as
// dicom/RTApplicatorGeometry.h describes.

#include <cstddef>
#include <functional>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmrt/seq/drtfgs.h"
#include "dicom/ReferencedBeamFraction.h"

namespace dicom {

class RTFractionGroup {
 public:
  using Item = DRTFractionGroupSequence::Item;

  RTFractionGroup();
  explicit RTFractionGroup(const Item& item) : item_(&item) {}

  std::string getFractionGroupDescription() const;
  int getNumberOfFractionsPlanned() const;
  int getNumberOfBeams() const;
  std::string getBeamDoseMeaning() const;

  void forEachReferencedBeam(std::function<void(const ReferencedBeamFraction&)> visitor) const;
  ReferencedBeamFraction getReferencedBeam(std::size_t position) const;

 private:
  const Item* item_;
};

}  // namespace dicom
