/*
 * Checks how a plan object is filled from DICOM files and what it answers before, after and
 * without a successful read. Most tests go through loadAndRead, which loads a file and, from the
 * load callback, reads its dataset into the plan; the calls vector records how far that got. A
 * read tries the dataset as an RT plan first and as an ion plan second, and the kind that accepts
 * it decides what the plan-level getters answer from. Refused files, paths and datasets must leave
 * the earlier plan in place and log errors, which the tests count from captured output.
 */
#include "dicom/RTPlanGeneric.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/File.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"
#include "support/DicomPlans.h"

namespace {

namespace plans = test::dicom_plans;

// This prefix stops before the quote, so it matches access errors whatever follows; a test that
// wants the quoted form appends the quote itself.
const std::string kPlanAccessError = "Error: Cannot access item data ";

// A prefix found by rfind at position 0 must stand at the very start of the message, so text
// further inside a line does not count.
std::size_t count_starting(const std::vector<std::string>& messages, const std::string& prefix) {
  std::size_t count = 0;
  for (const std::string& message : messages)
    if (message.rfind(prefix, 0) == 0) ++count;
  return count;
}

// A device root with the test plans written into it, and one file and plan
// object as the treatment plan holds them.
class RTPlanGenericTest : public ::testing::Test {
 protected:
  // Loads the file and, when loaded, reads it; records the callbacks.
  void loadAndRead(const std::string& device_path) {
    // A failed load skips the callback, so the plan is not touched and calls gets no entry.
    // "loaded" without "read" means the file was opened but neither kind of plan accepted its
    // dataset.
    file.load(device_path, [&] {
      calls.push_back("loaded");
      plan.read(*file.getDataset(), [&] { calls.push_back("read"); });
    });
  }

