/*
 * Loads a DICOM treatment plan and shows the beam and control point chosen in it as live fields. A
 * press of the upload control copies its target path into rt_file_path, and once the node is
 * initialized a change of that path runs loadRTPlan. That swaps in the new plan, refreshes the
 * beam fields and passes the plan to the modules. A change of a selection reruns
 * updateReferenceBeam alone, on the plan already held. Both file and rt_plan exist from
 * construction on, so a selection can change before a first load.
 */
#include "products/treatment_room/TreatmentPlan.h"

#include <cstddef>
#include <string>

#include "core/member.h"
#include "dicom/File.h"
#include "dicom/RTPlanGeneric.h"
#include "formats/HTML.h"
#include "std/device.h"
#include "std/filesystem.h"

namespace {

VTree treatment_plan_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Treatment Plan")
      .set("detail", "Radiation therapy treatment plan.")
      .set("icon", "prescription")
      .merge(tree);
}

VTree plan_selection(Vertex* owner, const char* name, const char* label) {
  return member::tree(owner, name, label).set("value", "0").set("permissions", "develop");
}

VTree plan_reference(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail).set("permissions", "develop");
}

// A negative selection is no position: it selects past every sequence's end.
std::size_t plan_position(int selected) {
  // The cast of -1 gives the largest std::size_t: with 32 bits, a selection of -1 becomes
  // 4294967295, while 2 stays 2.
  return selected < 0 ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(selected);
}

}  // namespace

