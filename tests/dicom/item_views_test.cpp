/*
 * Checks the views that a plan hands out for the items of its sequences, from fraction groups and
 * beams down to control points and applicators. The fixture writes an RT plan and an ion plan
 * below a test device root, loads each through its own dicom::File and reads it into its own
 * RTPlanGeneric. The tests then walk from the plan to a view by position and compare its getters
 * with the stored values. A position without an item still gives a view, an empty one, whose
 * getters log an access error and answer with a neutral value. Captured output is used to count
 * those errors.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dicom/File.h"
#include "dicom/RTPlanGeneric.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"
#include "support/DicomPlans.h"

namespace {

namespace plans = test::dicom_plans;

// The opening quote belongs to the prefix, so a line that continues differently after "item data "
// is not counted.
const std::string kViewAccessError = "Error: Cannot access item data \"";

// Starting rfind at position 0 leaves the beginning of the message as the only possible match, so
// this is a prefix test and the reason after the quote may vary.
std::size_t view_error_lines(test::CapturedOutput& output) {
  std::size_t count = 0;
  for (const std::string& message : output.messages())
    if (message.rfind(kViewAccessError, 0) == 0) ++count;
  return count;
}

// The test RT Plan and RT Ion Plan, each read into a plan object of its own.
class ItemViewsTest : public ::testing::Test {
 protected:
  // The files have to exist before load, and each read sits in the load callback because it needs
  // the loaded dataset. A plan object that has read nothing answers false to isRTPlan, so the
  // first assertion also shows that the RT read took place.
  void SetUp() override {
    plans::write(*plans::rt_plan(), "/root/dicom/RP.dcm");
    plans::write(*plans::rt_ion_plan(), "/root/dicom/ion.dcm");
    rt_file.load("/root/dicom/RP.dcm", [&] { rt.read(*rt_file.getDataset(), [] {}); });
    ion_file.load("/root/dicom/ion.dcm", [&] { ion.read(*ion_file.getDataset(), [] {}); });
    ASSERT_TRUE(rt.isRTPlan());
    ASSERT_FALSE(ion.isRTPlan());
  }

  // Declared first, so it is constructed before the files and plans and destroyed after them.
  test::DeviceRoot root;
  dicom::File rt_file;
  dicom::File ion_file;
  dicom::RTPlanGeneric rt;
  dicom::RTPlanGeneric ion;
};

TEST_F(ItemViewsTest, FractionGroupAndReferencedBeamGetters) {
  const dicom::RTFractionGroup group = rt.getFractionGroup(0);
  EXPECT_EQ(group.getFractionGroupDescription(), "Primary");
  EXPECT_EQ(group.getNumberOfFractionsPlanned(), 30);
  EXPECT_EQ(group.getNumberOfBeams(), 2);
  std::vector<int> numbers;
  group.forEachReferencedBeam(
      [&](const dicom::ReferencedBeamFraction& entry) { numbers.push_back(entry.getReferencedBeamNumber()); });
  // Comparing the collected vector checks the number of visits and their order together.
  EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
  // 1.2 has no exact binary form and is compared with a small tolerance; 150 is exact in a double
  // and can be compared directly.
  EXPECT_DOUBLE_EQ(group.getReferencedBeam(0).getBeamDose(), 1.2);
  EXPECT_EQ(group.getReferencedBeam(0).getBeamMeterset(), 150.0);
}

TEST_F(ItemViewsTest, AFractionGroupWithoutReferencedBeamsVisitsNothing) {
  const dicom::RTFractionGroup boost = rt.getFractionGroup(1);
  int visited = 0;
  boost.forEachReferencedBeam([&](const dicom::ReferencedBeamFraction&) { ++visited; });
  EXPECT_EQ(visited, 0);
  // Capturing starts after the visit, so the one expected line belongs to the getter on the
  // missing entry.
  test::CapturedOutput output;
  EXPECT_EQ(boost.getReferencedBeam(0).getBeamMeterset(), 0.0);
  EXPECT_EQ(view_error_lines(output), 1u);
}

TEST_F(ItemViewsTest, BeamGettersAndControlPointsInSequenceOrder) {
  const dicom::RTBeam beam = rt.getBeam(0);
  EXPECT_EQ(beam.getBeamNumber(), 1);
  EXPECT_EQ(beam.getBeamName(), "AP");
  EXPECT_EQ(beam.getBeamType(), "STATIC");
  EXPECT_EQ(beam.getRadiationType(), "PHOTON");
  EXPECT_EQ(beam.getTreatmentMachineName(), "ROOM1");
  EXPECT_EQ(beam.getPrimaryDosimeterUnit(), "MU");
  EXPECT_EQ(beam.getSourceAxisDistance(), 1000.0);
  EXPECT_EQ(beam.getFinalCumulativeMetersetWeight(), 1.0);

  std::vector<int> indices;
  std::vector<double> angles;
  beam.forEachControlPoint([&](const dicom::ControlPoint& point) {
    indices.push_back(point.getControlPointIndex());
    angles.push_back(point.getGantryAngle());
  });
  EXPECT_EQ(indices, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(angles, (std::vector<double>{0.0, 90.0, 180.0}));

  test::CapturedOutput output;
  // Positions count from 0, so with three control points 3 is the first one past the end. The
  // single line covers both calls: fetching the empty view adds none of its own.
  EXPECT_EQ(beam.getControlPoint(3).getGantryAngle(), 0.0);
  EXPECT_EQ(view_error_lines(output), 1u);
}

TEST_F(ItemViewsTest, ForEachBeamHandsOutTheRTBeamsOfAnRTPlan) {
  std::vector<std::string> names;
  rt.forEachBeam([&](const dicom::RTPlanGeneric::Beam& beam) {
    // Beam is a variant of the RT and the ion view; the generic lambda compiles for both because
    // each has getBeamName.
    std::visit([&](const auto& view) { names.push_back(view.getBeamName()); }, beam);
    EXPECT_TRUE(std::holds_alternative<dicom::RTBeam>(beam));
  });
  EXPECT_EQ(names, (std::vector<std::string>{"AP", "LAT"}));
}

TEST_F(ItemViewsTest, IsocenterPositionIsReadWholeOrNotAtAll) {
  // The whole vector is compared, so a missing or additional coordinate fails just like a wrong
  // one.
  EXPECT_EQ(rt.getBeam(0).getControlPoint(0).getIsocenterPosition(), (std::vector<double>{0.0, 10.5, -3.0}));
  test::CapturedOutput output;
  EXPECT_TRUE(rt.getBeam(1).getControlPoint(0).getIsocenterPosition().empty());
  EXPECT_TRUE(rt.getBeam(0).getControlPoint(9).getIsocenterPosition().empty());
  EXPECT_EQ(view_error_lines(output), 1u);  // the empty item's; a missing value is no failure
}

TEST_F(ItemViewsTest, SinglePrecisionValuesAreWidenedExactly) {
  const double pitch = rt.getBeam(0).getControlPoint(0).getGantryPitchAngle();
  // The float nearest to 0.1 is 0.10000000149011612 when widened, while the double nearest to 0.1
  // is a different number. A conversion that went through rounded decimal text would give 0.1 and
  // fail here.
  EXPECT_EQ(pitch, static_cast<double>(0.1f));
  EXPECT_EQ(pitch, 0.10000000149011612);
  EXPECT_NE(pitch, 0.1);

  const dicom::RTApplicator applicator = rt.getBeam(0).getApplicator(0);
  EXPECT_EQ(applicator.getApplicatorID(), "A10");
  EXPECT_EQ(applicator.getApplicatorType(), "ELECTRON_SQUARE");
  EXPECT_EQ(applicator.getSourceToApplicatorMountingPositionDistance(), 950.5);
  std::vector<std::string> shapes;
  std::vector<double> openings;
  applicator.forEachApplicatorGeometry([&](const dicom::RTApplicatorGeometry& geometry) {
    shapes.push_back(geometry.getApplicatorApertureShape());
    openings.push_back(geometry.getApplicatorOpening());
  });
  EXPECT_EQ(shapes, std::vector<std::string>{"SYM_SQUARE"});
  EXPECT_EQ(openings, std::vector<double>{100.0});
  int applicators = 0;
  rt.getBeam(0).forEachApplicator([&](const dicom::RTApplicator&) { ++applicators; });
  EXPECT_EQ(applicators, 1);
}

TEST_F(ItemViewsTest, IonBeamControlPoints) {
  const dicom::RTBeamIon beam = ion.getIonBeam(0);
  EXPECT_EQ(beam.getBeamNumber(), 1);
  EXPECT_EQ(beam.getBeamName(), "P1");
  EXPECT_EQ(beam.getIonControlPoint(0).getGantryAngle(), 90.0);
  int points = 0;
  beam.forEachIonControlPoint([&](const dicom::IonControlPoint&) { ++points; });
  EXPECT_EQ(points, 1);
  // This ion beam has no applicators, so the visitor is not called and the count stays 0.
  int applicators = 0;
  beam.forEachApplicator([&](const dicom::RTBeamIon::Applicator&) { ++applicators; });
  EXPECT_EQ(applicators, 0);
}

TEST_F(ItemViewsTest, EveryGetterOfAnEmptyViewLogsAndAnswersNeutral) {
  // The views below are fetched under capture as well. Since the lines must equal the number of
  // getters, fetching a child from an empty view has to stay silent.
  test::CapturedOutput output;
  const dicom::RTBeam beam = rt.getBeam(7);
  const dicom::ControlPoint point = beam.getControlPoint(0);
  const dicom::RTApplicator applicator = beam.getApplicator(0);
  const dicom::ReferencedBeamFraction entry = rt.getFractionGroup(9).getReferencedBeam(0);
  // Each entry calls one getter on an empty view and tells whether the answer was neutral. The
  // lambdas hold references and run only in the loop below, so the views must outlive the vector.
  // The last entry shows that a default-constructed view behaves like one from a missing position.
  const std::vector<std::function<bool()>> neutral = {
      [&] { return beam.getBeamNumber() == 0; },
      [&] { return beam.getBeamDescription().empty(); },
      [&] { return beam.getManufacturer().empty(); },
      [&] { return beam.getInstitutionName().empty(); },
      [&] { return beam.getInstitutionAddress().empty(); },
      [&] { return beam.getDeviceSerialNumber().empty(); },
      [&] { return beam.getReferencedPatientSetupNumber() == 0; },
      [&] { return beam.getReferencedToleranceTableNumber() == 0; },
      [&] { return point.getNominalBeamEnergy() == 0.0; },
      [&] { return point.getDoseRateSet() == 0.0; },
      [&] { return point.getGantryRotationDirection().empty(); },
      [&] { return point.getGantryPitchAngle() == 0.0; },
      [&] { return point.getGantryPitchRotationDirection().empty(); },
      [&] { return point.getPatientSupportAngle() == 0.0; },
      [&] { return point.getExternalContourEntryPoint() == 0.0; },
      [&] { return applicator.getAccessoryCode().empty(); },
      [&] { return entry.getBeamDeliveryDurationLimit() == 0.0; },
      [&] { return ion.getIonBeam(3).getFinalCumulativeMetersetWeight() == 0.0; },
      [&] { return ion.getIonBeam(0).getIonControlPoint(4).getGantryAngle() == 0.0; },
      [&] { return dicom::RTApplicatorGeometry().getApplicatorOpening() == 0.0; },
  };
  for (std::size_t i = 0; i < neutral.size(); ++i) EXPECT_TRUE(neutral[i]()) << "getter " << i;
  // A new entry raises both sides by one, provided that its lambda calls a single logging getter.
  EXPECT_EQ(view_error_lines(output), neutral.size());
}

TEST_F(ItemViewsTest, EmptyVisitorsThrowOnlyWithItemsToVisit) {
  const dicom::RTBeam beam = rt.getBeam(0);
  // nullptr converts to an empty std::function, which throws when it is called, and that happens
  // at the first item.
  EXPECT_THROW(beam.forEachControlPoint(nullptr), std::bad_function_call);
  EXPECT_THROW(beam.forEachApplicator(nullptr), std::bad_function_call);
  EXPECT_THROW(beam.getApplicator(0).forEachApplicatorGeometry(nullptr), std::bad_function_call);
  EXPECT_THROW(rt.getFractionGroup(0).forEachReferencedBeam(nullptr), std::bad_function_call);
  EXPECT_THROW(ion.getIonBeam(0).forEachIonControlPoint(nullptr), std::bad_function_call);
  // With no applicators here, and no beam at position 5 below, the empty function is not reached.
  EXPECT_NO_THROW(ion.getIonBeam(0).forEachApplicator(nullptr));
  EXPECT_NO_THROW(rt.getBeam(5).forEachControlPoint(nullptr));
}

}  // namespace
