/*
 * Reads a fraction group and the beams it refers to. An entry of the referenced beam sequence
 * holds a beam number and a meterset, not the beam; RTPlanGeneric joins it to the beam with that
 * number.
 */
#include "dicom/RTFractionGroup.h"

#include <utility>

#include "dicom/ItemAccess.h"

namespace dicom {

namespace {
const RTFractionGroup::Item& empty_fraction_group() {
  static const RTFractionGroup::Item item(OFTrue);
  return item;
}
}  // namespace

RTFractionGroup::RTFractionGroup() : item_(&empty_fraction_group()) {}

std::string RTFractionGroup::getFractionGroupDescription() const {
  return access::text([this](OFString& v) { return item_->getFractionGroupDescription(v, 0); });
}

int RTFractionGroup::getNumberOfFractionsPlanned() const {
  return access::integer([this](Sint32& v) { return item_->getNumberOfFractionsPlanned(v, 0); });
}

// The count stated in the file, not the length of the referenced beam sequence; the two can differ
// in a faulty file.
int RTFractionGroup::getNumberOfBeams() const {
  return access::integer([this](Sint32& v) { return item_->getNumberOfBeams(v, 0); });
}

std::string RTFractionGroup::getBeamDoseMeaning() const {
  return access::text([this](OFString& v) { return item_->getBeamDoseMeaning(v, 0); });
}

void RTFractionGroup::forEachReferencedBeam(std::function<void(const ReferencedBeamFraction&)> visitor) const {
  access::forEach<ReferencedBeamFraction>(item_->getReferencedBeamSequence(), std::move(visitor));
}

// The position is the place in the sequence, counted from 0, not a beam number.
ReferencedBeamFraction RTFractionGroup::getReferencedBeam(std::size_t position) const {
  return ReferencedBeamFraction(item_->getReferencedBeamSequence().getItem(position));
}

}  // namespace dicom
