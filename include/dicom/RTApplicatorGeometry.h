#pragma once
// An item of an applicator's Applicator Geometry Sequence (300A,0431).
// Like every item view it holds no data: it refers to one item of the plan
// that handed it out and stays valid while that plan lives and until its next
// read. The empty view (default constructed, or a position outside the
// sequence) fails every getter: logged, neutral value.

#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmrt/seq/drtags.h"

namespace dicom {

class RTApplicatorGeometry {
 public:
  using Item = DRTApplicatorGeometrySequence::Item;

  RTApplicatorGeometry();
  explicit RTApplicatorGeometry(const Item& item) : item_(&item) {}

  std::string getApplicatorApertureShape() const;
  // mm, single precision.
  double getApplicatorOpening() const;

 private:
  const Item* item_;
};

}  // namespace dicom
