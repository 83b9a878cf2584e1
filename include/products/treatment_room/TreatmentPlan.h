#pragma once
// The radiotherapy plan of a simulated treatment room: the user uploads a
// DICOM RT Plan or RT Ion Plan through plan_upload, and the plan reads it and
// hands it to its three modules (patient, RT general plan, approval). For
// the selected fraction group, referenced beam and control point it shows
// the beam's name, number and meterset and the control point's gantry angle.
//
// Reading. Every upload writes the upload's target into rt_file_path
// unconditionally, so an upload of an unchanged path reads the file again;
// every change of rt_file_path after the plan has started reads the named
// file (a path given by the configuration is applied before and reads
// nothing). The path is any client's text: only a file inside kPlanFolder is
// opened, links and ".." resolved, and any other path is refused with an
// error line. A file is loaded and read into a new file and plan object,
// which replace the plan's own only when both succeeded: a broken file
// leaves the previous plan, its reference fields and its modules as they
// were, and later selection changes still answer from that plan.
//
// Every value the plan and its modules write from a read or a selection is
// written unconditionally (stamped and announced even when unchanged).
//
// Threads: no lock. An upload reads on the thread that presses plan_upload,
// a selection change recomputes on the thread that writes it.

#include <memory>
#include <vector>

#include "core/AnalogIO.h"
#include "core/IO.h"
#include "core/Node.h"
#include "core/StringIO.h"
#include "core/UploadIO.h"
#include "products/treatment_room/ApprovalModule.h"
#include "products/treatment_room/PatientModule.h"
#include "products/treatment_room/RTGeneralPlanModule.h"

namespace dicom {
class File;
class RTPlanGeneric;
}  // namespace dicom

class TreatmentPlan : public Node {
 public:
  explicit TreatmentPlan(const VTree& tree);
  ~TreatmentPlan() override;

  // Reads the file that rt_file_path names; on success recomputes the
  // reference fields and refreshes the modules, in list order.
  void loadRTPlan();
  // The meterset, name and number of the beam that the selected referenced
  // beam designates (by its Beam Number) and the gantry angle of the selected
  // control point, written in that order from the last plan read.
  void updateReferenceBeam();

  // The upload form, then the open "Control Point Data" section with the
  // selections and the reference fields.
  HTML& renderContentHTML(HTML& element) const override;

  // The only folder from which a plan file is read.
  static constexpr const char* kPlanFolder = "/root/dicom";

  // Held by pointer: a read fills new objects that replace these only once
  // it has succeeded.
  std::unique_ptr<dicom::File> file;
  std::unique_ptr<dicom::RTPlanGeneric> rt_plan;

  UploadIO plan_upload;
  StringIO rt_file_path;
  std::shared_ptr<PatientModule> patient;
  std::shared_ptr<RTGeneralPlanModule> rt_general_plan;
  std::shared_ptr<ApprovalModule> approval;
  IO<int> selected_fraction_group;
  IO<int> selected_beam;
  IO<int> selected_control_point;
  StringIO reference_beam_name;
  IO<int> reference_beam_number;
  AnalogIO reference_beam_meterset;
  AnalogIO gantry_angle;

  // patient, rt_general_plan, approval: the order in which a read reaches them.
  std::vector<std::shared_ptr<DICOMBaseModule>> modules;

 private:
  void onInitialized();

  bool subscribed_ = false;
};