// The modules list copies the three shared pointers, and members are built in the order the header
// declares them, so modules has to be declared after patient, rt_general_plan and approval.
TreatmentPlan::TreatmentPlan(const VTree& tree)
    : Node(treatment_plan_defaults(tree)),
      file(std::make_unique<dicom::File>()),
      rt_plan(std::make_unique<dicom::RTPlanGeneric>()),
      plan_upload(member::tree(this, "plan_upload", "DICOM Plan Update")
                      .set("target/value", "/root/dicom/RP.dcm")
                      .set("accept/value", ".dcm")
                      .set("permissions", "prescription")),
      rt_file_path(member::tree(this, "rt_file_path", "Plan File")),
      patient(std::make_shared<PatientModule>(member::tree(this, "patient", "Patient"))),
      rt_general_plan(std::make_shared<RTGeneralPlanModule>(member::tree(this, "rt_general_plan", "RT General Plan"))),
      approval(std::make_shared<ApprovalModule>(member::tree(this, "approval", "Approval"))),
      selected_fraction_group(plan_selection(this, "selected_fraction_group", "Selected Fraction Group")),
      selected_beam(plan_selection(this, "selected_beam", "Selected Beam")),
      selected_control_point(plan_selection(this, "selected_control_point", "Selected Control Point")),
      reference_beam_name(plan_reference(this, "reference_beam_name", "Beam Name",
                                    "The beam name referenced by the selected beam")),
      reference_beam_number(plan_reference(this, "reference_beam_number", "Beam Number",
                                      "The beam number referenced by the selected beam")),
      reference_beam_meterset(plan_reference(this, "reference_beam_meterset", "Beam Meterset",
                                        "The beam meterset referenced by the selected beam")
                                  .set("units", "MU")),
      gantry_angle(member::tree(this, "gantry_angle", "Gantry Angle")
                       .set("value", "0")
                       .set("units", "°")
                       .set("permissions", "develop")),
      modules{patient, rt_general_plan, approval} {
  // The press is the sign of a new file: with the default target, the path text is the same from
  // one upload to the next.
  plan_upload.get(EVENT_IO_PRESSED).connect(
      [this] { rt_file_path.value.setAlways(plan_upload.target.value.get()); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

TreatmentPlan::~TreatmentPlan() = default;

void TreatmentPlan::onInitialized() {
  // A plan started again keeps its one set of subscriptions.
  if (subscribed_) return;
  subscribed_ = true;
  // An upload is written only into an existing folder: without this one the
  // page could never hand the plan a file.
  filesystem::create_dir(device::path(kPlanFolder));
  // Connected only on initialization, so a path or selection written earlier runs neither handler.
  rt_file_path.get(EVENT_VALUE_CHANGED).connect([this] { loadRTPlan(); });
  for (IO<int>* selection : {&selected_fraction_group, &selected_beam, &selected_control_point})
    selection->get(EVENT_VALUE_CHANGED).connect([this] { updateReferenceBeam(); });
}

// Reads into fresh objects and swaps them in only after a full read. A path outside the folder, or
// a file that can't be read, therefore leaves the former plan, its fields and the modules as they
// were.
void TreatmentPlan::loadRTPlan() {
  const std::string path = rt_file_path.value.get();
  // Any client may write the path, and the library opens whatever it is
  // given: only a file of the plan folder is handed on.
  const std::string host_path = device::confined(path, kPlanFolder);
  if (host_path.empty()) return;
  auto loaded = std::make_unique<dicom::File>();
  auto read = std::make_unique<dicom::RTPlanGeneric>();
  bool was_read = false;
  // The lambdas hold references to the locals, and was_read is tested right after, so this counts
  // on load and read calling them back before they return.
  loaded->load(host_path, [&] { read->read(*loaded->getDataset(), [&] { was_read = true; }); });
  if (!was_read) return;
  file = std::move(loaded);
  rt_plan = std::move(read);
  // Runs after the swap, so the fields show the new plan. The selections are kept as they are:
  // after a change from five beams to two, a selected beam of 4 lies past the end.
  updateReferenceBeam();
  for (const std::shared_ptr<DICOMBaseModule>& module : modules) module->readPlan(*rt_plan);
}

// Takes the fields from the plan held in rt_plan. With selections 0, 1 and 3, the meterset, name
// and number come from beam 1 of fraction group 0, and the gantry angle from control point 3 of
// the beam it refers to. The control point affects the angle only.
void TreatmentPlan::updateReferenceBeam() {
  const std::size_t group = plan_position(selected_fraction_group.value.get());
  const std::size_t beam = plan_position(selected_beam.value.get());
  const std::size_t point = plan_position(selected_control_point.value.get());
  reference_beam_meterset.value.setAlways(rt_plan->getBeamMeterset(group, beam));
  // Ion beams and their control points have types of their own, so each branch fetches its own
  // kind and then fills the same three fields.
  if (rt_plan->isRTPlan()) {
    const dicom::RTBeam referenced = rt_plan->getReferencedBeam(group, beam);
    reference_beam_name.value.setAlways(referenced.getBeamName());
    reference_beam_number.value.setAlways(referenced.getBeamNumber());
    gantry_angle.value.setAlways(referenced.getControlPoint(point).getGantryAngle());
  } else {
    const dicom::RTBeamIon referenced = rt_plan->getReferencedIonBeam(group, beam);
    reference_beam_name.value.setAlways(referenced.getBeamName());
    reference_beam_number.value.setAlways(referenced.getBeamNumber());
    gantry_angle.value.setAlways(referenced.getIonControlPoint(point).getGantryAngle());
  }
}

HTML& TreatmentPlan::renderContentHTML(HTML& element) const {
  plan_upload.renderPreviewHTML(element).addClass("bp5-fill");
  HTML& section = element.addSection("", "Control Point Data", "layout-skew-grid").setAttribute("open", "true");
  // The fields hold different value types, and a braced list in a range-for needs a single element
  // type, hence the casts to the common base. The order here is the order on the page.
  for (const IOBase* io :
       {static_cast<const IOBase*>(&selected_fraction_group), static_cast<const IOBase*>(&selected_beam),
        static_cast<const IOBase*>(&selected_control_point), static_cast<const IOBase*>(&reference_beam_name),
        static_cast<const IOBase*>(&reference_beam_number), static_cast<const IOBase*>(&reference_beam_meterset),
        static_cast<const IOBase*>(&gantry_angle)})
    io->renderPreviewHTML(section).addClass("bp5-inline");
  return element;
}
