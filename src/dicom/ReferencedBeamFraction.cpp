/*
 * Reads the numbers of one referenced-beam item through the access helpers, with getters that hand
 * over a lambda asking the item for the value at position 0.
 */
#include "dicom/ReferencedBeamFraction.h"

#include "dicom/ItemAccess.h"

namespace dicom {

namespace {
const ReferencedBeamFraction::Item& empty_referenced_beam() {
  // Built on first use and shared by all default-constructed objects, so their getters have an
  // item to ask.
  static const ReferencedBeamFraction::Item item(OFTrue);
  return item;
}
}  // namespace

ReferencedBeamFraction::ReferencedBeamFraction() : item_(&empty_referenced_beam()) {}

int ReferencedBeamFraction::getReferencedBeamNumber() const {
  return access::integer([this](Sint32& v) { return item_->getReferencedBeamNumber(v, 0); });
}

double ReferencedBeamFraction::getBeamDose() const {
  return access::decimal([this](Float64& v) { return item_->getBeamDose(v, 0); });
}

double ReferencedBeamFraction::getBeamMeterset() const {
  return access::decimal([this](Float64& v) { return item_->getBeamMeterset(v, 0); });
}

double ReferencedBeamFraction::getBeamDeliveryDurationLimit() const {
  return access::decimal([this](Float64& v) { return item_->getBeamDeliveryDurationLimit(v, 0); });
}

}  // namespace dicom