  // Declared before the file and the plan, so the device root is still there while they are
  // destroyed.
  test::DeviceRoot root;
  dicom::File file;
  dicom::RTPlanGeneric plan;
  // Grows over repeated loads; tests that load twice clear it in between so that only the second
  // load is checked.
  std::vector<std::string> calls;
};

TEST_F(RTPlanGenericTest, BeforeAnyReadThePlanAnswersFromTheEmptyIonPlan) {
  test::CapturedOutput output;
  EXPECT_FALSE(plan.isRTPlan());
  EXPECT_EQ(plan.getRTPlanLabel(), "");
  EXPECT_EQ(plan.getPatientName(), "");
  // A missing number is a failure of the library: logged, 0.
  EXPECT_EQ(plan.getPatientSize(), 0.0);
  // Both visitors raise the same counter, so one comparison with 0 covers fraction groups and
  // beams.
  int fraction_groups = 0;
  plan.forEachFractionGroup([&](const dicom::RTFractionGroup&) { ++fraction_groups; });
  plan.forEachBeam([&](const dicom::RTPlanGeneric::Beam&) { ++fraction_groups; });
  EXPECT_EQ(fraction_groups, 0);
  // The one line comes from the patient size. Empty texts and visits without items log nothing.
  EXPECT_EQ(count_starting(output.messages(), kPlanAccessError), 1u);
}

TEST_F(RTPlanGenericTest, AnRTPlanFileIsLoadedThenReadWithoutAnErrorLine) {
  const std::string path = plans::write(*plans::rt_plan(), "/root/dicom/RP.dcm");
  // Capturing begins after the test file is written, so the output checked below is that of
  // loading and reading alone.
  test::CapturedOutput output;
  loadAndRead(path);
  EXPECT_EQ(calls, (std::vector<std::string>{"loaded", "read"}));
  EXPECT_TRUE(plan.isRTPlan());
  EXPECT_TRUE(output.messages().empty()) << output.text();

  // The plan-level values as stored; a multi-valued attribute gives its first.
  EXPECT_EQ(plan.getRTPlanLabel(), "PLAN-A");
  EXPECT_EQ(plan.getRTPlanName(), "Prostate");
  EXPECT_EQ(plan.getRTPlanDate(), "20261201");
  EXPECT_EQ(plan.getRTPlanTime(), "101500");
  EXPECT_EQ(plan.getModality(), "RTPLAN");
  EXPECT_EQ(plan.getPlanIntent(), "CURATIVE");
  EXPECT_EQ(plan.getRTPlanGeometry(), "PATIENT");
  EXPECT_EQ(plan.getApprovalStatus(), "APPROVED");
  EXPECT_EQ(plan.getPatientName(), "Doe^Jane");
  EXPECT_EQ(plan.getPatientID(), "P-001");
  EXPECT_EQ(plan.getPatientBirthDate(), "19700102");
  EXPECT_EQ(plan.getPatientSex(), "F");
  EXPECT_EQ(plan.getPatientAge(), "056Y");
  EXPECT_DOUBLE_EQ(plan.getPatientSize(), 1.68);
  EXPECT_DOUBLE_EQ(plan.getPatientWeight(), 61.5);
  EXPECT_EQ(plan.getPhysiciansOfRecord(), "Smith^Ann");
  EXPECT_EQ(plan.getTreatmentProtocol(), "PROTO-1");
}

TEST_F(RTPlanGenericTest, AnIonPlanIsReadAfterTheRTPlanReadRefusesIt) {
  // The RT plan is read first so that the kind really has to change: a fresh object already
  // answers false to isRTPlan.
  plans::write(*plans::rt_plan(), "/root/dicom/RP.dcm");
  plans::write(*plans::rt_ion_plan(), "/root/dicom/ion.dcm");
  loadAndRead("/root/dicom/RP.dcm");
  ASSERT_TRUE(plan.isRTPlan());
  calls.clear();

  test::CapturedOutput output;
  loadAndRead("/root/dicom/ion.dcm");
  const std::vector<std::string> messages = output.messages();
  ASSERT_EQ(messages.size(), 1u) << output.text();
  // The quoted reason is left open; just the fixed beginning and the closing quote are checked.
  // This line stems from the RT attempt, after which the ion attempt succeeds and calls back once.
  EXPECT_EQ(messages[0].rfind("Error: Cannot read RT plan dataset \"", 0), 0u) << messages[0];
  EXPECT_EQ(messages[0].back(), '"');
  EXPECT_EQ(calls, (std::vector<std::string>{"loaded", "read"}));
  EXPECT_FALSE(plan.isRTPlan());
  EXPECT_EQ(plan.getRTPlanLabel(), "ION-A");
  EXPECT_EQ(plan.getPlanIntent(), "RESEARCH");
  EXPECT_EQ(plan.getFractionGroup(0).getNumberOfFractionsPlanned(), 20);
  std::vector<std::string> beams;
  plan.forEachBeam([&](const dicom::RTPlanGeneric::Beam& beam) {
    // A failed ASSERT leaves only this lambda, which still keeps std::get from running on the
    // wrong alternative. The length of beams is then checked after the visit.
    ASSERT_TRUE(std::holds_alternative<dicom::RTBeamIon>(beam));
    beams.push_back(std::get<dicom::RTBeamIon>(beam).getBeamName());
  });
  EXPECT_EQ(beams, std::vector<std::string>{"P1"});
  // The arguments are the fraction group and the position of the reference within it, not a beam
  // number.
  EXPECT_EQ(plan.getReferencedIonBeam(0, 0).getBeamName(), "P1");
  EXPECT_EQ(plan.getIonBeam(0).getFinalCumulativeMetersetWeight(), 2.0);
}

TEST_F(RTPlanGenericTest, AMissingFileIsLoggedWithoutItsPathAndChangesNothing) {
  // A good plan is read first, so that there is something a failed load could wrongly replace.
  loadAndRead(plans::write(*plans::rt_plan(), "/root/dicom/RP.dcm"));
  calls.clear();

  test::CapturedOutput output;
  loadAndRead("/root/dicom/missing.dcm");
  const std::vector<std::string> messages = output.messages();
  ASSERT_EQ(messages.size(), 1u) << output.text();
  EXPECT_EQ(messages[0].rfind("Error: Cannot load DICOM file \"", 0), 0u) << messages[0];
  // The message may give a reason but must not repeat the file name.
  EXPECT_EQ(messages[0].find("missing.dcm"), std::string::npos) << messages[0];
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(plan.isRTPlan());
  EXPECT_EQ(plan.getRTPlanLabel(), "PLAN-A");
  // The file keeps the dataset it loaded last.
  dicom::RTPlanGeneric again(*file.getDataset(), [&] { calls.push_back("read"); });
  EXPECT_EQ(again.getRTPlanLabel(), "PLAN-A");
}

// Files beyond the reader's bounds are refused before the library reads
// them, whatever their encoding, and the plan read before stays.
TEST_F(RTPlanGenericTest, FilesBeyondTheSizeItemAndDepthBoundsAreRefusedUnread) {
  loadAndRead(plans::write(*plans::rt_plan(), "/root/dicom/RP.dcm"));
  calls.clear();
  // Writes the lowest byte first. For example 20001 is 0x4E21 and becomes the bytes 21 4E 00 00.
  const auto u32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
                       static_cast<char>(v >> 24)};
  };
  // Implicit little endian without a meta header: tag, then a 32-bit length.
  const auto implicit = [&](std::size_t depth, std::size_t items) {
    // The length 4 is passed to std::string because the literal contains zero bytes, at which the
    // constructor without a length would stop. The value "1 " is two characters, matching the
    // length field of 2.
    std::string bytes = std::string("\x08\x00\x16\x00", 4) + u32(2) + "1 ";
    // Sequences in items of sequences, the innermost holding the empty items.
    const std::string sequence = std::string("\x0A\x30\xA2\x03", 4) + u32(0xFFFFFFFF);
    const std::string item = std::string("\xFE\xFF\x00\xE0", 4);
    // The loop starts at 1 because the innermost sequence is added after it. implicit(17, 0)
    // therefore writes 16 wrapping sequences and one more, 17 in all, while implicit(1, n) writes
    // no wrapper.
    for (std::size_t i = 1; i < depth; ++i) bytes += sequence + item + u32(0xFFFFFFFF);
    bytes += sequence;
    // These items state a length of 0 and need no end marker, unlike the wrapping items, whose
    // length is left undefined.
    for (std::size_t i = 0; i < items; ++i) bytes += item + u32(0);
    const std::string sequence_end = std::string("\xFE\xFF\xDD\xE0", 4) + u32(0);
    bytes += sequence_end;
    // Closes the wrappers from the inside out, for each one first the item and then its sequence,
    // as many times as the opening loop ran.
    for (std::size_t i = 1; i < depth; ++i) bytes += std::string("\xFE\xFF\x0D\xE0", 4) + u32(0) + sequence_end;
    return bytes;
  };
  // The cases lie beyond one bound each, except the 100,000 deep one: its wrapping items also
  // exceed 20000, yet the depth must be the reason given. Each wrapper takes 32 bytes, so that
  // file has about 3.2 million bytes and stays below the size bound.
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"a file of 9 MiB", std::string(9 * 1024 * 1024, '\0'), "the file is larger than 8388608 bytes"},
      {"sequences 17 deep", implicit(17, 0), "the file nests sequences more than 16 deep"},
      {"sequences 100,000 deep", implicit(100000, 0), "the file nests sequences more than 16 deep"},
      {"20,001 items", implicit(1, 20001), "the file holds more than 20000 items"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::CapturedOutput output;
    // Every round overwrites the same file, and the plan read at the start must survive all of
    // them.
    root.write("/root/dicom/big.dcm", c.bytes);
    loadAndRead("/root/dicom/big.dcm");
    const std::vector<std::string> messages = output.messages();
    ASSERT_EQ(messages.size(), 1u) << output.text();
    // The complete line is compared here, so a change to a bound or to its wording in the reader
    // has to be repeated in the table.
    EXPECT_EQ(messages[0], "Error: Cannot load DICOM file \"" + std::string(c.reason) + "\"");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(plan.getRTPlanLabel(), "PLAN-A");
  }
  // Within the bounds the same encoding reaches the library.
  test::CapturedOutput output;
  // 16 levels are just allowed, and the 15 wrapping items plus 19000 empty ones make 19015, below
  // 20000. The load succeeds, but the dataset is no plan, so "read" is not recorded.
  root.write("/root/dicom/big.dcm", implicit(16, 19000));
  loadAndRead("/root/dicom/big.dcm");
  EXPECT_EQ(calls, std::vector<std::string>{"loaded"}) << output.text();
}

