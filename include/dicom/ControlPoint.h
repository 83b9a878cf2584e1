#pragma once
// An item of an RT beam's Control Point Sequence (300A,0111); a view as
// dicom/RTApplicatorGeometry.h describes.

#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmrt/seq/drtcps.h"

namespace dicom {

class ControlPoint {
 public:
  using Item = DRTControlPointSequence::Item;

  ControlPoint();
  explicit ControlPoint(const Item& item) : item_(&item) {}

  int getControlPointIndex() const;
  double getCumulativeMetersetWeight() const;
  // MeV.
  double getNominalBeamEnergy() const;
  // Meterset per minute.
  double getDoseRateSet() const;
  // Degrees.
  double getGantryAngle() const;
  std::string getGantryRotationDirection() const;
  // Degrees, single precision.
  double getGantryPitchAngle() const;
  std::string getGantryPitchRotationDirection() const;
  // Degrees.
  double getPatientSupportAngle() const;
  // mm, every stored value in order; empty when it cannot be read.
  std::vector<double> getIsocenterPosition() const;
  // mm, single precision: the first of the three coordinates only.
  double getExternalContourEntryPoint() const;

 private:
  const Item* item_;
};

}  // namespace dicom
