/*
 * Writes a DICOM plan or image file in one pass: fill an information object, write it into a
 * dataset, save that, and cut the result short if asked. Every library call's condition goes
 * through one `Steps` object, so the calls can stand in a plain list and the first failure decides
 * the result. `fill_common` sets what both plan kinds share, and the `fill` overload for the plan
 * type adds the beams. The image kind skips the information objects and fills the dataset
 * directly. With QVA_PLAN_WRITER_MAIN defined, a command line front end is built around `write`.
 */
#include "support/PlanFiles.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmrt/drtionpl.h"
#include "dcmtk/dcmrt/drtplan.h"
#include "dcmtk/oflog/oflog.h"

namespace test::plan_files {

namespace {

// The first failure of a chain of library calls is kept.
class Steps {
 public:
  // The string is borrowed and may be null; then only the success flag is kept. It is left
  // untouched when nothing fails.
  explicit Steps(std::string* error) : error_(error) {}
  void operator()(const OFCondition& condition, const char* what) {
    // Later calls still run after a failure, but their conditions are ignored. If both the Patient
    // ID and the final save failed, the message would name the Patient ID, which is nearer to the
    // cause.
    if (ok_ && condition.bad()) {
      ok_ = false;
      if (error_) *error_ = std::string(what) + ": " + condition.text();
    }
  }
  bool ok() const { return ok_; }

