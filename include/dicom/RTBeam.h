/*
 * Wraps a pointer to one beam item of the toolkit's plan object, so that callers read plain
 * strings and numbers and reach applicators and control points as further small views.
 */
#pragma once
// An item of an RT Plan's Beam Sequence (300A,00B0); a view as
// dicom/RTApplicatorGeometry.h describes.

#include <cstddef>
#include <functional>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmrt/seq/drtbs.h"
#include "dicom/ControlPoint.h"
#include "dicom/RTApplicator.h"

namespace dicom {

class RTBeam {
 public:
  using Item = DRTBeamSequence::Item;

  RTBeam();
  // Keeps the argument's address, so the item must outlive this view and its copies; a temporary
  // item would leave it dangling.
  explicit RTBeam(const Item& item) : item_(&item) {}

  // Fraction groups refer to a beam by this number, not by its position; among duplicates the plan
  // takes the first.
  int getBeamNumber() const;
  std::string getBeamName() const;
  std::string getBeamDescription() const;
  std::string getBeamType() const;
  std::string getRadiationType() const;
  std::string getTreatmentMachineName() const;
  std::string getPrimaryDosimeterUnit() const;
  // mm.
  double getSourceAxisDistance() const;
  std::string getManufacturer() const;
  std::string getInstitutionName() const;
  std::string getInstitutionAddress() const;
  std::string getDeviceSerialNumber() const;
  int getReferencedPatientSetupNumber() const;
  int getReferencedToleranceTableNumber() const;
  // Divisor in RTPlanGeneric::getControlPointMeterset: cumulative weight 0.5 of a final 2.0 with
  // beam meterset 200 gives 50.
  double getFinalCumulativeMetersetWeight() const;

  void forEachApplicator(std::function<void(const RTApplicator&)> visitor) const;
  RTApplicator getApplicator(std::size_t position) const;
  void forEachControlPoint(std::function<void(const ControlPoint&)> visitor) const;
  ControlPoint getControlPoint(std::size_t position) const;

 private:
  // Not owned; copied views share the same item.
  const Item* item_;
};

}  // namespace dicom
