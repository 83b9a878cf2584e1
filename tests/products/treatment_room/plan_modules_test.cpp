// The plan modules: the module card of the base, the approval module, the
// patient module with its photograph, image upload and start-up clean-up,
// its views, and the notes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formats/HTML.h"
#include "products/treatment_room/ApprovalModule.h"
#include "products/treatment_room/PatientModule.h"
#include "products/treatment_room/PatientNotes.h"
#include "products/treatment_room/TreatmentPlan.h"
#include "std/filesystem.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/PlanFiles.h"
#include "support/TestRoot.h"

namespace {

using test::all;
using test::attr;
using test::named;

// This is the path as the device sees it; device.path() gives the file the test really touches.
// The upload's default target, the image's source and the file removed at start-up are all this
// one path.
constexpr const char* kPatientPhotograph = "/root/web/patient/patient_image.png";

// The tests build their modules below the fixture's root and read the rendered HTML as a tree:
// attr() and childCount() look at one element, all() gathers the elements of one tag below it.
class PlanModulesTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root.init();
  }

  std::unique_ptr<PatientModule> makePatient(VTree tree = VTree()) {
    // The name "patient" fixes the paths the tests expect, such as /patient/patient_name. What a
    // test configures is merged with it before the constructor sees the tree.
    auto module = std::make_unique<PatientModule>(tree.merge(named(&root, "patient").set("label", "Patient")));
    module->init();
    return module;
  }

  // What the browser does: the image is put at the upload's target, then
  // the upload is pressed.
  void uploadImage(PatientModule& patient) {
    // These are the eight bytes of the PNG signature and no picture follows, which suffices as the
    // tests look only at whether the file exists and how the page refers to it. The target is read
    // at the time of the call, so a configured one is used.
    device.write(patient.img_upload.target.value.get(), "\x89PNG\r\n\x1a\n");
    // This comes last because the press is what the module reacts to; the file must be in place by
    // then.
    patient.img_upload.value.set(true);
  }

  // The "person" icons and the photographs below an element.
  static std::size_t persons(const HTML& element) {
    std::size_t count = 0;
    // The whole class string is compared, so a person icon with a further class is not counted.
    for (const HTML* span : all(element, "span"))
      if (attr(*span, "class") == "pointer-none bp5-icon bp5-icon-person") ++count;
    return count;
  }
  static std::vector<const HTML*> photographs(const HTML& element) { return all(element, "x-digital-image"); }

  test::DeviceRoot device;
  test::TestRoot root;
};

TEST_F(PlanModulesTest, TheApprovalCardShowsTheIconAnEmptyBoxAndTheButton) {
  ApprovalModule approval(named(&root, "approval").set("label", "Approval"));
  approval.init();
  std::vector<std::pair<std::string, std::string>> children;
  // Only the StringIO children are visited, in their order below the module, so the comparison
  // below fixes the order as well as the names.
  for (StringIO* io : approval.childrenByIndex<StringIO>()) {
    children.emplace_back(io->getName(), io->getLabel());
    EXPECT_TRUE(io->readonly.get());
    EXPECT_TRUE(io->isUnset());
  }
  EXPECT_EQ(children, (std::vector<std::pair<std::string, std::string>>{{"approval_status", "Approval Status"},
                                                                        {"review_date", "Review Date"},
                                                                        {"review_time", "Review Time"},
                                                                        {"reviewer_name", "Reviewer Name"}}));

  HTML page;
  HTML& card = approval.renderPreviewHTML(page);
  ASSERT_EQ(page.childCount(), 1u);
  // The method returns the card it put into the page, not a copy.
  EXPECT_EQ(&card, &page.child(0));
  EXPECT_EQ(attr(card, "class"), "column gaps padded-heavy full-width center");
  ASSERT_EQ(card.childCount(), 1u);
  const HTML& row = card.child(0);
  EXPECT_EQ(attr(row, "class"), "row full-width");
  ASSERT_EQ(row.childCount(), 3u);
  EXPECT_EQ(attr(row.child(0), "class"), "pointer-none bp5-icon bp5-icon-account_box");
  EXPECT_EQ(attr(row.child(0), "style"), "font-size: 7rem !important; margin-right: 1rem;");
  EXPECT_EQ(attr(row.child(1), "class"), "row gaps grow-1");
  EXPECT_EQ(attr(row.child(1), "style"), "justify-content: space-evenly;");
  // The module's own four values are not listed here; the box is for components below the module.
  EXPECT_EQ(row.child(1).childCount(), 0u);
  EXPECT_EQ(row.child(2).tag(), "button");
  EXPECT_EQ(attr(row.child(2), "class"), "icon");
  EXPECT_EQ(attr(row.child(2).child(0), "class"), "pointer-none bp5-icon bp5-icon-visibility_off font-size-x-large");

  // A component configured below the module shows in the box.
  Component extra(named(&approval, "extra").set("label", "Extra"));
  // Rendering adds to the page it is given, so a fresh page keeps the old card out of child(0).
  HTML again;
  approval.renderPreviewHTML(again);
  const HTML& box = again.child(0).child(0).child(1);
  ASSERT_EQ(box.childCount(), 1u);
  EXPECT_NE(test::written(box).find("Extra"), std::string::npos);
}