 private:
  std::string* error_;
  bool ok_ = true;
};

std::string decimal(double value) {
  char text[32];
  // %g drops trailing zeros, so 1.68 becomes "1.68" where `std::to_string` would give "1.680000".
  // It keeps six significant digits, enough for the constants passed here.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// What both information objects name alike: the patient, study, series,
// general plan, approval and fraction scheme modules.
template <class IOD>
void fill_common(IOD& plan, const PlanFile& file, const char* instance, const char* label, Steps& step) {
  // As a template, this needs only that both plan classes offer setters of the same names. The
  // instance UID and the label are passed in because they differ between the plans.
  step(plan.setSOPInstanceUID(instance), "SOP Instance UID");
  step(plan.setStudyInstanceUID("1.2.826.0.1.3680043.9.7195.1"), "Study Instance UID");
  step(plan.setSeriesInstanceUID("1.2.826.0.1.3680043.9.7195.2"), "Series Instance UID");
  step(plan.setFrameOfReferenceUID("1.2.826.0.1.3680043.9.7195.3"), "Frame of Reference UID");
  step(plan.setModality("RTPLAN"), "Modality");
  step(plan.setPatientName(kPatientName), "Patient's Name");
  step(plan.setPatientID(kPatientID), "Patient ID");
  step(plan.setPatientBirthDate(kPatientBirthDate), "Patient's Birth Date");
  step(plan.setPatientSex(kPatientSex), "Patient's Sex");
  step(plan.setEthnicGroup(kEthnicGroup), "Ethnic Group");
  step(plan.setPatientAge(kPatientAge), "Patient's Age");
  step(plan.setPatientState(kPatientState), "Patient State");
  step(plan.setOccupation(kOccupation), "Occupation");
  step(plan.setPatientSize(decimal(kPatientSize).c_str()), "Patient's Size");
  step(plan.setPatientBodyMassIndex(decimal(kPatientBodyMassIndex).c_str()), "Patient's Body Mass Index");
  if (!file.without_patient_weight) step(plan.setPatientWeight(decimal(kPatientWeight).c_str()), "Patient's Weight");
  step(plan.setMedicalAlerts(kMedicalAlerts), "Medical Alerts");
  step(plan.setRTPlanLabel(label), "RT Plan Label");
  step(plan.setRTPlanGeometry("PATIENT"), "RT Plan Geometry");
  step(plan.setApprovalStatus(kApprovalStatus), "Approval Status");
  step(plan.setReviewDate(kReviewDate), "Review Date");
  step(plan.setReviewTime(kReviewTime), "Review Time");
  step(plan.setReviewerName(kReviewerName), "Reviewer Name");

  struct Reference {
    const char* beam;
    const char* meterset;
  };
  // Rows are fraction groups, in file order. The second group has one reference, and the null
  // entry fills its row and is skipped below.
  const Reference groups[2][2] = {{{"2", "200"}, {"1", "150"}}, {{"1", "50"}, {nullptr, nullptr}}};
  for (int g = 0; g < 2; ++g) {
    DRTFractionGroupSequence::Item* group = nullptr;
    step(plan.getFractionGroupSequence().addItem(group), "Fraction Group Sequence");
    // Without an item there is nothing to fill, so the function gives up here. The same check
    // follows the other `addItem` calls; the items stay owned by their sequences.
    if (!group) return;
    // Numbers start at 1 while `g` starts at 0: `g` = 0 gives group "1" with 30 fractions, `g` = 1
    // gives group "2" with 5.
    step(group->setFractionGroupNumber(std::to_string(g + 1).c_str()), "Fraction Group Number");
    step(group->setNumberOfFractionsPlanned(g == 0 ? "30" : "5"), "Number of Fractions Planned");
    step(group->setNumberOfBrachyApplicationSetups("0"), "Number of Brachy Application Setups");
    int beams = 0;
    for (const Reference& reference : groups[g]) {
      if (!reference.beam) continue;
      DRTReferencedBeamSequenceInRTFractionSchemeModule::Item* entry = nullptr;
      step(group->getReferencedBeamSequence().addItem(entry), "Referenced Beam Sequence");
      if (!entry) return;
      step(entry->setReferencedBeamNumber(reference.beam), "Referenced Beam Number");
      step(entry->setBeamMeterset(reference.meterset), "Beam Meterset");
      ++beams;
    }
    // Set after the loop so that it counts the items really added: "2" for the first group, "1"
    // for the second, whose null entry is not counted.
    step(group->setNumberOfBeams(std::to_string(beams).c_str()), "Number of Beams");
  }
}

// One beam's table row. The length of `angles` also decides how many control points are written,
// so adding an angle needs no other change.
struct Beam {
  const char* number;
  const char* name;
  std::vector<const char*> angles;
};

void fill(DRTPlanIOD& plan, Steps& step) {
  const Beam beams[] = {{"1", "AP", {"0", "90", "180"}}, {"2", "LAT", {"270", "280"}}};
  for (const Beam& b : beams) {
    DRTBeamSequence::Item* beam = nullptr;
    step(plan.getBeamSequence().addItem(beam), "Beam Sequence");
    if (!beam) return;
    step(beam->setBeamNumber(b.number), "Beam Number");
    step(beam->setBeamName(b.name), "Beam Name");
    step(beam->setBeamType("STATIC"), "Beam Type");
    step(beam->setRadiationType("PHOTON"), "Radiation Type");
    step(beam->setPrimaryDosimeterUnit("MU"), "Primary Dosimeter Unit");
    // DICOM requires at least one beam limiting device in an RT beam, so a single X jaw pair is
    // described. The ion beams below have no such item.
    DRTBeamLimitingDeviceSequenceInRTBeamsModule::Item* jaws = nullptr;
    step(beam->getBeamLimitingDeviceSequence().addItem(jaws), "Beam Limiting Device Sequence");
    if (!jaws) return;
    step(jaws->setRTBeamLimitingDeviceType("X"), "RT Beam Limiting Device Type");
    step(jaws->setNumberOfLeafJawPairs("1"), "Number of Leaf/Jaw Pairs");
    step(beam->setTreatmentDeliveryType("TREATMENT"), "Treatment Delivery Type");
    step(beam->setNumberOfWedges("0"), "Number of Wedges");
    step(beam->setNumberOfCompensators("0"), "Number of Compensators");
    step(beam->setNumberOfBoli("0"), "Number of Boli");
    step(beam->setNumberOfBlocks("0"), "Number of Blocks");
    step(beam->setNumberOfControlPoints(std::to_string(b.angles.size()).c_str()), "Number of Control Points");
    step(beam->setFinalCumulativeMetersetWeight("1"), "Final Cumulative Meterset Weight");
    for (std::size_t i = 0; i < b.angles.size(); ++i) {
      DRTControlPointSequence::Item* point = nullptr;
      step(beam->getControlPointSequence().addItem(point), "Control Point Sequence");
      if (!point) return;
      step(point->setControlPointIndex(std::to_string(i).c_str()), "Control Point Index");
      // The weight stays 0 until the last point, which gets 1 to match the final weight above.
      // Three angles give 0, 0, 1 and two give 0, 1.
      step(point->setCumulativeMetersetWeight(i + 1 == b.angles.size() ? "1" : "0"), "Cumulative Meterset Weight");
      step(point->setGantryAngle(b.angles[i]), "Gantry Angle");
    }
  }
}

void fill(DRTIonPlanIOD& plan, Steps& step) {
  // Beam numbers and names match the RT Plan, but no angle does: the first point of beam 1 is 10
  // here and 0 there. A reader that confused the two plan kinds would show a wrong angle.
  const Beam beams[] = {{"1", "AP", {"10", "100", "190"}}, {"2", "LAT", {"275", "285"}}};
  for (const Beam& b : beams) {
    DRTIonBeamSequence::Item* beam = nullptr;
    step(plan.getIonBeamSequence().addItem(beam), "Ion Beam Sequence");
    if (!beam) return;
    step(beam->setBeamNumber(b.number), "Beam Number");
    step(beam->setBeamName(b.name), "Beam Name");
    step(beam->setBeamType("STATIC"), "Beam Type");
    step(beam->setRadiationType("PROTON"), "Radiation Type");
    step(beam->setPrimaryDosimeterUnit("MU"), "Primary Dosimeter Unit");
    step(beam->setTreatmentDeliveryType("TREATMENT"), "Treatment Delivery Type");
    step(beam->setScanMode("MODULATED"), "Scan Mode");
    step(beam->setTreatmentMachineName("ROOM1"), "Treatment Machine Name");
    // This attribute holds two values, and the second argument is the position, so both 0 and 1
    // must be set.
    step(beam->setVirtualSourceAxisDistances(2000.0f, 0), "Virtual Source-Axis Distances");
    step(beam->setVirtualSourceAxisDistances(2000.0f, 1), "Virtual Source-Axis Distances");
    step(beam->setNumberOfWedges("0"), "Number of Wedges");
    step(beam->setNumberOfCompensators("0"), "Number of Compensators");
    step(beam->setNumberOfBoli("0"), "Number of Boli");
    step(beam->setNumberOfBlocks("0"), "Number of Blocks");
    step(beam->setNumberOfRangeShifters("0"), "Number of Range Shifters");
    step(beam->setNumberOfLateralSpreadingDevices("0"), "Number of Lateral Spreading Devices");
    step(beam->setNumberOfRangeModulators("0"), "Number of Range Modulators");
    step(beam->setPatientSupportType("TABLE"), "Patient Support Type");
    step(beam->setNumberOfControlPoints(std::to_string(b.angles.size()).c_str()), "Number of Control Points");
    step(beam->setFinalCumulativeMetersetWeight("1"), "Final Cumulative Meterset Weight");
    for (std::size_t i = 0; i < b.angles.size(); ++i) {
      DRTIonControlPointSequence::Item* point = nullptr;
      step(beam->getIonControlPointSequence().addItem(point), "Ion Control Point Sequence");
      if (!point) return;
      step(point->setControlPointIndex(std::to_string(i).c_str()), "Control Point Index");
      step(point->setCumulativeMetersetWeight(i + 1 == b.angles.size() ? "1" : "0"), "Cumulative Meterset Weight");
      step(point->setGantryAngle(b.angles[i]), "Gantry Angle");
    }
  }
}

// A CT image: a DICOM dataset that is neither plan kind.
void fill_image(DcmDataset& data, Steps& step) {
  // Written straight into the dataset, so no information object checks it. It has no study or
  // series UID and no pixel data.
  step(data.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage), "SOP Class UID");
  step(data.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.9.7195.6"), "SOP Instance UID");
  step(data.putAndInsertString(DCM_Modality, "CT"), "Modality");
  step(data.putAndInsertString(DCM_PatientName, kPatientName), "Patient's Name");
  step(data.putAndInsertUint16(DCM_Rows, 1), "Rows");
  step(data.putAndInsertUint16(DCM_Columns, 1), "Columns");
}

// Cuts the saved file in the middle of the beam sequence's value.
bool cut_in_beam_sequence(const std::string& host_path, Kind kind, std::string* error) {
  // The whole file is read first, and the inner block closes the input before the same path is
  // opened again for writing.
  std::string bytes;
  {
    std::ifstream in(host_path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Saved with explicit lengths in explicit little endian: group, element, "SQ", two reserved bytes, a
  // 32-bit length.
  const std::string tag = kind == Kind::rt_ion_plan ? std::string("\x0a\x30\xa2\x03SQ", 6)
                                                    : std::string("\x0a\x30\xb0\x00SQ", 6);
  // Finds the first match. The search string is built with an explicit length of 6 because one of
  // the two variants contains a zero byte, at which a plain C string would end.
  const std::size_t at = bytes.find(tag);
  // Going through `unsigned char` prevents sign extension: where `char` is signed, a byte 0x90
  // would otherwise widen to 0xFFFFFF90 and spoil the combined length.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  // The length is read lowest byte first from offsets 8 to 11, so 2C 01 00 00 gives 300. A header
  // running past the end of the file gives 0. If the search found nothing, `at + 12` wraps round
  // to 11, so the bytes read still lie inside the file, and the next check rejects the result.
  const std::uint32_t length =
      at + 12 > bytes.size() ? 0 : byte(at + 8) | byte(at + 9) << 8 | byte(at + 10) << 16 | byte(at + 11) << 24;
  // Also refuses a length that reaches beyond the file, and one below 2, whose half would be 0 and
  // leave no part of the value.
  if (at == std::string::npos || at + 12 + std::size_t{length} > bytes.size() || length < 2) {
    if (error) *error = "no beam sequence to cut";
    return false;
  }
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  // Keeps the 12 header bytes and half of the value. With `at` = 1000 and a length of 300, 1000 +
  // 12 + 150 = 1162 bytes remain, while the header still announces 300.
  out.write(bytes.data(), static_cast<std::streamsize>(at + 12 + length / 2));
  return static_cast<bool>(out);
}

}  // namespace

bool write(const PlanFile& file, const std::string& host_path, std::string* error) {
  // Turns off the library's logging for the whole process, not just for this call; failures are
  // reported through `error` instead.
  OFLog::configure(OFLogger::OFF_LOG_LEVEL);
  Steps step(error);
  DcmFileFormat format;
  DcmDataset& data = *format.getDataset();
  if (file.kind == Kind::rt_plan) {
    // The plan object can end with this block because `write` has put its content into `data`,
    // which belongs to `format` and lives until the save.
    DRTPlanIOD plan;
    fill_common(plan, file, "1.2.826.0.1.3680043.9.7195.4", "PLAN-A", step);
    fill(plan, step);
    step(plan.write(data), "writing the RT Plan");
  } else if (file.kind == Kind::rt_ion_plan) {
    DRTIonPlanIOD plan;
    fill_common(plan, file, "1.2.826.0.1.3680043.9.7195.5", "ION-A", step);
    fill(plan, step);
    step(plan.write(data), "writing the RT Ion Plan");
  } else {
    fill_image(data, step);
  }
  // Explicit lengths: a cut can find the end of a sequence.
  step(format.saveFile(host_path.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength), "saving");
  // The cut works on the saved file, so it runs only if every step up to the save succeeded. It
  // then decides the result itself and sets its own message when no beam sequence is found, as for
  // an image.
  if (step.ok() && file.cut_in_beam_sequence) return cut_in_beam_sequence(host_path, file.kind, error);
  return step.ok();
}

}  // namespace test::plan_files

#ifdef QVA_PLAN_WRITER_MAIN
// dicom_plan_writer rt_plan|rt_ion_plan|image <host path>
int main(int argc, char** argv) {
  using namespace test::plan_files;
  // A wrong argument count leaves `kind` empty, which matches no branch and ends in the usage
  // message with exit code 2. `argv[2]` is therefore used only when it exists.
  const std::string kind = argc == 3 ? argv[1] : "";
  PlanFile file;
  if (kind == "rt_plan") {
    file.kind = Kind::rt_plan;
  } else if (kind == "rt_ion_plan") {
    file.kind = Kind::rt_ion_plan;
  } else if (kind == "image") {
    file.kind = Kind::image;
  } else {
    std::fprintf(stderr, "usage: %s rt_plan|rt_ion_plan|image <path>\n", argv[0]);
    return 2;
  }
  std::string error;
  // Exit code 1 means the file could not be written, which lets a calling test tell it from the 2
  // for wrong usage.
  if (!write(file, argv[2], &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
    return 1;
  }
  return 0;
}
#endif
