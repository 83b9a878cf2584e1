#pragma once
// An item of an RT Ion Plan's Ion Beam Sequence (300A,03A2); a view as
// dicom/RTApplicatorGeometry.h describes.

#include <cstddef>
#include <functional>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmrt/seq/drtas6.h"
#include "dcmtk/dcmrt/seq/drtibs.h"
#include "dicom/IonControlPoint.h"

namespace dicom {

class RTBeamIon {
 public:
  using Item = DRTIonBeamSequence::Item;
  // The ion beam's applicators are handed out as the library's items: the
  // reader reads none of their attributes.
  using Applicator = DRTApplicatorSequenceInRTIonBeamsModule::Item;

  RTBeamIon();
  explicit RTBeamIon(const Item& item) : item_(&item) {}

  int getBeamNumber() const;
  std::string getBeamName() const;
  double getFinalCumulativeMetersetWeight() const;

  void forEachIonControlPoint(std::function<void(const IonControlPoint&)> visitor) const;
  IonControlPoint getIonControlPoint(std::size_t position) const;
  void forEachApplicator(std::function<void(const Applicator&)> visitor) const;
  const Applicator& getApplicator(std::size_t position) const;

 private:
  const Item* item_;
};

}  // namespace dicom
