/*
 * Serves an ion beam item the way RTBeam serves an ordinary one, with a smaller set of getters.
 * Ion control points come wrapped, while applicators are passed on as the sequence's own items.
 */
#include "dicom/RTBeamIon.h"

#include <utility>

#include "dicom/ItemAccess.h"

namespace dicom {

namespace {
const RTBeamIon::Item& empty_ion_beam() {
  static const RTBeamIon::Item item(OFTrue);
  return item;
}
}  // namespace

RTBeamIon::RTBeamIon() : item_(&empty_ion_beam()) {}

int RTBeamIon::getBeamNumber() const {
  return access::integer([this](Sint32& v) { return item_->getBeamNumber(v, 0); });
}

std::string RTBeamIon::getBeamName() const {
  return access::text([this](OFString& v) { return item_->getBeamName(v, 0); });
}

double RTBeamIon::getFinalCumulativeMetersetWeight() const {
  return access::decimal([this](Float64& v) { return item_->getFinalCumulativeMetersetWeight(v, 0); });
}

void RTBeamIon::forEachIonControlPoint(std::function<void(const IonControlPoint&)> visitor) const {
  access::forEach<IonControlPoint>(item_->getIonControlPointSequence(), std::move(visitor));
}

// Counts from 0; this is the place in the sequence, not the stored control point index.
IonControlPoint RTBeamIon::getIonControlPoint(std::size_t position) const {
  return IonControlPoint(item_->getIonControlPointSequence().getItem(position));
}

void RTBeamIon::forEachApplicator(std::function<void(const Applicator&)> visitor) const {
  const auto& sequence = item_->getApplicatorSequence();
  for (std::size_t i = 0; i < sequence.getNumberOfItems(); ++i) visitor(sequence.getItem(i));
}

// Refers into the item's own sequence, so it must not outlive the plan data. A position past the
// end refers to DCMTK's empty item.
const RTBeamIon::Applicator& RTBeamIon::getApplicator(std::size_t position) const {
  return item_->getApplicatorSequence().getItem(position);
}

}  // namespace dicom
