// The treatment plan: reading uploaded RT Plan and RT Ion Plan files into its
// modules and reference fields, the selections, broken files and refused
// paths, which leave the previous plan in place, and the content view.

#include "products/treatment_room/TreatmentPlan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/HTML.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/ChildProcess.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/PlanFiles.h"
#include "support/TestRoot.h"

namespace {

namespace files = test::plan_files;
using files::Kind;
using files::PlanFile;

// Files have to be placed exactly here, because pressing the upload reads the upload's own target;
// the test of the defaults checks that the two agree.
constexpr const char* kTreatmentPlanUpload = "/root/dicom/RP.dcm";

// Counts the announcements of a set of IOs while it lives.
class Announcements {
 public:
  // The counters get their full size before any handler is connected. The handlers capture this,
  // so an object must stay where it was built; the tests keep it as a local variable.
  explicit Announcements(const std::vector<IOBase*>& ios) : counts_(ios.size(), 0) {
    for (std::size_t i = 0; i < ios.size(); ++i)
      disconnectors_.push_back(ios[i]->get(EVENT_VALUE_CHANGED).connect([this, i] { ++counts_[i]; }));
  }
  // The watched IOs belong to the plan and outlive this object, so without disconnecting, a later
  // change would write into counters that no longer exist.
  ~Announcements() {
    for (const Disconnector& disconnect : disconnectors_) disconnect();
  }
  const std::vector<int>& counts() const { return counts_; }
  // The sum serves the tests that expect silence: with counts that only go up, a total of 0 means
  // that not one of the IOs announced anything.
  int total() const {
    int sum = 0;
    for (int count : counts_) sum += count;
    return sum;
  }

 private:
  std::vector<int> counts_;
  std::vector<Disconnector> disconnectors_;
};

// Each test calls make() first or right after placing its files, since the plan pointer is empty
// until then and most helpers dereference it.
class TreatmentPlanTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root.init();
    // The selections are writable only in develop mode, so the tests would otherwise depend on the
    // mode in which the root starts.
    root.admin.mode.value.set("develop");
  }

  // The plan, configured by `tree`'s attributes, started under the root.
  TreatmentPlan& make(VTree tree = VTree()) {
    // The caller's attributes are merged with the parent and name, so a test can preset values,
    // such as rt_file_path/value, that the plan has before init() runs.
    plan = std::make_unique<TreatmentPlan>(tree.merge(test::named(&root, "plan")));
    plan->init();
    return *plan;
  }

  // Writes a plan file at a device path.
  void place(const PlanFile& file, const std::string& device_path) {
    // The parent folder is created here because a test may place a file before the plan has
    // started and made its own folder.
    filesystem::create_dir(filesystem::parent_path(device.path(device_path)));
    std::string error;
    ASSERT_TRUE(files::write(file, device.path(device_path), &error)) << error;
  }

  // What the browser does: the file is put at the upload's target, then the
  // upload is pressed.
  void upload(const PlanFile& file) {
    place(file, kTreatmentPlanUpload);
    // Setting true is the press. The tests repeat it without setting false in between, and each
    // press reads the file again.
    plan->plan_upload.value.set(true);
  }

  // The values of the three modules: 12 of the patient, 8 of the general plan and 4 of the
  // approval, 24 in all. A value added to a module has to be added here to be watched.
  std::vector<IOBase*> moduleValues() {
    PatientModule& p = *plan->patient;
    RTGeneralPlanModule& g = *plan->rt_general_plan;
    ApprovalModule& a = *plan->approval;
    return {&p.patient_name,       &p.patient_id,          &p.patient_dob,      &p.patient_gender,
            &p.patient_ethnic_group, &p.patient_age,       &p.patient_state,    &p.patient_occupation,
            &p.patient_size,       &p.patient_body_mass_index, &p.patient_weight, &p.medical_alerts,
            &g.rt_plan_label,      &g.rt_plan_name,        &g.rt_plan_date,     &g.rt_plan_time,
            &g.rt_plan_modality,   &g.treatment_protocol,  &g.plan_intent,      &g.rt_plan_geometry,
            &a.approval_status,    &a.review_date,         &a.review_time,      &a.reviewer_name};
  }
  // The four fields derived from the selections, kept apart from the module values because a
  // selection rewrites these and leaves the modules alone.
  std::vector<IOBase*> referenceValues() {
    return {&plan->reference_beam_meterset, &plan->reference_beam_name, &plan->reference_beam_number,
            &plan->gantry_angle};
  }
  std::vector<IOBase*> planValues() {
    std::vector<IOBase*> all = moduleValues();
    for (IOBase* io : referenceValues()) all.push_back(io);
    return all;
  }

  // meterset, name, number, gantry angle.
  void expectReference(double meterset, const std::string& name, int number, double gantry) {
    // The comparison of the doubles is exact, which suits the whole numbers the tests expect.
    EXPECT_EQ(plan->reference_beam_meterset.value.get(), meterset);
    EXPECT_EQ(plan->reference_beam_name.value.get(), name);
    EXPECT_EQ(plan->reference_beam_number.value.get(), number);
    EXPECT_EQ(plan->gantry_angle.value.get(), gantry);
  }

  // Each of the three writes recalculates the reference fields, so combinations in between are
  // evaluated too. Going from 0/1/2 to 1/0/1 passes through 1/1/2 and 1/0/2. Only the state after
  // the last write is meant to be checked, and a step in between may log an error.
  void select(int group, int beam, int point) {
    plan->selected_fraction_group.value.set(group);
    plan->selected_beam.value.set(beam);
    plan->selected_control_point.value.set(point);
  }

  // rfind with position 0 can match only at the beginning, so this asks whether a line starts with
  // "Error: " and ignores the word further inside.
  static bool anyError(test::CapturedOutput& out) {
    for (const std::string& message : out.messages())
      if (message.rfind("Error: ", 0) == 0) return true;
    return false;
  }

  // Members are destroyed in reverse order: the plan goes first, then the root it hangs under, and
  // the device folder last.
  test::DeviceRoot device;
  test::TestRoot root;
  std::unique_ptr<TreatmentPlan> plan;
};