TEST_F(RTPlanGenericTest, PathsOutsideTheDeviceRootAreNotOpened) {
  // A plan file outside the root, reached through each way out.
  const std::string outside = root.outside() + "/RP.dcm";
  // Saved through DCMTK itself under the real path, since the file has to lie outside the device
  // root. It is a valid RT plan, so a path that did get through would be read and change the kind.
  ASSERT_TRUE(plans::rt_plan()->saveFile(outside.c_str(), EXS_LittleEndianExplicit).good());
  for (const std::string& escape : root.escapes("RP.dcm")) {
    test::CapturedOutput output;
    loadAndRead(escape);
    EXPECT_TRUE(calls.empty()) << escape;
    EXPECT_EQ(count_starting(output.messages(), "Error: "), 1u) << escape;
  }
  // Still the kind of a fresh object, which confirms that no escape led to the plan outside.
  EXPECT_FALSE(plan.isRTPlan());
}

TEST_F(RTPlanGenericTest, ADatasetThatNeitherReadAcceptsLeavesTheKind) {
  plans::write(*plans::image(), "/root/dicom/image.dcm");
  // Runs with each kind set beforehand, because a refused dataset must keep the current kind and
  // not fall back to a fixed one.
  for (const bool ion : {false, true}) {
    plan.setIonPlan(ion);
    calls.clear();
    test::CapturedOutput output;
    loadAndRead("/root/dicom/image.dcm");
    const std::vector<std::string> messages = output.messages();
    ASSERT_EQ(messages.size(), 2u) << output.text();
    // Both attempts fail and log one line each, the RT attempt first, whichever kind was set
    // before.
    EXPECT_EQ(messages[0].rfind("Error: Cannot read RT plan dataset \"", 0), 0u) << messages[0];
    EXPECT_EQ(messages[1].rfind("Error: Cannot read RTIon plan dataset \"", 0), 0u) << messages[1];
    EXPECT_EQ(calls, std::vector<std::string>{"loaded"});
    EXPECT_EQ(plan.isRTPlan(), !ion);
  }
}