TEST_F(PlanModulesTest, PatientModuleChildren) {
  auto patient = makePatient();
  struct Row {
    const char* name;
    const char* label;
    const char* icon;
    const char* units;
  };
  // The rows follow the order of the children, which the loop below checks by index. An empty icon
  // leaves out the comparison, while empty units are compared.
  const std::vector<Row> rows = {{"patient_name", "Patient Name", "account_circle", ""},
                                 {"patient_id", "Patient ID", "fingerprint", ""},
                                 {"patient_dob", "Patient BirthDay", "date_range", ""},
                                 {"patient_gender", "Patient Gender", "", ""},
                                 {"patient_ethnic_group", "Patient Ethnic Group", "", ""},
                                 {"patient_age", "Patient Age", "", ""},
                                 {"patient_state", "Patient State", "", ""},
                                 {"patient_occupation", "Patient Occupation", "", ""},
                                 {"patient_size", "Patient Size", "", "meters"},
                                 {"patient_body_mass_index", "Patient Body Mass Index", "", "kg/m2"},
                                 {"patient_weight", "Patient Weight", "", "kg"},
                                 {"medical_alerts", "Medical Alerts", "", ""}};
  // The component's own hidden state aside.
  std::vector<Node*> children;
  for (Node* child : patient->childrenByIndex<Node>())
    if (child != &patient->state) children.push_back(child);
  // Twelve values plus the upload, the image and the notes make 15; asserting the count first
  // makes the indices up to 14 below valid.
  ASSERT_EQ(children.size(), rows.size() + 3);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The children are held as Node; the cast gives null, and the test stops, if one that should
    // be a value is another kind of node.
    auto* io = dynamic_cast<IOBase*>(children[i]);
    ASSERT_NE(io, nullptr);
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(io->getName(), std::string(rows[i].name));
    EXPECT_EQ(io->getLabel(), rows[i].label);
    if (*rows[i].icon) EXPECT_EQ(io->icon.get(), rows[i].icon);  // the others keep their class's
    EXPECT_EQ(io->units.get(), rows[i].units);
    EXPECT_TRUE(io->readonly.get());
    // Unset is distinct from 0: a loaded plan that lacks the weight sets it to 0, as a later test
    // shows.
    EXPECT_TRUE(io->isUnset());
  }
  EXPECT_EQ(children[12], &patient->img_upload);
  EXPECT_EQ(patient->img_upload.getLabel(), "Upload patient's image");
  EXPECT_EQ(patient->img_upload.target.value.get(), kPatientPhotograph);
  EXPECT_EQ(patient->img_upload.accept.value.get(), ".png");
  EXPECT_EQ(children[13], &patient->patient_image);
  EXPECT_EQ(patient->patient_image.getLabel(), "Patient Image");
  EXPECT_EQ(children[14], &patient->notes);
}

TEST_F(PlanModulesTest, TheNotesHoldTheirTwoDefaultEntries) {
  PatientNotes notes(named(&root, "notes"));
  notes.init();
  EXPECT_EQ(notes.getLabel(), "Notes");
  EXPECT_EQ(notes.icon.get(), "assignment");
  EXPECT_EQ(notes.notes.value.get(),
            (std::vector<std::string>{"This is where therapists can see and edit patient specific notes.",
                                      "This can be expanded to see more details."}));
  EXPECT_TRUE(notes.notes.readonly.get());
}

