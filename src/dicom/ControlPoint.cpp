/*
 * Gives read access to one control point of a beam through plain C++ types. Each getter hands a
 * DCMTK call to a helper in access, chosen by the type DCMTK delivers; index 0 asks for the first
 * value.
 */
#include "dicom/ControlPoint.h"

#include "dicom/ItemAccess.h"

namespace dicom {

namespace {
// Built with OFTrue, the item is DCMTK's empty default: reads on it fail instead of reaching a
// null pointer.
const ControlPoint::Item& empty_control_point() {
  static const ControlPoint::Item item(OFTrue);
  return item;
}
}  // namespace

ControlPoint::ControlPoint() : item_(&empty_control_point()) {}

int ControlPoint::getControlPointIndex() const {
  return access::integer([this](Sint32& v) { return item_->getControlPointIndex(v, 0); });
}

double ControlPoint::getCumulativeMetersetWeight() const {
  return access::decimal([this](Float64& v) { return item_->getCumulativeMetersetWeight(v, 0); });
}

double ControlPoint::getNominalBeamEnergy() const {
  return access::decimal([this](Float64& v) { return item_->getNominalBeamEnergy(v, 0); });
}

double ControlPoint::getDoseRateSet() const {
  return access::decimal([this](Float64& v) { return item_->getDoseRateSet(v, 0); });
}

// A plan may state the angle just where it changes; this reads its own item and does not look back
// at earlier control points.
double ControlPoint::getGantryAngle() const {
  return access::decimal([this](Float64& v) { return item_->getGantryAngle(v, 0); });
}

std::string ControlPoint::getGantryRotationDirection() const {
  return access::text([this](OFString& v) { return item_->getGantryRotationDirection(v, 0); });
}

// Delivered as a 32-bit float and widened: 0.1 comes back as about 0.1000000015.
double ControlPoint::getGantryPitchAngle() const {
  return access::single([this](Float32& v) { return item_->getGantryPitchAngle(v, 0); });
}

std::string ControlPoint::getGantryPitchRotationDirection() const {
  return access::text([this](OFString& v) { return item_->getGantryPitchRotationDirection(v, 0); });
}

double ControlPoint::getPatientSupportAngle() const {
  return access::decimal([this](Float64& v) { return item_->getPatientSupportAngle(v, 0); });
}

std::vector<double> ControlPoint::getIsocenterPosition() const {
  return access::decimals([this](OFVector<Float64>& v) { return item_->getIsocenterPosition(v); });
}

double ControlPoint::getExternalContourEntryPoint() const {
  return access::single([this](Float32& v) { return item_->getExternalContourEntryPoint(v, 0); });
}

}  // namespace dicom