TEST_F(TreatmentPlanTest, MembersAndDefaults) {
  make();
  EXPECT_EQ(plan->getLabel(), "Treatment Plan");
  EXPECT_EQ(plan->detail.get(), "Radiation therapy treatment plan.");
  EXPECT_EQ(plan->icon.get(), "prescription");
  EXPECT_EQ(plan->plan_upload.target.value.get(), "/root/dicom/RP.dcm");
  EXPECT_EQ(plan->plan_upload.accept.value.get(), ".dcm");
  EXPECT_EQ(plan->plan_upload.getLabel(), "DICOM Plan Update");
  // The started plan has made the folder its uploads are written into.
  EXPECT_TRUE(filesystem::is_directory(device.path(TreatmentPlan::kPlanFolder)));
  EXPECT_TRUE(plan->rt_file_path.isUnset());
  std::vector<std::string> names;
  // The full list in child order also catches a member that was added or moved, not just one that
  // was dropped.
  for (Node* child : plan->childrenByIndex<Node>()) names.push_back(child->getName());
  EXPECT_EQ(names, (std::vector<std::string>{"plan_upload", "rt_file_path", "patient", "rt_general_plan", "approval",
                                             "selected_fraction_group", "selected_beam", "selected_control_point",
                                             "reference_beam_name", "reference_beam_number",
                                             "reference_beam_meterset", "gantry_angle"}));
  ASSERT_EQ(plan->modules.size(), 3u);
  // The named members and the list must hold the same objects. Were they copies, reading a plan
  // through the list would leave the named modules empty.
  EXPECT_EQ(plan->modules[0].get(), plan->patient.get());
  EXPECT_EQ(plan->modules[1].get(), plan->rt_general_plan.get());
  EXPECT_EQ(plan->modules[2].get(), plan->approval.get());
  EXPECT_EQ(plan->rt_general_plan->getLabel(), "RT General Plan");
  EXPECT_EQ(plan->reference_beam_meterset.units.get(), "MU");
  EXPECT_EQ(plan->gantry_angle.units.get(), "°");
  EXPECT_EQ(plan->reference_beam_name.detail.get(), "The beam name referenced by the selected beam");
  // The gantry angle differs from the other reference fields: it already has a value before any
  // plan is read, while number and meterset are unset.
  EXPECT_FALSE(plan->gantry_angle.isUnset());
  EXPECT_TRUE(plan->reference_beam_number.isUnset());
  EXPECT_TRUE(plan->reference_beam_meterset.isUnset());
}

