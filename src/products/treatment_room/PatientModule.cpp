/*
 * Holds the patient's data from a treatment plan, with a photograph and notes, and draws them in
 * several layouts. readPlan() copies the plan's attributes into read-only fields. The preview is a
 * block that starts folded around renderContentHTML(), while renderDetailsHTML() starts unfolded
 * around renderCardHTML(). Both layouts share renderPhotographHTML(), which looks for the uploaded
 * file at each render.
 */
#include "products/treatment_room/PatientModule.h"

#include "core/member.h"
#include "dicom/RTPlanGeneric.h"
#include "formats/HTML.h"
#include "std/filesystem.h"

namespace {

// Read-only is set for the fields that come from the plan; the upload, the image and the notes are
// built without this helper.
VTree patient_value(Vertex* owner, const char* name, const char* label) {
  return member::tree(owner, name, label).set("readonly", "true");
}

}  // namespace

// The upload takes .png files and stores them at kImagePath. When the patient_image node is
// initialized, its hook posts a task that deletes the uploaded file, so the photograph does not
// outlast a new start of the node.
PatientModule::PatientModule(const VTree& tree)
    : DICOMBaseModule(tree),
      patient_name(patient_value(this, "patient_name", "Patient Name").set("icon", "account_circle")),
      patient_id(patient_value(this, "patient_id", "Patient ID").set("icon", "fingerprint")),
      patient_dob(patient_value(this, "patient_dob", "Patient BirthDay").set("icon", "date_range")),
      patient_gender(patient_value(this, "patient_gender", "Patient Gender")),
      patient_ethnic_group(patient_value(this, "patient_ethnic_group", "Patient Ethnic Group")),
      patient_age(patient_value(this, "patient_age", "Patient Age")),
      patient_state(patient_value(this, "patient_state", "Patient State")),
      patient_occupation(patient_value(this, "patient_occupation", "Patient Occupation")),
      patient_size(patient_value(this, "patient_size", "Patient Size").set("units", "meters")),
      patient_body_mass_index(
          patient_value(this, "patient_body_mass_index", "Patient Body Mass Index").set("units", "kg/m2")),
      patient_weight(patient_value(this, "patient_weight", "Patient Weight").set("units", "kg")),
      medical_alerts(patient_value(this, "medical_alerts", "Medical Alerts")),
      img_upload(member::tree(this, "img_upload", "Upload patient's image")
                     .set("target/value", kImagePath)
                     .set("accept/value", ".png")),
      patient_image(member::hooked(member::tree(this, "patient_image", "Patient Image"), EVENT_NODE_INITIALIZED,
                                   [this] { Node::post([this] { img_upload.deleteFile(); }); })),
      notes(member::tree(this, "notes")) {
  // A press puts the target back to kImagePath, whatever it held before, so the upload goes where
  // renderPhotographHTML() looks.
  img_upload.get(EVENT_IO_PRESSED).connect([this] { img_upload.target.value.setAlways(kImagePath); });
}

PatientModule::~PatientModule() = default;

// Overwrites all twelve fields made with patient_value(), so a second plan leaves none of the
// first one's values behind. The photograph and the notes are not touched. A new plan field needs
// a line here as well as in the constructor.
void PatientModule::readPlan(const dicom::RTPlanGeneric& plan) {
  patient_name.value.setAlways(plan.getPatientName());
  patient_id.value.setAlways(plan.getPatientID());
  patient_dob.value.setAlways(plan.getPatientBirthDate());
  patient_gender.value.setAlways(plan.getPatientSex());
  patient_ethnic_group.value.setAlways(plan.getEthnicGroup());
  patient_age.value.setAlways(plan.getPatientAge());
  patient_state.value.setAlways(plan.getPatientState());
  patient_occupation.value.setAlways(plan.getPatientOccupation());
  patient_size.value.setAlways(plan.getPatientSize());
  patient_body_mass_index.value.setAlways(plan.getPatientBodyMassIndex());
  patient_weight.value.setAlways(plan.getPatientWeight());
  medical_alerts.value.setAlways(plan.getMedicalAlerts());
}

HTML& PatientModule::renderPreviewHTML(HTML& element) const {
  HTML& details = element.addChild("details").setAttribute("title", getTooltip());
  // The label ignores the pointer, so a click on the text lands on the summary and folds or
  // unfolds the block.
  details.addChild("summary")
      .setAttribute("class", "row gaps align-left bp5-icon-chevron-right")
      .addChild("label")
      .setText("Patient Information")
      .setAttribute("style", "pointer-events: none;");
  // The content goes into a column inside the block, but the block itself is returned, so a
  // caller's further attributes apply to the whole preview.
  renderContentHTML(details.addColumn("gaps padding-05"));
  return details;
}

