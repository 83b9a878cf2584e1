/*
 * Reads a dataset as an ordinary RT plan or, failing that, as an ion plan, and serves both through
 * one set of getters. rtPlan_ records which member was read and steers the shared getters, the
 * fraction groups and forEachBeam. Beam lookups by position or number are split by kind and do not
 * consult rtPlan_, so the caller picks the right one. Fraction groups name beams by number, which
 * the referenced beam methods look up in the beam sequence. A read has to succeed before the
 * getters have plan data to serve.
 */
#include "dicom/RTPlanGeneric.h"

#include <utility>

#include "dicom/ItemAccess.h"
#include "std/logging.h"

namespace dicom {

RTPlanGeneric::RTPlanGeneric(DcmItem& dataset, OnRead onRead) { read(dataset, std::move(onRead)); }

// onRead is called at most once, before this returns, and after one of the reads succeeded. If
// both fail it is not called and rtPlan_ keeps its earlier value.
void RTPlanGeneric::read(DcmItem& dataset, OnRead onRead) {
  const OFCondition as_plan = plan_.read(dataset);
  if (as_plan.good()) {
    // Set before the callback, since getters called from it depend on the flag.
    rtPlan_ = true;
    onRead();
    return;
  }
  // An ion plan that loads below leaves this line in the log as well.
  LOG("Error: Cannot read RT plan dataset \"", as_plan.text(), "\"");
  const OFCondition as_ion_plan = ionPlan_.read(dataset);
  if (as_ion_plan.good()) {
    rtPlan_ = false;
    onRead();
    return;
  }
  LOG("Error: Cannot read RTIon plan dataset \"", as_ion_plan.text(), "\"");
}

// Both information objects name their accessors alike: `get` is called with
// the one the plan kind selects.
#define DICOM_PLAN_TEXT(accessor)                                                                       \
  access::text([this](OFString& v) { return rtPlan_ ? plan_.accessor(v, 0) : ionPlan_.accessor(v, 0); })
// Index 0 asks for the first value, so of an attribute with several values the others are not
// returned. The text macro does the same.
#define DICOM_PLAN_DECIMAL(accessor)                                                                    \
  access::decimal([this](Float64& v) { return rtPlan_ ? plan_.accessor(v, 0) : ionPlan_.accessor(v, 0); })

std::string RTPlanGeneric::getPatientName() const { return DICOM_PLAN_TEXT(getPatientName); }
std::string RTPlanGeneric::getPatientID() const { return DICOM_PLAN_TEXT(getPatientID); }
std::string RTPlanGeneric::getPatientBirthDate() const { return DICOM_PLAN_TEXT(getPatientBirthDate); }
std::string RTPlanGeneric::getPatientSex() const { return DICOM_PLAN_TEXT(getPatientSex); }
// Text with its unit, such as 045Y for 45 years; nothing is parsed.
std::string RTPlanGeneric::getPatientAge() const { return DICOM_PLAN_TEXT(getPatientAge); }
double RTPlanGeneric::getPatientSize() const { return DICOM_PLAN_DECIMAL(getPatientSize); }
double RTPlanGeneric::getPatientWeight() const { return DICOM_PLAN_DECIMAL(getPatientWeight); }
double RTPlanGeneric::getPatientBodyMassIndex() const { return DICOM_PLAN_DECIMAL(getPatientBodyMassIndex); }
std::string RTPlanGeneric::getMedicalAlerts() const { return DICOM_PLAN_TEXT(getMedicalAlerts); }
std::string RTPlanGeneric::getAllergies() const { return DICOM_PLAN_TEXT(getAllergies); }
std::string RTPlanGeneric::getEthnicGroup() const { return DICOM_PLAN_TEXT(getEthnicGroup); }
std::string RTPlanGeneric::getPatientOccupation() const { return DICOM_PLAN_TEXT(getOccupation); }
std::string RTPlanGeneric::getAdditionalPatientHistory() const { return DICOM_PLAN_TEXT(getAdditionalPatientHistory); }
std::string RTPlanGeneric::getPatientComments() const { return DICOM_PLAN_TEXT(getPatientComments); }
std::string RTPlanGeneric::getAdmissionID() const { return DICOM_PLAN_TEXT(getAdmissionID); }
std::string RTPlanGeneric::getPatientState() const { return DICOM_PLAN_TEXT(getPatientState); }
std::string RTPlanGeneric::getAdmittingDiagnosesDescription() const {
  return DICOM_PLAN_TEXT(getAdmittingDiagnosesDescription);
}
std::string RTPlanGeneric::getPhysiciansOfRecord() const { return DICOM_PLAN_TEXT(getPhysiciansOfRecord); }
std::string RTPlanGeneric::getConsultingPhysicianName() const { return DICOM_PLAN_TEXT(getConsultingPhysicianName); }
std::string RTPlanGeneric::getModality() const { return DICOM_PLAN_TEXT(getModality); }
std::string RTPlanGeneric::getPositionReferenceIndicator() const {
  return DICOM_PLAN_TEXT(getPositionReferenceIndicator);
}
std::string RTPlanGeneric::getRTPlanLabel() const { return DICOM_PLAN_TEXT(getRTPlanLabel); }
std::string RTPlanGeneric::getRTPlanName() const { return DICOM_PLAN_TEXT(getRTPlanName); }
std::string RTPlanGeneric::getRTPlanDescription() const { return DICOM_PLAN_TEXT(getRTPlanDescription); }
std::string RTPlanGeneric::getRTPlanDate() const { return DICOM_PLAN_TEXT(getRTPlanDate); }
std::string RTPlanGeneric::getRTPlanTime() const { return DICOM_PLAN_TEXT(getRTPlanTime); }
// DICOM allows several protocols here; the first is returned.
std::string RTPlanGeneric::getTreatmentProtocol() const { return DICOM_PLAN_TEXT(getTreatmentProtocols); }
std::string RTPlanGeneric::getPlanIntent() const { return DICOM_PLAN_TEXT(getPlanIntent); }
std::string RTPlanGeneric::getRTPlanGeometry() const { return DICOM_PLAN_TEXT(getRTPlanGeometry); }
std::string RTPlanGeneric::getPrescriptionDescription() const { return DICOM_PLAN_TEXT(getPrescriptionDescription); }
std::string RTPlanGeneric::getApprovalStatus() const { return DICOM_PLAN_TEXT(getApprovalStatus); }
std::string RTPlanGeneric::getReviewDate() const { return DICOM_PLAN_TEXT(getReviewDate); }
std::string RTPlanGeneric::getReviewTime() const { return DICOM_PLAN_TEXT(getReviewTime); }
std::string RTPlanGeneric::getReviewerName() const { return DICOM_PLAN_TEXT(getReviewerName); }

#undef DICOM_PLAN_TEXT
#undef DICOM_PLAN_DECIMAL

// Both plan kinds use the same DCMTK sequence type, so one RTFractionGroup wrapper serves them.
// The reference points into the plan member, whose content the next read replaces.
const DRTFractionGroupSequence& RTPlanGeneric::fractionGroups() const {
  return rtPlan_ ? plan_.getFractionGroupSequence() : ionPlan_.getFractionGroupSequence();
}

void RTPlanGeneric::forEachFractionGroup(std::function<void(const RTFractionGroup&)> visitor) const {
  access::forEach<RTFractionGroup>(fractionGroups(), std::move(visitor));
}

RTFractionGroup RTPlanGeneric::getFractionGroup(std::size_t position) const {
  return RTFractionGroup(fractionGroups().getItem(position));
}

// The visitor has to handle both kinds, since Beam is built from an RTBeam or an RTBeamIon. Beams
// come in sequence order, not by number.
void RTPlanGeneric::forEachBeam(std::function<void(const Beam&)> visitor) const {
  if (rtPlan_) {
    const DRTBeamSequence& beams = plan_.getBeamSequence();
    for (std::size_t i = 0; i < beams.getNumberOfItems(); ++i) visitor(Beam(RTBeam(beams.getItem(i))));
  } else {
    const DRTIonBeamSequence& beams = ionPlan_.getIonBeamSequence();
    for (std::size_t i = 0; i < beams.getNumberOfItems(); ++i) visitor(Beam(RTBeamIon(beams.getItem(i))));
  }
}

// For ordinary plans; after reading an ion plan use getIonBeam. The position counts from 0 and is
// not the beam number.
RTBeam RTPlanGeneric::getBeam(std::size_t position) const { return RTBeam(plan_.getBeamSequence().getItem(position)); }

RTBeamIon RTPlanGeneric::getIonBeam(std::size_t position) const {
  return RTBeamIon(ionPlan_.getIonBeamSequence().getItem(position));
}

// referencedBeam is the place in the fraction group's sequence, which need not match the beam's
// place in the beam sequence.
double RTPlanGeneric::getBeamMeterset(std::size_t fractionGroup, std::size_t referencedBeam) const {
  return getFractionGroup(fractionGroup).getReferencedBeam(referencedBeam).getBeamMeterset();
}

int RTPlanGeneric::referencedBeamNumber(std::size_t fractionGroup, std::size_t referencedBeam) const {
  return getFractionGroup(fractionGroup).getReferencedBeam(referencedBeam).getReferencedBeamNumber();
}

// Linear search by beam number; with duplicates the first match wins. For beams numbered 1 and 3,
// number 3 finds the item at position 1.
RTBeam RTPlanGeneric::beamNumbered(int number) const {
  const DRTBeamSequence& beams = plan_.getBeamSequence();
  for (std::size_t i = 0; i < beams.getNumberOfItems(); ++i) {
    Sint32 beam_number = 0;
    // Without the good() test a beam whose number cannot be read would match a search for 0, the
    // start value.
    if (beams.getItem(i).getBeamNumber(beam_number, 0).good() && beam_number == number)
      return RTBeam(beams.getItem(i));
  }
  // No match gives a beam on the shared empty item, so callers meet failing reads and not null.
  return RTBeam();
}

RTBeam RTPlanGeneric::getReferencedBeam(std::size_t fractionGroup, std::size_t referencedBeam) const {
  return beamNumbered(referencedBeamNumber(fractionGroup, referencedBeam));
}

// Same matching as beamNumbered, on the ion beam sequence.
RTBeamIon RTPlanGeneric::getReferencedIonBeam(std::size_t fractionGroup, std::size_t referencedBeam) const {
  const int number = referencedBeamNumber(fractionGroup, referencedBeam);
  const DRTIonBeamSequence& beams = ionPlan_.getIonBeamSequence();
  for (std::size_t i = 0; i < beams.getNumberOfItems(); ++i) {
    Sint32 beam_number = 0;
    if (beams.getItem(i).getBeamNumber(beam_number, 0).good() && beam_number == number)
      return RTBeamIon(beams.getItem(i));
  }
  return RTBeamIon();
}

// Meterset planned from the start of the beam up to this control point, not the share of one
// segment. Works on ordinary plans, as beamNumbered searches plan_.
double RTPlanGeneric::getControlPointMeterset(std::size_t fractionGroup, std::size_t referencedBeam,
                                              std::size_t controlPoint) const {
  // One entry gives both meterset and beam number, so they belong together.
  const ReferencedBeamFraction entry = getFractionGroup(fractionGroup).getReferencedBeam(referencedBeam);
  const double beam_meterset = entry.getBeamMeterset();
  const int number = entry.getReferencedBeamNumber();
  const RTBeam beam = beamNumbered(number);
  const double final_weight = beam.getFinalCumulativeMetersetWeight();
  const double weight = beam.getControlPoint(controlPoint).getCumulativeMetersetWeight();
  if (final_weight == 0.0) {
    // Without a final weight the control points carry no share of the
    // meterset; a division would answer infinity or NaN.
    LOG("Error: Control point meterset of beam number ", number,
        " taken as 0: its Final Cumulative Meterset Weight is 0");
    return 0.0;
  }
  // Weights are relative to the final one: weight 30 of 100 with a beam meterset of 120 gives 36.
  return weight / final_weight * beam_meterset;
}

}  // namespace dicom
