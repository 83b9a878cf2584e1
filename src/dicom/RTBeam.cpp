/*
 * Wraps one DCMTK beam item and serves its values as C++ types, with its applicators and control
 * points wrapped in turn. Scalars go through the access helpers, which take a lambda naming the
 * DCMTK getter; sequences can be visited whole or by position. Nothing is cached here, so each
 * call reads the item again.
 */
#include "dicom/RTBeam.h"

#include <utility>

#include "dicom/ItemAccess.h"

namespace dicom {

namespace {
// Backs default-constructed beams, as when RTPlanGeneric::beamNumbered finds no match; its getters
// report an error and its sequences are empty.
const RTBeam::Item& empty_beam() {
  static const RTBeam::Item item(OFTrue);
  return item;
}
}  // namespace

RTBeam::RTBeam() : item_(&empty_beam()) {}

// This is the number fraction groups refer to, not the position in the sequence; numbers can have
// gaps.
int RTBeam::getBeamNumber() const {
  return access::integer([this](Sint32& v) { return item_->getBeamNumber(v, 0); });
}

std::string RTBeam::getBeamName() const {
  return access::text([this](OFString& v) { return item_->getBeamName(v, 0); });
}

std::string RTBeam::getBeamDescription() const {
  return access::text([this](OFString& v) { return item_->getBeamDescription(v, 0); });
}

std::string RTBeam::getBeamType() const {
  return access::text([this](OFString& v) { return item_->getBeamType(v, 0); });
}

std::string RTBeam::getRadiationType() const {
  return access::text([this](OFString& v) { return item_->getRadiationType(v, 0); });
}

std::string RTBeam::getTreatmentMachineName() const {
  return access::text([this](OFString& v) { return item_->getTreatmentMachineName(v, 0); });
}

// The beam's meterset is given in this unit, MU or MINUTE in DICOM.
std::string RTBeam::getPrimaryDosimeterUnit() const {
  return access::text([this](OFString& v) { return item_->getPrimaryDosimeterUnit(v, 0); });
}

double RTBeam::getSourceAxisDistance() const {
  return access::decimal([this](Float64& v) { return item_->getSourceAxisDistance(v, 0); });
}

std::string RTBeam::getManufacturer() const {
  return access::text([this](OFString& v) { return item_->getManufacturer(v, 0); });
}

std::string RTBeam::getInstitutionName() const {
  return access::text([this](OFString& v) { return item_->getInstitutionName(v, 0); });
}

std::string RTBeam::getInstitutionAddress() const {
  return access::text([this](OFString& v) { return item_->getInstitutionAddress(v, 0); });
}

std::string RTBeam::getDeviceSerialNumber() const {
  return access::text([this](OFString& v) { return item_->getDeviceSerialNumber(v, 0); });
}

int RTBeam::getReferencedPatientSetupNumber() const {
  return access::integer([this](Sint32& v) { return item_->getReferencedPatientSetupNumber(v, 0); });
}

int RTBeam::getReferencedToleranceTableNumber() const {
  return access::integer([this](Sint32& v) { return item_->getReferencedToleranceTableNumber(v, 0); });
}

// Divisor that turns cumulative weights into shares of the beam meterset, as in
// RTPlanGeneric::getControlPointMeterset.
double RTBeam::getFinalCumulativeMetersetWeight() const {
  return access::decimal([this](Float64& v) { return item_->getFinalCumulativeMetersetWeight(v, 0); });
}

void RTBeam::forEachApplicator(std::function<void(const RTApplicator&)> visitor) const {
  access::forEach<RTApplicator>(item_->getApplicatorSequence(), std::move(visitor));
}

// Positions count from 0. Past the end DCMTK yields its empty item, so the result is an applicator
// whose reads fail, not an exception.
RTApplicator RTBeam::getApplicator(std::size_t position) const {
  return RTApplicator(item_->getApplicatorSequence().getItem(position));
}

void RTBeam::forEachControlPoint(std::function<void(const ControlPoint&)> visitor) const {
  access::forEach<ControlPoint>(item_->getControlPointSequence(), std::move(visitor));
}

// A position past the end gives a control point on DCMTK's empty item.
ControlPoint RTBeam::getControlPoint(std::size_t position) const {
  return ControlPoint(item_->getControlPointSequence().getItem(position));
}

}  // namespace dicom