// The fixture's first fraction group references beam 2 ("LAT") before beam
// 1 ("AP"): the beam is found by its number, not at the position the number
// gives.
TEST_F(TreatmentPlanTest, AnUploadedRTPlanFillsTheModulesAndTheReferenceFieldsFollowTheSelections) {
  make();
  test::CapturedOutput out;
  upload({});
  EXPECT_EQ(plan->rt_file_path.value.get(), "/root/dicom/RP.dcm");
  PatientModule& patient = *plan->patient;
  EXPECT_EQ(patient.patient_name.value.get(), files::kPatientName);
  EXPECT_EQ(patient.patient_id.value.get(), files::kPatientID);
  EXPECT_EQ(patient.patient_dob.value.get(), "19700101");
  EXPECT_EQ(patient.patient_gender.value.get(), files::kPatientSex);
  EXPECT_EQ(patient.patient_ethnic_group.value.get(), files::kEthnicGroup);
  EXPECT_EQ(patient.patient_age.value.get(), files::kPatientAge);
  EXPECT_EQ(patient.patient_state.value.get(), files::kPatientState);
  EXPECT_EQ(patient.patient_occupation.value.get(), files::kOccupation);
  EXPECT_DOUBLE_EQ(patient.patient_size.value.get(), files::kPatientSize);
  EXPECT_DOUBLE_EQ(patient.patient_body_mass_index.value.get(), files::kPatientBodyMassIndex);
  EXPECT_DOUBLE_EQ(patient.patient_weight.value.get(), files::kPatientWeight);
  EXPECT_EQ(patient.medical_alerts.value.get(), files::kMedicalAlerts);
  EXPECT_EQ(plan->approval->approval_status.value.get(), files::kApprovalStatus);
  EXPECT_EQ(plan->approval->review_date.value.get(), files::kReviewDate);
  EXPECT_EQ(plan->approval->review_time.value.get(), files::kReviewTime);
  EXPECT_EQ(plan->approval->reviewer_name.value.get(), files::kReviewerName);
  EXPECT_EQ(plan->rt_general_plan->rt_plan_label.value.get(), "PLAN-A");
  EXPECT_FALSE(anyError(out)) << out.text();

  // The selections are still 0/0/0 here. Index 0 in the first group is its first reference, which
  // is beam number 2, hence "LAT" with 200 MU and the angle 270 of its control point 0.
  expectReference(200, "LAT", 2, 270);
  struct Case {
    int group, beam, point;
    double meterset;
    const char* name;
    int number;
    double gantry;
  };
  // Beam is an index into the group's references, and number is what that reference names. The
  // meterset belongs to the reference, not to the beam: "AP" has 150 at 0/1 but 50 at 1/0. The
  // angle belongs to the beam's control point, so "AP" gives 0, 90 and 180 at points 0, 1 and 2
  // whichever group selects it.
  const Case cases[] = {
      {0, 0, 1, 200, "LAT", 2, 280}, {0, 1, 0, 150, "AP", 1, 0}, {0, 1, 2, 150, "AP", 1, 180},
      {1, 0, 1, 50, "AP", 1, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.group) + "/" + std::to_string(c.beam) + "/" + std::to_string(c.point));
    select(c.group, c.beam, c.point);
    expectReference(c.meterset, c.name, c.number, c.gantry);
  }
}