TEST_F(RTPlanGenericTest, MissingAndEmptyAttributesGiveNeutralValues) {
  auto file_format = plans::rt_plan();
  DcmDataset& data = *file_format->getDataset();
  // Prepares two different situations, an attribute that is absent and attributes that are present
  // without a value. Getters must treat them alike.
  data.findAndDeleteElement(DCM_PlanIntent);
  data.putAndInsertString(DCM_RTPlanName, "");
  data.putAndInsertString(DCM_PatientWeight, "");
  loadAndRead(plans::write(*file_format, "/root/dicom/RP.dcm"));
  ASSERT_TRUE(plan.isRTPlan());

  test::CapturedOutput output;
  EXPECT_EQ(plan.getPlanIntent(), "");
  EXPECT_EQ(plan.getRTPlanName(), "");
  EXPECT_EQ(plan.getPrescriptionDescription(), "");
  EXPECT_EQ(plan.getPatientWeight(), 0.0);
  // The weight and the body mass index are the two numbers without a value, and they account for
  // the two lines expected below. The three texts before them stay silent.
  EXPECT_EQ(plan.getPatientBodyMassIndex(), 0.0);
  // Only the numbers are failures of the library; each is one line.
  EXPECT_EQ(count_starting(output.messages(), kPlanAccessError), 2u);
}

