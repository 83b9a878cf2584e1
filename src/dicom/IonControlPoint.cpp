/*
 * Reads the gantry angle of one ion control point; a default-constructed object points at a shared
 * empty item instead of null.
 */
#include "dicom/IonControlPoint.h"

#include "dicom/ItemAccess.h"

namespace dicom {

namespace {
const IonControlPoint::Item& empty_ion_control_point() {
  static const IonControlPoint::Item item(OFTrue);
  return item;
}
}  // namespace

IonControlPoint::IonControlPoint() : item_(&empty_ion_control_point()) {}

double IonControlPoint::getGantryAngle() const {
  return access::decimal([this](Float64& v) { return item_->getGantryAngle(v, 0); });
}

}  // namespace dicom
