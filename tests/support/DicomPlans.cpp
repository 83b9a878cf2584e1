/*
 * Builds small DICOM objects in memory and saves them where a test asks. Each builder starts from
 * `with_common`, which sets the class, the identity and the patient, then adds attributes of its
 * own and grows nested sequences through `append`. The caller receives the owning pointer, so it
 * can alter the dataset before handing the object to `write`. Builders share no state: every call
 * makes a fresh object from the same fixed values.
 */
#include "support/DicomPlans.h"

#include <gtest/gtest.h>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "std/device.h"
#include "std/filesystem.h"

namespace test::dicom_plans {

namespace {

// A new item appended to the sequence `tag` of `parent`.
DcmItem* append(DcmItem& parent, const DcmTagKey& tag) {
  DcmItem* item = nullptr;
  // Item number -2 makes DCMTK add a new item at the end, creating the sequence if it is absent.
  // With 0, a second call would return the first item again, and two fraction groups would
  // collapse into one. The item belongs to `parent`, so callers must not delete it.
  EXPECT_TRUE(parent.findOrCreateSequenceItem(tag, item, -2).good());
  return item;
}

std::unique_ptr<DcmFileFormat> with_common(const char* sop_class, const char* instance) {
  auto file = std::make_unique<DcmFileFormat>();
  DcmDataset& data = *file->getDataset();
  data.putAndInsertString(DCM_SOPClassUID, sop_class);
  data.putAndInsertString(DCM_SOPInstanceUID, instance);
  // Study and series are the same for all builders; the instance UID passed in, ending in .3, .4
  // or .5, is what separates the objects. Two calls of one builder therefore give the same
  // instance.
  data.putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7777.1");
  data.putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.9.7777.2");
  data.putAndInsertString(DCM_PatientName, "Doe^Jane");
  data.putAndInsertString(DCM_PatientID, "P-001");
  data.putAndInsertString(DCM_PatientBirthDate, "19700102");
  data.putAndInsertString(DCM_PatientSex, "F");
  return file;
}

}  // namespace

// `second_beam_number` changes only the Beam Number of the second beam item, not the reference to
// it. With 7, the beams are numbered 1 and 7 while the first fraction group still references 1 and
// 2, so reference 2 matches no beam. With 1, both beam items carry the same number.
std::unique_ptr<DcmFileFormat> rt_plan(int second_beam_number) {
  auto file = with_common(UID_RTPlanStorage, "1.2.826.0.1.3680043.9.7777.3");
  DcmDataset& data = *file->getDataset();
  data.putAndInsertString(DCM_Modality, "RTPLAN");
  data.putAndInsertString(DCM_PatientAge, "056Y");
  data.putAndInsertString(DCM_PatientSize, "1.68");
  data.putAndInsertString(DCM_PatientWeight, "61.5");
  // The escaped backslash is one character in the value, DICOM's separator between values, so this
  // attribute holds two names. Treatment Protocols and Isocenter Position use it the same way.
  data.putAndInsertString(DCM_PhysiciansOfRecord, "Smith^Ann\\Jones^Bob");
  data.putAndInsertString(DCM_RTPlanLabel, "PLAN-A");
  data.putAndInsertString(DCM_RTPlanName, "Prostate");
  data.putAndInsertString(DCM_RTPlanDate, "20261201");
  data.putAndInsertString(DCM_RTPlanTime, "101500");
  data.putAndInsertString(DCM_TreatmentProtocols, "PROTO-1\\PROTO-2");
  data.putAndInsertString(DCM_PlanIntent, "CURATIVE");
  data.putAndInsertString(DCM_RTPlanGeometry, "PATIENT");
  data.putAndInsertString(DCM_ApprovalStatus, "APPROVED");

  DcmItem* group = append(data, DCM_FractionGroupSequence);
  group->putAndInsertString(DCM_FractionGroupNumber, "1");
  group->putAndInsertString(DCM_FractionGroupDescription, "Primary");
  group->putAndInsertString(DCM_NumberOfFractionsPlanned, "30");
  // The count is written by hand and has to agree with the referenced beam items appended below.
  group->putAndInsertString(DCM_NumberOfBeams, "2");
  DcmItem* first = append(*group, DCM_ReferencedBeamSequence);
  first->putAndInsertString(DCM_ReferencedBeamNumber, "1");
  first->putAndInsertString(DCM_BeamMeterset, "150");
  first->putAndInsertString(DCM_BeamDose, "1.2");
  DcmItem* second = append(*group, DCM_ReferencedBeamSequence);
  // Stays 2 whatever number the caller chose. This entry also has no Beam Dose, unlike the first,
  // so both the present and the absent case can be read.
  second->putAndInsertString(DCM_ReferencedBeamNumber, "2");
  second->putAndInsertString(DCM_BeamMeterset, "200");
  DcmItem* boost = append(data, DCM_FractionGroupSequence);
  boost->putAndInsertString(DCM_FractionGroupNumber, "2");
  boost->putAndInsertString(DCM_NumberOfFractionsPlanned, "5");
  boost->putAndInsertString(DCM_NumberOfBeams, "0");

  DcmItem* ap = append(data, DCM_BeamSequence);
  ap->putAndInsertString(DCM_BeamNumber, "1");
  ap->putAndInsertString(DCM_BeamName, "AP");
  ap->putAndInsertString(DCM_BeamType, "STATIC");
  ap->putAndInsertString(DCM_RadiationType, "PHOTON");
  ap->putAndInsertString(DCM_TreatmentMachineName, "ROOM1");
  ap->putAndInsertString(DCM_PrimaryDosimeterUnit, "MU");
  ap->putAndInsertString(DCM_SourceAxisDistance, "1000");
  ap->putAndInsertString(DCM_FinalCumulativeMetersetWeight, "1");
  // Both arrays are indexed by control point. The last weight equals the Final Cumulative Meterset
  // Weight of 1, so with beam 1's meterset of 150 the middle point stands at 150 * 0.5 / 1 = 75.
  const char* weights[] = {"0", "0.5", "1"};
  const char* angles[] = {"0", "90", "180"};
  for (int i = 0; i < 3; ++i) {
    DcmItem* point = append(*ap, DCM_ControlPointSequence);
    point->putAndInsertString(DCM_ControlPointIndex, std::to_string(i).c_str());
    point->putAndInsertString(DCM_CumulativeMetersetWeight, weights[i]);
    point->putAndInsertString(DCM_GantryAngle, angles[i]);
    // Only the first control point gets these two attributes; points 1 and 2 lack them.
    if (i == 0) {
      point->putAndInsertString(DCM_IsocenterPosition, "0\\10.5\\-3");
      // Stored as a 32-bit float, so reading it back as a double gives about 0.100000001, not 0.1.
      // Comparisons need the float value or a tolerance.
      point->putAndInsertFloat32(DCM_GantryPitchAngle, 0.1f);
    }
  }
  DcmItem* applicator = append(*ap, DCM_ApplicatorSequence);
  applicator->putAndInsertString(DCM_ApplicatorID, "A10");
  applicator->putAndInsertString(DCM_ApplicatorType, "ELECTRON_SQUARE");
  applicator->putAndInsertFloat32(DCM_SourceToApplicatorMountingPositionDistance, 950.5f);
  DcmItem* geometry = append(*applicator, DCM_ApplicatorGeometrySequence);
  geometry->putAndInsertString(DCM_ApplicatorApertureShape, "SYM_SQUARE");
  geometry->putAndInsertFloat32(DCM_ApplicatorOpening, 100.0f);

  DcmItem* lat = append(data, DCM_BeamSequence);
  lat->putAndInsertString(DCM_BeamNumber, std::to_string(second_beam_number).c_str());
  lat->putAndInsertString(DCM_BeamName, "LAT");
  lat->putAndInsertString(DCM_FinalCumulativeMetersetWeight, "1");
  // These points carry no Control Point Index, so a reader can tell them apart only by their
  // position in the sequence.
  for (const char* weight : {"0", "1"}) {
    DcmItem* point = append(*lat, DCM_ControlPointSequence);
    point->putAndInsertString(DCM_CumulativeMetersetWeight, weight);
    point->putAndInsertString(DCM_GantryAngle, "270");
  }
  return file;
}

std::unique_ptr<DcmFileFormat> rt_ion_plan() {
  auto file = with_common(UID_RTIonPlanStorage, "1.2.826.0.1.3680043.9.7777.4");
  DcmDataset& data = *file->getDataset();
  data.putAndInsertString(DCM_Modality, "RTPLAN");
  data.putAndInsertString(DCM_RTPlanLabel, "ION-A");
  data.putAndInsertString(DCM_PlanIntent, "RESEARCH");
  DcmItem* group = append(data, DCM_FractionGroupSequence);
  group->putAndInsertString(DCM_FractionGroupNumber, "1");
  group->putAndInsertString(DCM_NumberOfFractionsPlanned, "20");
  DcmItem* entry = append(*group, DCM_ReferencedBeamSequence);
  entry->putAndInsertString(DCM_ReferencedBeamNumber, "1");
  entry->putAndInsertString(DCM_BeamMeterset, "80");
  DcmItem* beam = append(data, DCM_IonBeamSequence);
  beam->putAndInsertString(DCM_BeamNumber, "1");
  beam->putAndInsertString(DCM_BeamName, "P1");
  // A final weight other than 1 shows whether a reader divides by it: a cumulative weight of 1
  // would mean 80 * 1 / 2 = 40 of this beam's meterset. The single control point below has neither
  // an index nor a weight.
  beam->putAndInsertString(DCM_FinalCumulativeMetersetWeight, "2");
  DcmItem* point = append(*beam, DCM_IonControlPointSequence);
  point->putAndInsertString(DCM_GantryAngle, "90");
  return file;
}

std::unique_ptr<DcmFileFormat> image() {
  auto file = with_common(UID_CTImageStorage, "1.2.826.0.1.3680043.9.7777.5");
  DcmDataset& data = *file->getDataset();
  data.putAndInsertString(DCM_Modality, "CT");
  // One row and one column are declared, but no pixel data is added, so the object serves for
  // reading attributes, not for rendering.
  data.putAndInsertUint16(DCM_Rows, 1);
  data.putAndInsertUint16(DCM_Columns, 1);
  return file;
}

std::string write(DcmFileFormat& file, const std::string& device_path) {
  const std::string host_path = device::path(device_path);
  // The parent folder has to exist first, because `saveFile` only opens the file and makes no
  // folders.
  filesystem::create_dir(filesystem::parent_path(host_path));
  // A failed save is recorded as a test failure but does not stop the test; the device path is
  // returned either way.
  EXPECT_TRUE(file.saveFile(host_path.c_str(), EXS_LittleEndianExplicit).good()) << device_path;
  return device_path;
}

}  // namespace test::dicom_plans