// Puts the photograph with its upload control beside a column of five values. Unlike the card,
// this layout lets the user upload an image.
HTML& PatientModule::renderContentHTML(HTML& element) const {
  HTML& content = element.addDiv("column shrink-0");
  HTML& fieldset = content.addColumn("gaps justify-end")
                       .setAttribute("style", "padding-bottom: 0.5rem;")
                       .addFieldset("bp5-form-group")
                       .setAttribute("style",
                                     "flex-direction: row; align-items: center; justify-content: space-between "
                                     "!important; padding: 1rem 7%;");
  HTML& photograph = fieldset.addColumn("gaps justify-end");
  renderPhotographHTML(photograph);
  img_upload.renderPreviewHTML(photograph);
  HTML& values = fieldset.addColumn("gaps justify-end");
  // The casts give the braced list a single element type; it could not be deduced from pointers to
  // different field classes.
  for (const IOBase* io : {static_cast<const IOBase*>(&patient_name), static_cast<const IOBase*>(&patient_id),
                           static_cast<const IOBase*>(&patient_dob), static_cast<const IOBase*>(&patient_gender),
                           static_cast<const IOBase*>(&patient_weight)})
    io->renderPreviewHTML(values).addClass("bp5-inline");
  return content;
}

HTML& PatientModule::renderDetailsHTML(HTML& element) const {
  // The mere presence of "open" unfolds the block in the browser, whatever its value, so writing
  // "false" would not fold it.
  HTML& details = element.addChild("details")
                      .setAttribute("open", "true")
                      .setAttribute("style", "background: #1c1f25; border-radius: 8px;");
  details.addChild("summary")
      .setAttribute("class", "row gaps align-center bp5-icon-chevron-right")
      .addLabel("pointer-none", "Patient Information")
      .setAttribute("style", "font-size: 16px;");
  renderCardHTML(details);
  // Returns the element passed in, not the new block, unlike renderPreviewHTML().
  return element;
}

// Three columns that share the width: the photograph, then name, ID and birth date, then gender
// and weight.
HTML& PatientModule::renderCardHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-stretch grow-1 justify-between").setAttribute("style", "flex-basis: 0%;");
  renderPhotographHTML(row.addColumn("grow-1").setAttribute("style", "min-width: 15rem;"));
  HTML& identity = row.addColumn("grow-1");
  for (const IOBase* io : {static_cast<const IOBase*>(&patient_name), static_cast<const IOBase*>(&patient_id),
                           static_cast<const IOBase*>(&patient_dob)})
    renderValueGroupHTML(identity, *io);
  HTML& body = row.addColumn("grow-1");
  renderValueGroupHTML(body, patient_gender);
  renderValueGroupHTML(body, patient_weight);
  return element;
}

// Falls back to an icon when there is no file. Scaled 10 times about its centre, an icon 1rem high
// reaches (10 - 1) / 2 = 4.5rem beyond its box on each side, which is the margin it gets.
HTML& PatientModule::renderPhotographHTML(HTML& element) const {
  // Tested on every render: an upload or a deletion shows at the next page.
  const std::string file = img_upload.targetFile();
  // The test uses the path from targetFile(), while the image is given the target's value as it
  // stands.
  if (!file.empty() && filesystem::exists(file))
    return patient_image.renderImageHTML(element, img_upload.target.value.get())
        .setAttribute("style", "width: 9rem; height: 9rem; margin: auto;");
  // Scaling takes no room in the layout: the margins give the icon the
  // room it is drawn in, or it covers the upload beside it.
  return element.addIcon("person").setAttribute("style", "scale: 10; margin: 4.5rem auto;");
}

// Called from a const method though not const itself, so it has to be static; what it draws comes
// from io alone.
HTML& PatientModule::renderValueGroupHTML(HTML& element, const IOBase& io) {
  HTML& group = element.addDiv("bp5-form-group bp5-inline").setAttribute("style", "margin: 0.35rem 0.5rem");
  group.addLabel("bp5-label", io.getLabel()).setAttribute("style", "line-height: normal;");
  // The input goes into the innermost div, and the class and width that follow apply to the input,
  // not to the fieldset around it.
  io.renderInputHTML(group.addFieldset("align-center justify-center")
                         .setAttribute("style",
                                       "flex-grow: 0; border-radius: 8px; border-color: transparent;background: "
                                       "#16171B; padding: 0.3rem 0.5rem;")
                         .addDiv("bp5-form-content"))
      .addClass("bp5-font-sans-serif bp5-value-20")
      .setAttribute("style", "width: 12rem;");
  return element;
}