TEST_F(TreatmentPlanTest, TheGantryAngleComesFromTheControlPointsOfThePlansKind) {
  make();
  struct Case {
    Kind kind;
    const char* label;
    double first, second;  // beam 2 control point 0, beam 1 control point 1
  };
  // The ion plan comes before and after the plain one, so a plan kind kept from the previous
  // upload would show in both directions: the angle would be 275 where 270 is due, or the reverse.
  for (const Case& c : {Case{Kind::rt_ion_plan, "ION-A", 275, 100}, Case{Kind::rt_plan, "PLAN-A", 270, 90},
                        Case{Kind::rt_ion_plan, "ION-A", 275, 100}}) {
    SCOPED_TRACE(c.label);
    // The previous pass ended at 0/1/1, so the selections go back to zero for the first
    // expectation. In the first pass no plan has been read yet, and the call only repeats the
    // defaults.
    select(0, 0, 0);
    upload({.kind = c.kind});
    EXPECT_EQ(plan->rt_general_plan->rt_plan_label.value.get(), c.label);
    EXPECT_EQ(plan->patient->patient_name.value.get(), files::kPatientName);
    EXPECT_EQ(plan->approval->reviewer_name.value.get(), files::kReviewerName);
    expectReference(200, "LAT", 2, c.first);
    select(0, 1, 1);
    expectReference(150, "AP", 1, c.second);
  }
}

TEST_F(TreatmentPlanTest, UploadingTheSameFileTwiceReadsAndAnnouncesEveryValueTwice) {
  make();
  place({}, kTreatmentPlanUpload);
  // The 28 plan values plus the file path, which is rewritten by an upload even though its text
  // stays the same.
  std::vector<IOBase*> watched = planValues();
  watched.push_back(&plan->rt_file_path);
  Announcements announced(watched);
  plan->plan_upload.value.set(true);
  // The clock moves between the presses, so a value that kept the stamp of the first read fails
  // the check at the end.
  tick();
  const std::uint64_t second = xtime::cached_ns.load();
  plan->plan_upload.value.set(true);
  // Exactly 2 means that every value is written once per upload: a skipped unchanged value would
  // count 1, a double write 4.
  EXPECT_EQ(announced.counts(), std::vector<int>(watched.size(), 2));
  for (IOBase* io : watched) EXPECT_EQ(io->valueField()->timestamp(), second) << io->getPath();
}

TEST_F(TreatmentPlanTest, AControlPointBeyondTheBeamGivesGantryAngleZeroAndWritesTheBeamFieldsAgain) {
  make();
  upload({});
  // A valid selection comes first, so the fields hold the data of beam 1 before the step that is
  // tested.
  select(0, 1, 0);
  tick();
  const std::uint64_t now = xtime::cached_ns.load();
  // Watching starts only now, so the upload and the three writes of select() are not counted.
  Announcements announced(referenceValues());
  test::CapturedOutput out;
  // Beam 1 has points 0, 1 and 2, so index 3 is the first one past the end. The beam itself is
  // still found, which is why name, number and meterset stay while the angle falls to 0.
  plan->selected_control_point.value.set(3);  // beam 1 has three
  expectReference(150, "AP", 1, 0);
  // All four fields are written once, also the three whose content is unchanged, and the new
  // stamps below confirm it.
  EXPECT_EQ(announced.counts(), std::vector<int>(4, 1));
  for (IOBase* io : referenceValues()) EXPECT_EQ(io->valueField()->timestamp(), now) << io->getPath();
  const std::vector<std::string> messages = out.messages();
  ASSERT_EQ(messages.size(), 1u) << out.text();
  EXPECT_EQ(messages[0].rfind("Error: Cannot access item data \"", 0), 0u) << messages[0];
}

