/*
 * Reads an applicator item of a beam and hands out its geometry items wrapped as
 * RTApplicatorGeometry.
 */
#include "dicom/RTApplicator.h"

#include <utility>

#include "dicom/ItemAccess.h"

namespace dicom {

namespace {
// Shared by default-constructed applicators and built on first use; DCMTK getters on it report an
// error.
const RTApplicator::Item& empty_applicator() {
  static const RTApplicator::Item item(OFTrue);
  return item;
}
}  // namespace

RTApplicator::RTApplicator() : item_(&empty_applicator()) {}

std::string RTApplicator::getAccessoryCode() const {
  return access::text([this](OFString& v) { return item_->getAccessoryCode(v, 0); });
}

std::string RTApplicator::getApplicatorID() const {
  return access::text([this](OFString& v) { return item_->getApplicatorID(v, 0); });
}

std::string RTApplicator::getApplicatorType() const {
  return access::text([this](OFString& v) { return item_->getApplicatorType(v, 0); });
}

// DCMTK delivers a Float32 here, so the double holds no more than single precision.
double RTApplicator::getSourceToApplicatorMountingPositionDistance() const {
  return access::single([this](Float32& v) { return item_->getSourceToApplicatorMountingPositionDistance(v, 0); });
}

void RTApplicator::forEachApplicatorGeometry(std::function<void(const RTApplicatorGeometry&)> visitor) const {
  access::forEach<RTApplicatorGeometry>(item_->getApplicatorGeometrySequence(), std::move(visitor));
}

}  // namespace dicom