TEST_F(PlanModulesTest, ThePhotographFollowsTheUploadedImage) {
  auto patient = makePatient();
  {
    HTML preview, card;
    patient->renderPreviewHTML(preview);
    patient->renderCardHTML(card);
    EXPECT_EQ(persons(preview), 1u);
    EXPECT_EQ(persons(card), 1u);
    EXPECT_TRUE(photographs(preview).empty());
    EXPECT_TRUE(photographs(card).empty());
    const std::vector<const HTML*> icons = all(card, "span");
    ASSERT_FALSE(icons.empty());
    EXPECT_EQ(attr(*icons[0], "style"), "scale: 10; margin: 4.5rem auto;");
  }
  // The same module is rendered again without another init, so the upload alone must switch both
  // views.
  uploadImage(*patient);
  {
    HTML preview, card;
    patient->renderPreviewHTML(preview);
    patient->renderCardHTML(card);
    EXPECT_EQ(persons(preview), 0u);
    EXPECT_EQ(persons(card), 0u);
    for (const HTML* page : {&preview, &card}) {
      const std::vector<const HTML*> images = photographs(*page);
      ASSERT_EQ(images.size(), 1u);
      // The source is the device path the browser asks for, not the place in the test's directory.
      EXPECT_EQ(attr(*images[0], "src"), kPatientPhotograph);
      EXPECT_EQ(attr(*images[0], "path"), patient->patient_image.getPath());
      EXPECT_EQ(attr(*images[0], "style"), "width: 9rem; height: 9rem; margin: auto;");
    }
  }
  // A restart removes it.
  patient.reset();
  // Destroying the module leaves the file in place; it is the next module's start-up that removes
  // it.
  EXPECT_TRUE(filesystem::exists(device.path(kPatientPhotograph)));
  // The old module had to go first: the assignment builds the new one before releasing the old,
  // and without the reset two nodes named "patient" would stand below the root at once.
  patient = makePatient();
  EXPECT_FALSE(filesystem::exists(device.path(kPatientPhotograph)));
  HTML card;
  patient->renderCardHTML(card);
  EXPECT_EQ(persons(card), 1u);
  EXPECT_TRUE(photographs(card).empty());
}

TEST_F(PlanModulesTest, AnImageUploadSetsAConfiguredTargetBack) {
  auto patient = makePatient(VTree().set("img_upload/target/value", "/root/web/patient/other.png"));
  EXPECT_EQ(patient->img_upload.target.value.get(), "/root/web/patient/other.png");
  int announced = 0;
  // Connected after the module is built, so the configured value is not counted.
  patient->img_upload.target.get(EVENT_VALUE_CHANGED).connect([&] { ++announced; });
  // The file goes to other.png, the target at that moment; the press then puts the default target
  // back.
  uploadImage(*patient);
  EXPECT_EQ(patient->img_upload.target.value.get(), kPatientPhotograph);
  // This press finds the target already at its default, so an equal value is written, and that
  // write is counted too.
  patient->img_upload.value.set(true);
  EXPECT_EQ(announced, 2);  // every upload announces it again
}

TEST_F(PlanModulesTest, ThePatientPreviewIsADetailsBlockAroundTheContentView) {
  auto patient = makePatient(VTree().set("detail", "The patient of the plan."));
  HTML page;
  HTML& details = patient->renderPreviewHTML(page);
  EXPECT_EQ(&details, &page.child(0));
  EXPECT_EQ(details.tag(), "details");
  EXPECT_EQ(attr(details, "title"), patient->getTooltip());
  // With position 0, rfind can match only at the start, so this checks the prefix and leaves the
  // rest of the tooltip open.
  EXPECT_EQ(attr(details, "title").rfind("Patient\nThe patient of the plan.", 0), 0u);
  const HTML& summary = details.child(0);
  EXPECT_EQ(summary.tag(), "summary");
  EXPECT_EQ(attr(summary, "class"), "row gaps align-left bp5-icon-chevron-right");
  EXPECT_EQ(summary.child(0).tag(), "label");
  EXPECT_EQ(summary.child(0).text(), "Patient Information");
  EXPECT_EQ(attr(summary.child(0), "style"), "pointer-events: none;");
  const HTML& column = details.child(1);
  EXPECT_EQ(attr(column, "class"), "column gaps padding-05");

  // The content view: the photograph and the upload, then five values.
  const HTML& content = column.child(0);
  EXPECT_EQ(attr(content, "class"), "column shrink-0");
  const HTML& inner = content.child(0);
  EXPECT_EQ(attr(inner, "class"), "column gaps justify-end");
  EXPECT_EQ(attr(inner, "style"), "padding-bottom: 0.5rem;");
  const HTML& fieldset = inner.child(0);
  EXPECT_EQ(fieldset.tag(), "fieldset");
  EXPECT_EQ(attr(fieldset, "class"), "bp5-form-group");
  ASSERT_EQ(fieldset.childCount(), 2u);
  EXPECT_EQ(persons(fieldset.child(0)), 1u);
  EXPECT_EQ(all(fieldset.child(0), "x-upload").size(), 1u);
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < fieldset.child(1).childCount(); ++i) {
    const HTML& group = fieldset.child(1).child(i);
    EXPECT_NE(attr(group, "class").find("bp5-inline"), std::string::npos);
    // If the group has no x-input, at(0) throws, which fails the test instead of reading past the
    // end. The path tells which value a group shows, whatever its label says.
    shown.push_back(attr(*all(group, "x-input").at(0), "path"));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"/patient/patient_name", "/patient/patient_id", "/patient/patient_dob",
                                             "/patient/patient_gender", "/patient/patient_weight"}));
}