TEST_F(TreatmentPlanTest, ASelectionBeforeAnyPlanWasReadGivesEmptyAndZeroFields) {
  make();
  for (IO<int>* selection : {&plan->selected_fraction_group, &plan->selected_beam, &plan->selected_control_point}) {
    SCOPED_TRACE(selection->getName());
    // A leftover text is planted first; otherwise an empty name could simply mean that the
    // selection wrote nothing.
    plan->reference_beam_name.value.set("stale");
    test::CapturedOutput out;
    // Adding one makes it a real change whatever the selection held before: each goes from its
    // start value to the next.
    selection->value.set(selection->value.get() + 1);
    expectReference(0, "", 0, 0);
    // Empty and zero are written results here, not the untouched state, so the fields must no
    // longer count as unset.
    for (IOBase* io : referenceValues()) EXPECT_FALSE(io->isUnset()) << io->getPath();
    EXPECT_TRUE(anyError(out));
  }
  // The failed selections touch the reference fields only; the modules wait for a plan to be read.
  for (IOBase* io : moduleValues()) EXPECT_TRUE(io->isUnset()) << io->getPath();
}

TEST_F(TreatmentPlanTest, TheSelectionsAreWritableOnlyWhileDevelopGrantsWriting) {
  make();
  // Develop appears twice, each time after a mode without the permission, so the test covers
  // gaining the right again as well as not having it.
  for (const char* mode : {"product", "develop", "medical", "develop"}) {
    root.admin.mode.value.set(mode);
    // The permit is evaluated explicitly after the mode change, so that the checks below see the
    // result for the new mode.
    root.admin.permission.develop.write_permit.evaluate();
    const bool develop = std::string(mode) == "develop";
    for (IOBase* io : std::vector<IOBase*>{&plan->selected_fraction_group, &plan->selected_beam,
                                           &plan->selected_control_point, &plan->reference_beam_name,
                                           &plan->gantry_angle})
      EXPECT_EQ(io->valueField()->isWritable(), develop) << mode << " " << io->getName();
  }
}

TEST_F(TreatmentPlanTest, AConfiguredPathIsNotReadAtStartUpNorWhenSetAgainButAnUploadReadsIt) {
  // The file is in place before the plan starts, so if nothing is read, that is not for want of a
  // file.
  place({}, kTreatmentPlanUpload);
  make(VTree().set("rt_file_path/value", kTreatmentPlanUpload));
  EXPECT_EQ(plan->rt_file_path.value.get(), kTreatmentPlanUpload);
  Announcements announced(planValues());
  // Writing the path it already holds starts no reading, unlike a different path, which is read at
  // once. Reading the same file again takes a press of the upload.
  plan->rt_file_path.value.set(kTreatmentPlanUpload);
  EXPECT_EQ(announced.total(), 0);
  EXPECT_TRUE(plan->patient->patient_name.isUnset());
  plan->plan_upload.value.set(true);
  EXPECT_EQ(plan->patient->patient_name.value.get(), files::kPatientName);
  // One announcement per value comes from the upload alone; a read at start-up or on the repeated
  // path would have been noticed before.
  EXPECT_EQ(announced.counts(), std::vector<int>(planValues().size(), 1));
}

