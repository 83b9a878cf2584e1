#pragma once
// Small RT Plan and RT Ion Plan files written at test time through the
// library's information objects (filled, written into a dataset, saved), so
// that no plan file from elsewhere enters the tests. Also built as the helper
// program "dicom_plan_writer" (`dicom_plan_writer rt_plan|rt_ion_plan|image
// <host path>`) for tests that hand the browser a file to upload.
//
// Both plans carry the same patient and approval attributes (below) and two
// fraction groups. Their beams are numbered 1 and 2 at positions 0 and 1,
// and the first fraction group references beam 2 before beam 1, so a reader
// that took a Referenced Beam Number for a position would answer another
// beam:
//   fraction group 1: beam 2 (meterset 200), beam 1 (meterset 150)
//   fraction group 2: beam 1 (meterset 50)
//   beam 1 "AP":  control points with gantry angles 0, 90, 180 (RT Plan),
//                 ion control points 10, 100, 190 (RT Ion Plan);
//   beam 2 "LAT": control points 270, 280 (RT Plan), ion control points
//                 275, 285 (RT Ion Plan).
// The RT Plan's label is "PLAN-A", the RT Ion Plan's "ION-A".

#include <string>

namespace test::plan_files {

enum class Kind { rt_plan, rt_ion_plan, image };

struct PlanFile {
  Kind kind = Kind::rt_plan;
  // Without Patient's Weight.
  bool without_patient_weight = false;
  // Saved, then cut in the middle of its beam sequence.
  bool cut_in_beam_sequence = false;
};

// The patient and approval attributes both plans carry.
inline constexpr const char* kPatientName = "Doe^Jane";
inline constexpr const char* kPatientID = "P-1970";
inline constexpr const char* kPatientBirthDate = "19700101";
inline constexpr const char* kPatientSex = "F";
inline constexpr const char* kEthnicGroup = "Nordic";
inline constexpr const char* kPatientAge = "056Y";
inline constexpr const char* kPatientState = "Ambulatory";
inline constexpr const char* kOccupation = "Teacher";
inline constexpr double kPatientSize = 1.68;
inline constexpr double kPatientBodyMassIndex = 21.8;
inline constexpr double kPatientWeight = 61.5;
inline constexpr const char* kMedicalAlerts = "Penicillin";
inline constexpr const char* kApprovalStatus = "APPROVED";
inline constexpr const char* kReviewDate = "20261130";
inline constexpr const char* kReviewTime = "093000";
inline constexpr const char* kReviewerName = "Roe^Rita";

// Writes the file at a host path (its folder must exist). False, with the
// library's condition in `error`, when the library refuses a step.
bool write(const PlanFile& file, const std::string& host_path, std::string* error = nullptr);

}  // namespace test::plan_files
