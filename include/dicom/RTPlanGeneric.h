#pragma once
// A radiotherapy plan read from a DICOM dataset: an RT Plan (photon and
// electron beams) or an RT Ion Plan (proton and ion beams). It holds one
// information object of each kind; a read refills the one that accepts the
// dataset, and the plan kind says which one the plan-level getters,
// the fraction groups and forEachBeam answer from.
//
// The kind belongs to this object: it starts as RT Ion Plan and changes only
// by this object's successful read or its setIonPlan, so two plans of
// different kinds side by side (the console's and a treatment room's) each
// answer from their own.
//
// Every getter follows the attribute rule of dicom/ItemAccess.h (value
// position 0, logged failure, neutral value, no throw, no cache); texts are
// returned as stored (dates as YYYYMMDD, names in their DICOM form), numbers
// in the units DICOM defines. Navigation hands out views of items inside this
// object: they stay valid while it lives and until its next read. Positions
// count from 0; a position outside its sequence gives an empty view.
//
// Threads: none of its own and no lock; one thread at a time.

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmrt/drtionpl.h"
#include "dcmtk/dcmrt/drtplan.h"
#include "dcmtk/dcmrt/drttypes.h"
#include "dicom/RTBeam.h"
#include "dicom/RTBeamIon.h"
#include "dicom/RTFractionGroup.h"

class DcmItem;

namespace dicom {

class RTPlanGeneric : public DRTTypes {
 public:
  using OnRead = std::function<void()>;
  // What forEachBeam hands its visitor: an RT beam of an RT Plan, an ion
  // beam of an RT Ion Plan.
  using Beam = std::variant<RTBeam, RTBeamIon>;

  RTPlanGeneric() = default;
  // Reads at once, as read does.
  RTPlanGeneric(DcmItem& dataset, OnRead onRead);

  // Reads the dataset as an RT Plan, else (after logging "Error: Cannot read
  // RT plan dataset ") as an RT Ion Plan; on success sets the plan kind and
  // calls onRead once. When neither read accepts it, logs "Error: Cannot read
  // RTIon plan dataset " too and leaves the kind and onRead alone.
  void read(DcmItem& dataset, OnRead onRead);
  bool isRTPlan() const { return rtPlan_; }
  // True makes it an RT Ion Plan.
  void setIonPlan(bool ion) { rtPlan_ = !ion; }

  // --- plan-level attributes, from the kind's information object --------------
  std::string getPatientName() const;
  std::string getPatientID() const;
  std::string getPatientBirthDate() const;
  std::string getPatientSex() const;
  std::string getPatientAge() const;
  // m.
  double getPatientSize() const;
  // kg.
  double getPatientWeight() const;
  // kg/m².
  double getPatientBodyMassIndex() const;
  std::string getMedicalAlerts() const;
  std::string getAllergies() const;
  std::string getEthnicGroup() const;
  std::string getPatientOccupation() const;
  std::string getAdditionalPatientHistory() const;
  std::string getPatientComments() const;
  std::string getAdmissionID() const;
  std::string getPatientState() const;
  std::string getAdmittingDiagnosesDescription() const;
  std::string getPhysiciansOfRecord() const;
  std::string getConsultingPhysicianName() const;
  std::string getModality() const;
  std::string getPositionReferenceIndicator() const;
  std::string getRTPlanLabel() const;
  std::string getRTPlanName() const;
  std::string getRTPlanDescription() const;
  std::string getRTPlanDate() const;
  std::string getRTPlanTime() const;
  std::string getTreatmentProtocol() const;
  std::string getPlanIntent() const;
  std::string getRTPlanGeometry() const;
  std::string getPrescriptionDescription() const;
  std::string getApprovalStatus() const;
  std::string getReviewDate() const;
  std::string getReviewTime() const;
  std::string getReviewerName() const;

  // --- navigation -------------------------------------------------------------
  // The fraction groups of the kind's information object.
  void forEachFractionGroup(std::function<void(const RTFractionGroup&)> visitor) const;
  RTFractionGroup getFractionGroup(std::size_t position) const;
  // The RT beams of an RT Plan, or the ion beams of an RT Ion Plan.
  void forEachBeam(std::function<void(const Beam&)> visitor) const;
  // Always the RT Plan's Beam Sequence, whatever the kind.
  RTBeam getBeam(std::size_t position) const;
  // Always the RT Ion Plan's Ion Beam Sequence, whatever the kind.
  RTBeamIon getIonBeam(std::size_t position) const;

  // The Beam Meterset of a fraction group's referenced-beam entry.
  double getBeamMeterset(std::size_t fractionGroup, std::size_t referencedBeam) const;
  // The first beam (of the RT Plan's Beam Sequence, or the RT Ion Plan's Ion
  // Beam Sequence) whose Beam Number is the entry's Referenced Beam Number
  // (0 when unreadable); the empty view when none carries it. The fraction
  // group comes from the kind's information object.
  RTBeam getReferencedBeam(std::size_t fractionGroup, std::size_t referencedBeam) const;
  RTBeamIon getReferencedIonBeam(std::size_t fractionGroup, std::size_t referencedBeam) const;
  // The meterset delivered up to a control point of a referenced RT beam:
  // cumulative weight / final cumulative weight x beam meterset. A final
  // weight of 0 answers 0 with an error line naming the beam.
  double getControlPointMeterset(std::size_t fractionGroup, std::size_t referencedBeam,
                                 std::size_t controlPoint) const;

 private:
  const DRTFractionGroupSequence& fractionGroups() const;
  int referencedBeamNumber(std::size_t fractionGroup, std::size_t referencedBeam) const;
  // The first beam of the RT Plan's Beam Sequence that carries the number.
  RTBeam beamNumbered(int number) const;

  DRTPlanIOD plan_;
  DRTIonPlanIOD ionPlan_;
  bool rtPlan_ = false;
};

}  // namespace dicom