// A broken file changes nothing: no value is announced, and a selection
// still answers from the plan read before.
TEST_F(TreatmentPlanTest, ABrokenFileIsLoggedAndLeavesThePreviousPlan) {
  make();
  // The broken file is put in place by a function and not when the table is built, because each
  // case must first upload a good plan to the same path and then overwrite it.
  struct Case {
    const char* what;
    std::function<void()> put;
    std::vector<std::string> errors;  // the beginnings of the error lines, in order
  };
  const std::vector<Case> cases = {
      {"a text file",
       [&] { device.write(kTreatmentPlanUpload, "This is a text file, not a treatment plan.\n"); },
       {"Error: Cannot load DICOM file \""}},
      {"a plan cut in its beam sequence", [&] { place({.cut_in_beam_sequence = true}, kTreatmentPlanUpload); },
       {"Error: Cannot load DICOM file \""}},
      {"an ion plan cut in its beam sequence",
       [&] { place({.kind = Kind::rt_ion_plan, .cut_in_beam_sequence = true}, kTreatmentPlanUpload); },
       {"Error: Cannot load DICOM file \""}},
      {"an image", [&] { place({.kind = Kind::image}, kTreatmentPlanUpload); },
       {"Error: Cannot read RT plan dataset \"", "Error: Cannot read RTIon plan dataset \""}},
  };
  // Each pass uploads the ion plan anew, so no case depends on what the one before it left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    upload({.kind = Kind::rt_ion_plan});
    select(0, 0, 0);
    c.put();
    {
      // The watcher and the capture live in their own block, so the selection made afterwards
      // neither counts as an announcement nor adds to the captured lines.
      Announcements announced(planValues());
      test::CapturedOutput out;
      plan->plan_upload.value.set(true);
      EXPECT_EQ(announced.total(), 0);
      const std::vector<std::string> messages = out.messages();
      // The number of lines must match exactly. The first three cases fail at loading and log one
      // line. The image loads as DICOM and is then refused both as an RT plan and as an ion plan,
      // which gives two.
      ASSERT_EQ(messages.size(), c.errors.size()) << out.text();
      for (std::size_t i = 0; i < messages.size(); ++i) {
        // Only the beginning and the closing quote are compared; the quoted part between them is
        // left open.
        EXPECT_EQ(messages[i].rfind(c.errors[i], 0), 0u) << messages[i];
        EXPECT_EQ(messages[i].back(), '"') << messages[i];
      }
    }
    EXPECT_EQ(plan->rt_general_plan->rt_plan_label.value.get(), "ION-A");
    // The selection moves to another beam and point, so the answer has to be worked out afresh
    // from the kept plan and cannot be a field left from before. The angle 190 is the ion plan's;
    // the plain plan has 180 there.
    select(0, 1, 2);
    expectReference(150, "AP", 1, 190);  // the ion plan's, from its ion control point
  }
}

TEST_F(TreatmentPlanTest, OnlyAFileInsideTheDicomFolderIsRead) {
  make();
  // The files placed here hold a valid plan, also the one named users.json, so a refusal below can
  // only come from where a file lies and not from its content.
  place({}, "/root/dicom/other.dcm");
  place({}, "/root/config/x.dcm");
  place({}, "/root/config/users.json");
  std::string error;
  ASSERT_TRUE(files::write({}, device.outside() + "/outside.dcm", &error)) << error;
  // The link itself lies in the allowed folder but leads out of it, so looking at the text of the
  // path is not enough; the place it resolves to decides.
  ASSERT_EQ(::symlink((device.outside() + "/outside.dcm").c_str(), device.path("/root/dicom/link.dcm").c_str()), 0);
  const std::string host_path = device.outside() + "/outside.dcm";
  // Four ways out: climbing with "..", naming another device folder, giving a path of the host,
  // and following the link.
  for (const std::string& path :
       {std::string("/root/dicom/../config/users.json"), std::string("/root/config/x.dcm"), host_path,
        std::string("/root/dicom/link.dcm")}) {
    SCOPED_TRACE(path);
    Announcements announced(planValues());
    test::CapturedOutput out;
    // Writing a new path to the field starts the reading directly, without the upload, so the
    // folder rule has to hold on this way too.
    plan->rt_file_path.value.set(path);
    EXPECT_EQ(announced.total(), 0);
    const std::vector<std::string> messages = out.messages();
    ASSERT_EQ(messages.size(), 1u) << out.text();
    EXPECT_EQ(messages[0].rfind("Error: ", 0), 0u) << messages[0];
    // The message has to quote the path as it was given, not a resolved form, so that the log
    // shows what was asked for.
    EXPECT_NE(messages[0].find(path), std::string::npos) << messages[0];
  }
  test::CapturedOutput out;
  // The counter-check: another file name in the same folder is accepted, so the rule concerns the
  // folder and not the one name used for uploads.
  plan->rt_file_path.value.set("/root/dicom/other.dcm");
  EXPECT_EQ(plan->rt_general_plan->rt_plan_label.value.get(), "PLAN-A");
  EXPECT_FALSE(anyError(out)) << out.text();
}