TEST_F(RTPlanGenericTest, APositionOutsideTheFractionGroupsIsAnEmptyView) {
  loadAndRead(plans::write(*plans::rt_plan(), "/root/dicom/RP.dcm"));
  test::CapturedOutput output;
  // The plan has two fraction groups, so position 5 has no item. The view is returned all the same
  // and can be asked like any other.
  const dicom::RTFractionGroup missing = plan.getFractionGroup(5);
  EXPECT_EQ(missing.getFractionGroupDescription(), "");
  EXPECT_EQ(missing.getNumberOfFractionsPlanned(), 0);
  EXPECT_EQ(missing.getNumberOfBeams(), 0);
  EXPECT_EQ(missing.getBeamDoseMeaning(), "");
  int referenced = 0;
  missing.forEachReferencedBeam([&](const dicom::ReferencedBeamFraction&) { ++referenced; });
  EXPECT_EQ(referenced, 0);
  const std::vector<std::string> messages = output.messages();
  // Four getters give four lines, including those for texts: on an empty view a text getter logs
  // too, while a missing text in an existing item does not. The visit adds no line.
  EXPECT_EQ(messages.size(), 4u);
  EXPECT_EQ(count_starting(messages, kPlanAccessError + "\""), 4u);

  std::vector<int> planned;
  plan.forEachFractionGroup(
      [&](const dicom::RTFractionGroup& group) { planned.push_back(group.getNumberOfFractionsPlanned()); });
  EXPECT_EQ(planned, (std::vector<int>{30, 5}));
}

TEST_F(RTPlanGenericTest, AReferencedBeamIsFoundByItsBeamNumber) {
  // The argument sets the number of the second beam, as the plan made with 3 shows further down.
  loadAndRead(plans::write(*plans::rt_plan(2), "/root/dicom/RP.dcm"));
  EXPECT_EQ(plan.getReferencedBeam(0, 0).getBeamName(), "AP");
  EXPECT_EQ(plan.getReferencedBeam(0, 1).getBeamName(), "LAT");
  // The meterset comes from the reference inside the fraction group, at position 1 there.
  EXPECT_EQ(plan.getBeamMeterset(0, 1), 200.0);

  // Beams 1 and 3: nothing carries number 2.
  loadAndRead(plans::write(*plans::rt_plan(3), "/root/dicom/RP3.dcm"));
  EXPECT_EQ(plan.getBeam(1).getBeamNumber(), 3);
  test::CapturedOutput output;
  // The second reference names beam 2, but the beams carry 1 and 3. A lookup by position would
  // return beam 3 here; the lookup by number finds nothing and gives an empty view.
  const dicom::RTBeam none = plan.getReferencedBeam(0, 1);
  EXPECT_EQ(none.getBeamName(), "");
  EXPECT_EQ(none.getBeamNumber(), 0);
  // One line for each of the two getters; the failed lookup itself logs nothing.
  EXPECT_EQ(count_starting(output.messages(), kPlanAccessError), 2u);
}

TEST_F(RTPlanGenericTest, ControlPointMetersetIsTheWeightShareOfTheBeamMeterset) {
  auto file_format = plans::rt_plan();
  // The pointers lead to items owned by file_format, so nothing is freed here, and the change must
  // be made before the plan is written.
  DcmItem* group = nullptr;
  ASSERT_TRUE(file_format->getDataset()->findAndGetSequenceItem(DCM_FractionGroupSequence, group, 0).good());
  DcmItem* first = nullptr;
  ASSERT_TRUE(group->findAndGetSequenceItem(DCM_ReferencedBeamSequence, first, 0).good());
  first->putAndInsertString(DCM_BeamMeterset, "200");
  loadAndRead(plans::write(*file_format, "/root/dicom/RP.dcm"));

  // Beam 1: weights 0, 0.5, 1 of a final weight 1; meterset 200.
  EXPECT_DOUBLE_EQ(plan.getControlPointMeterset(0, 0, 1), 100.0);
  EXPECT_DOUBLE_EQ(plan.getControlPointMeterset(0, 0, 2), 200.0);
  EXPECT_DOUBLE_EQ(plan.getControlPointMeterset(0, 0, 0), 0.0);
}