// The card's value groups, here for a plan without a patient weight.
TEST_F(PlanModulesTest, TheDetailsHoldTheCardWithItsValueGroups) {
  TreatmentPlan plan(named(&root, "plan"));
  plan.init();
  std::string error;
  filesystem::create_dir(device.path("/root/dicom"));
  ASSERT_TRUE(test::plan_files::write({.without_patient_weight = true}, device.path("/root/dicom/RP.dcm"), &error))
      << error;
  // The values are read right after this, so the press must have loaded the plan by the time set()
  // returns.
  plan.plan_upload.value.set(true);
  PatientModule& patient = *plan.patient;
  EXPECT_EQ(patient.patient_name.value.get(), test::plan_files::kPatientName);
  // The file has no weight, but loading still writes 0.0, so the card below shows "Patient
  // Weight=0" rather than an unset value.
  EXPECT_FALSE(patient.patient_weight.isUnset());
  EXPECT_EQ(patient.patient_weight.value.get(), 0.0);

  HTML page;
  // Unlike the preview, this method returns the page it was given, so the new block is fetched as
  // child(0).
  EXPECT_EQ(&patient.renderDetailsHTML(page), &page);
  const HTML& details = page.child(0);
  EXPECT_EQ(attr(details, "open"), "true");
  EXPECT_EQ(attr(details, "style"), "background: #1c1f25; border-radius: 8px;");
  EXPECT_EQ(attr(details.child(0), "class"), "row gaps align-center bp5-icon-chevron-right");
  EXPECT_EQ(attr(details.child(0).child(0), "class"), "pointer-none");
  EXPECT_EQ(details.child(0).child(0).text(), "Patient Information");
  EXPECT_EQ(attr(details.child(0).child(0), "style"), "font-size: 16px;");

  const HTML& row = details.child(1);
  EXPECT_EQ(attr(row, "class"), "row gaps align-stretch grow-1 justify-between");
  EXPECT_EQ(attr(row, "style"), "flex-basis: 0%;");
  ASSERT_EQ(row.childCount(), 3u);
  EXPECT_EQ(attr(row.child(0), "class"), "column grow-1");
  EXPECT_EQ(attr(row.child(0), "style"), "min-width: 15rem;");
  EXPECT_EQ(persons(row.child(0)), 1u);
  std::vector<std::vector<std::string>> columns;
  for (std::size_t c = 1; c < 3; ++c) {
    EXPECT_EQ(attr(row.child(c), "class"), "column grow-1");
    columns.emplace_back();
    for (std::size_t i = 0; i < row.child(c).childCount(); ++i) {
      const HTML& group = row.child(c).child(i);
      EXPECT_EQ(attr(group, "class"), "bp5-form-group bp5-inline");
      EXPECT_EQ(attr(group, "style"), "margin: 0.35rem 0.5rem");
      EXPECT_EQ(group.child(0).tag(), "label");
      EXPECT_EQ(attr(group.child(0), "class"), "bp5-label");
      EXPECT_EQ(attr(group.child(0), "style"), "line-height: normal;");
      const HTML& fieldset = group.child(1);
      EXPECT_EQ(attr(fieldset, "class"), "align-center justify-center");
      // Compared character for character, so the absent space after "transparent;" is part of what
      // is expected.
      EXPECT_EQ(attr(fieldset, "style"),
                "flex-grow: 0; border-radius: 8px; border-color: transparent;background: #16171B; padding: 0.3rem "
                "0.5rem;");
      EXPECT_EQ(attr(fieldset.child(0), "class"), "bp5-form-content");
      const HTML& input = fieldset.child(0).child(0);
      EXPECT_EQ(input.tag(), "x-input");
      EXPECT_NE(attr(input, "class").find("bp5-font-sans-serif bp5-value-20"), std::string::npos);
      EXPECT_EQ(attr(input, "style"), "width: 12rem;");
      // Label and displayed value are joined, so one comparison covers the wording, the value, the
      // order and the column of each group.
      columns.back().push_back(group.child(0).text() + "=" + attr(input, "value"));
    }
  }
  EXPECT_EQ(columns, (std::vector<std::vector<std::string>>{
                         {"Patient Name=Doe^Jane", "Patient ID=P-1970", "Patient BirthDay=19700101"},
                         {"Patient Gender=F", "Patient Weight=0"}}));
}

}  // namespace