// The helper program writes the same files, for tests that hand the browser
// a file to upload.
TEST_F(TreatmentPlanTest, ThePlanWriterProgramWritesAPlanThatIsRead) {
  make();
  filesystem::create_dir(device.path("/root/dicom"));
  // The program runs as a separate process that knows nothing of the device root, so it gets the
  // host path that the device path maps to.
  test::ChildProcess writer(QVA_BINARY_DIR "/dicom_plan_writer", {"rt_ion_plan", device.path(kTreatmentPlanUpload)},
                            device.dir());
  // Waiting for the exit ensures that the file is complete before the upload reads it, and the
  // program's error output explains a failure.
  ASSERT_EQ(writer.wait(), 0) << writer.err();
  plan->plan_upload.value.set(true);
  EXPECT_EQ(plan->rt_general_plan->rt_plan_label.value.get(), "ION-A");
  expectReference(200, "LAT", 2, 275);
  test::ChildProcess refused(QVA_BINARY_DIR "/dicom_plan_writer", {"mri", device.path("/root/dicom/x.dcm")},
                             device.dir());
  // A kind the program does not know ends with exit code 2.
  EXPECT_EQ(refused.wait(), 2);
}

TEST_F(TreatmentPlanTest, TheContentViewShowsTheUploadFormThenTheOpenControlPointSection) {
  make();
  HTML page;
  // The method fills the page it is given and returns that same object, so calls can be chained.
  EXPECT_EQ(&plan->renderContentHTML(page), &page);
  ASSERT_EQ(page.childCount(), 2u);
  const HTML& form = page.child(0);
  EXPECT_NE(test::attr(form, "class").find("bp5-fill"), std::string::npos);
  ASSERT_EQ(test::all(form, "x-upload").size(), 1u);
  // The form shows the path that the browser must write to, which has to be the one that the plan
  // reads when the upload is pressed.
  EXPECT_EQ(test::attr(*test::all(form, "x-upload")[0], "target"), "/root/dicom/RP.dcm");

  const HTML& section = page.child(1);
  EXPECT_EQ(section.tag(), "details");
  EXPECT_EQ(test::attr(section, "class"), "");
  EXPECT_EQ(test::attr(section, "open"), "true");
  const HTML& summary = section.child(0);
  EXPECT_EQ(test::attr(summary, "class"), "row gaps align-center bp5-icon-chevron-right");
  EXPECT_EQ(test::attr(summary.child(0), "class"), "pointer-none bp5-icon bp5-icon-layout-skew-grid");
  EXPECT_EQ(summary.child(1).tag(), "label");
  EXPECT_EQ(test::attr(summary.child(1), "class"), "pointer-none");
  EXPECT_EQ(summary.child(1).text(), "Control Point Data");

  // The section holds the summary and seven groups, one for each of the three selections and four
  // reference fields.
  ASSERT_EQ(section.childCount(), 8u);
  std::vector<std::string> shown;
  // Child 0 is the summary checked above, so the groups begin at index 1.
  for (std::size_t i = 1; i < section.childCount(); ++i) {
    const HTML& group = section.child(i);
    EXPECT_NE(test::attr(group, "class").find("bp5-inline"), std::string::npos);
    const std::vector<const HTML*> inputs = test::all(group, "x-input");
    // The path is read from the first input, so each group must have exactly one, or the list
    // could miss a field.
    ASSERT_EQ(inputs.size(), 1u);
    shown.push_back(test::attr(*inputs[0], "path"));
  }
  // The page order is meant to match the list: selections first, then the fields they determine.
  // The paths start with "/plan" because the fixture names the plan so under the root.
  EXPECT_EQ(shown, (std::vector<std::string>{"/plan/selected_fraction_group", "/plan/selected_beam",
                                             "/plan/selected_control_point", "/plan/reference_beam_name",
                                             "/plan/reference_beam_number", "/plan/reference_beam_meterset",
                                             "/plan/gantry_angle"}));
}

}  // namespace