TEST_F(RTPlanGenericTest, AFinalWeightOfZeroGivesZeroInsteadOfADivision) {
  auto file_format = plans::rt_plan();
  DcmItem* beam = nullptr;
  ASSERT_TRUE(file_format->getDataset()->findAndGetSequenceItem(DCM_BeamSequence, beam, 0).good());
  // Only the final weight is changed; control point 1 keeps its weight of 0.5, so the quotient
  // would be 0.5 / 0.
  beam->putAndInsertString(DCM_FinalCumulativeMetersetWeight, "0");
  loadAndRead(plans::write(*file_format, "/root/dicom/RP.dcm"));

  test::CapturedOutput output;
  EXPECT_EQ(plan.getControlPointMeterset(0, 0, 1), 0.0);
  const std::vector<std::string> messages = output.messages();
  ASSERT_EQ(messages.size(), 1u) << output.text();
  EXPECT_EQ(messages[0].rfind("Error: ", 0), 0u);
  // The message must give the beam's number, 1, and not its position, which is 0.
  EXPECT_NE(messages[0].find("beam number 1"), std::string::npos) << messages[0];
}

TEST_F(RTPlanGenericTest, EachPlanKeepsItsOwnKind) {
  plans::write(*plans::rt_ion_plan(), "/root/dicom/ion.dcm");
  loadAndRead(plans::write(*plans::rt_plan(), "/root/dicom/RP.dcm"));
  ASSERT_TRUE(plan.isRTPlan());

  // This constructor loads at once, so the dataset can be used on the next line; the empty
  // callbacks are there because load and read call them on success.
  dicom::File ion_file("/root/dicom/ion.dcm", [] {});
  dicom::RTPlanGeneric ion_plan(*ion_file.getDataset(), [] {});
  EXPECT_FALSE(ion_plan.isRTPlan());
  EXPECT_EQ(ion_plan.getRTPlanLabel(), "ION-A");
  EXPECT_TRUE(plan.isRTPlan());
  EXPECT_EQ(plan.getRTPlanLabel(), "PLAN-A");

  // setIonPlan switches only its own object's information object.
  plan.setIonPlan(true);
  EXPECT_EQ(plan.getRTPlanLabel(), "");
  EXPECT_EQ(ion_plan.getRTPlanLabel(), "ION-A");
  plan.setIonPlan(false);
  EXPECT_EQ(plan.getRTPlanLabel(), "PLAN-A");
}

TEST_F(RTPlanGenericTest, EmptyCallbacksAndVisitorsThrowOnlyWhenCalled) {
  plans::write(*plans::rt_plan(), "/root/dicom/RP.dcm");
  // The exception comes from calling the empty callback after the file was loaded, so the dataset
  // is available for the read below.
  EXPECT_THROW(file.load("/root/dicom/RP.dcm", nullptr), std::bad_function_call);
  // The read is complete before its callback is called, so the plan has become an RT plan in spite
  // of the exception.
  EXPECT_THROW(plan.read(*file.getDataset(), nullptr), std::bad_function_call);
  EXPECT_TRUE(plan.isRTPlan());
  EXPECT_THROW(plan.forEachFractionGroup(nullptr), std::bad_function_call);
  EXPECT_THROW(plan.forEachBeam(nullptr), std::bad_function_call);
  {
    test::CapturedOutput output;
    // Stands without a macro, since an exception here would fail the test anyway.
    file.load("/root/dicom/missing.dcm", nullptr);  // failed: nothing to call
  }
  // Sequences without items call nothing.
  EXPECT_NO_THROW(plan.getFractionGroup(1).forEachReferencedBeam(nullptr));
  // The ion side of this plan was not filled by any read, so it has neither beams nor fraction
  // groups to visit.
  plan.setIonPlan(true);
  EXPECT_NO_THROW(plan.forEachBeam(nullptr));
  EXPECT_NO_THROW(plan.forEachFractionGroup(nullptr));
}

}  // namespace
