/*
 * Reads the aperture shape and opening of an applicator geometry item; default-constructed objects
 * point at one shared empty item, so item_ is not null there.
 */
#include "dicom/RTApplicatorGeometry.h"

#include "dicom/ItemAccess.h"

namespace dicom {

namespace {
const RTApplicatorGeometry::Item& empty_applicator_geometry() {
  static const RTApplicatorGeometry::Item item(OFTrue);
  return item;
}
}  // namespace

RTApplicatorGeometry::RTApplicatorGeometry() : item_(&empty_applicator_geometry()) {}

std::string RTApplicatorGeometry::getApplicatorApertureShape() const {
  return access::text([this](OFString& v) { return item_->getApplicatorApertureShape(v, 0); });
}

// Single precision widened to double.
double RTApplicatorGeometry::getApplicatorOpening() const {
  return access::single([this](Float32& v) { return item_->getApplicatorOpening(v, 0); });
}

}  // namespace dicom
