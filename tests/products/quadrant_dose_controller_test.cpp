// The quadrant dose controller over a quadrant detector of four test channels
// and their sum, its block in the simulated PRU shared RAM played by the dose
// stand-in on manual time: what it takes from the detector, its two distance
// interlocks (settings, permits, page), a session stopped by the beam leaving
// the nominal position, the condition time, the gating by "dose_detected",
// clearing the latch, and the interlocks built disabled.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "controls/DoseControllerFixture.h"
#include "formats/HTML.h"
#include "products/QuadrantDetector.h"
#include "products/QuadrantDoseController.h"
#include "support/HtmlElements.h"

namespace {

using test::attr;
using test::named;

constexpr const char* kStoppingDistanceEnabled = "stopping_permit/distance_from_nominal_interlock/enabled/value";
constexpr const char* kPausingDistanceEnabled = "pausing_permit/distance_from_nominal_interlock/enabled/value";
// Wide enough that a beam 5 mm off the nominal position still lights every
// quadrant: along one axis the position reaches 3 k sigma at full imbalance.
constexpr double kQuadrantSigmaMm = 3.0;
constexpr float kDosingCurrentNa = 100.0f;  // far above the 1 nA threshold
constexpr float kBackgroundCurrentNa = 0.5f;

class QuadrantDoseControllerTest : public test::DoseControllerTest {
 protected:
  void TearDown() override {
    board->stopRealTime();
    test::stop_and_destroy(controller);
    test::stop_and_destroy(detector);
    for (auto& channel : channels) test::stop_and_destroy(channel);
    DoseControllerTest::TearDown();
  }

  // The detector over the fixture's scale input as channel 1, three more
  // channels and the fixture's observed input as the channel sum; the
  // controller over the detector.
  std::unique_ptr<DoseController> makeController(const VTree& config) override {
    for (int i = 0; i < 3; ++i)
      channels.push_back(std::make_unique<AnalogInIO>(
          named(&root, ("channel_" + std::to_string(i + 2)).c_str()).set("units", "nA")));
    detector = std::make_unique<QuadrantDetector>(
        named(&root, "quadrant_detector").set("beam_sigma/value", std::to_string(kQuadrantSigmaMm)), *scale,
        *channels[0], *channels[1], *channels[2], *observed);
    auto made = std::make_unique<QuadrantDoseController>(config, root.admin, table, *detector);
    quadrant = made.get();
    return made;
  }

  // The beam `mm` above the nominal position (0, 0) with `total` nA over the
  // four channels, computed at once as a new sample would.
  void beam(double mm, float total = kDosingCurrentNa) {
    const double t = mm / (3 * QuadrantDetector::kWeight * kQuadrantSigmaMm);
    ASSERT_LE(std::abs(t), 1.0) << "beyond full imbalance";
    const auto upper = static_cast<float>(total / 4 * (1 + t));
    const auto lower = static_cast<float>(total / 4 * (1 - t));
    scale->value.set(upper);
    channels[0]->value.set(upper);
    channels[1]->value.set(lower);
    channels[2]->value.set(lower);
    observed->value.set(total);
    detector->computePosition();
  }

  // Control-loop cycles of 1 ms each for `seconds`.
  void hold(double seconds) {
    for (long i = std::lround(seconds * 1000); i > 0; --i) cycle();
  }

  // A session under way with the beam at 0.5 mm.
  void startSession() {
    code = 1000;  // 100 nA on the scale input
    beam(0.5);
    quadrant->charge_prescription.value.set(1000.0);  // far beyond the test's seconds
    ASSERT_TRUE(cycleUntil([&] { return quadrant->stateText() == "ready"; }));
    press(quadrant->start_button);
    ASSERT_TRUE(cycleUntil([&] { return quadrant->isActive() && quadrant->stateText() == "dosing"; }));
    ASSERT_TRUE(quadrant->dose_detected.value.get());
  }

  int stoppingState() const { return quadrant->stopping_distance_interlock.value.get(); }
  int pausingState() const { return quadrant->pausing_distance_interlock.value.get(); }

  std::vector<std::unique_ptr<AnalogInIO>> channels;
  std::unique_ptr<QuadrantDetector> detector;
  QuadrantDoseController* quadrant = nullptr;
};

VTree both_distance_interlocks_enabled() {
  return VTree().set(kStoppingDistanceEnabled, "true").set(kPausingDistanceEnabled, "true");
}

// --- construction ----------------------------------------------------------------------

TEST_F(QuadrantDoseControllerTest, TheDoseControllerTakesItsInputsFromTheDetector) {
  build();
  QuadrantDoseController& c = *quadrant;
  EXPECT_EQ(std::string(c.getName()), "dose_controller");
  EXPECT_EQ(c.getLabel(), "Dose Controller");
  EXPECT_EQ(&c.detector(), detector.get());
  EXPECT_EQ(&c.scaleInput(), &detector->channel_1);
  EXPECT_EQ(&c.observedInput(), &detector->channel_sum);

  // Dose is detected on the detector's sum.
  beam(0.0, kBackgroundCurrentNa);
  cycle();
  cycle();
  EXPECT_FALSE(c.dose_detected.value.get());
  beam(0.0, kDosingCurrentNa);
  cycle();
  cycle();
  EXPECT_TRUE(c.dose_detected.value.get());
}

TEST_F(QuadrantDoseControllerTest, TheDistanceInterlocksAreThePermitsOwnAndStartDisabled) {
  build();
  QuadrantDoseController& c = *quadrant;
  beam(0.7);
  struct Expected {
    RangeEnableInterlockIO* interlock;
    PermitIO* permit;
    bool latching;
  };
  const Expected expected[] = {{&c.stopping_distance_interlock, &c.stopping_permit, true},
                               {&c.pausing_distance_interlock, &c.pausing_permit, false}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.permit->getName());
    RangeEnableInterlockIO& i = *e.interlock;
    EXPECT_EQ(std::string(i.getName()), "distance_from_nominal_interlock");
    EXPECT_EQ(i.getLabel(), "Distance from Nominal Limit");
    EXPECT_EQ(i.detail.get(), "While the dose is enabled, the beam position must be within the distance limit.");
    EXPECT_EQ(i.getParent(), e.permit);
    EXPECT_EQ(i.getPath(), e.permit->getPath() + "/distance_from_nominal_interlock");
    EXPECT_FALSE(i.enabled.value.get());
    EXPECT_EQ(i.latching.value.get(), e.latching);
    EXPECT_EQ(i.upper_limit.value.get(), 1.0);
    EXPECT_EQ(i.upper_limit.units.get(), "mm");
    EXPECT_TRUE(i.lower_limit.value.isUnset());
    EXPECT_EQ(i.condition_time.value.get(), 0.1);
    EXPECT_TRUE(i.enable_polarity.value.get());
    // It watches the detector's distance.
    EXPECT_NEAR(i.observedValue(), 0.7, 1e-5);
    // Built last under its permit, the permit's own interlock.
    const std::vector<InterlockIO*>& list = e.permit->interlocks();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back(), &i);
  }
  // The stopping one is built first.
  EXPECT_LT(c.stopping_distance_interlock.getSerial(), c.pausing_distance_interlock.getSerial());

  // The page shows each under its permit.
  HTML content;
  static_cast<const ControllerBase&>(c).renderContentHTML(content);
  for (const Expected& e : expected) {
    const std::string label = e.permit->getLabel();
    const HTML* section = nullptr;
    for (std::size_t s = 0; s < content.childCount(); ++s) {
      const auto labels = test::all(content.child(s), "label");
      if (!labels.empty() && labels[0]->text() == label) section = &content.child(s);
    }
    ASSERT_NE(section, nullptr) << label;
    const std::vector<std::string> shown = test::paths_of(*section);
    EXPECT_NE(std::find(shown.begin(), shown.end(), e.interlock->getPath()), shown.end()) << label;
  }
}

TEST_F(QuadrantDoseControllerTest, ThePageSectionIsTheDoseControllers) {
  build();
  QuadrantDoseController& c = *quadrant;
  HTML own;
  static_cast<const ControllerBase&>(c).renderHook(own);
  HTML dose;
  c.DoseController::renderHook(dose);
  ASSERT_EQ(own.childCount(), 3u);
  EXPECT_EQ(test::written(own), test::written(dose));
  // The measured current in the first section is the detector's sum.
  const std::vector<std::string> shown = test::paths_of(own.child(0));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], detector->channel_sum.getPath());

  // The controller's page begins with it.
  HTML content;
  c.renderContentHTML(content);
  ASSERT_GT(content.childCount(), 3u);
  const auto labels = test::all(content.child(0), "label");
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels[0]->text(), "Dose Accumulation Control");
}

// --- the distance interlocks ---------------------------------------------------------------

TEST_F(QuadrantDoseControllerTest, ABeamOffItsPositionForATenthOfASecondStopsTheSessionAndLatchesTheStop) {
  build(both_distance_interlocks_enabled());
  QuadrantDoseController& c = *quadrant;
  ASSERT_TRUE(c.stopping_distance_interlock.enabled.value.get());
  ASSERT_TRUE(c.pausing_distance_interlock.enabled.value.get());
  startSession();

  beam(1.2);
  EXPECT_NEAR(detector->distance_from_nominal.value.get(), 1.2, 1e-5);
  hold(0.09);
  EXPECT_EQ(c.stateText(), "dosing");
  EXPECT_EQ(stoppingState(), 0);
  EXPECT_EQ(pausingState(), 0);
  hold(0.011);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "stopped"; }, 20));
  EXPECT_EQ(stoppingState(), 1);
  EXPECT_EQ(pausingState(), 1);
  EXPECT_TRUE(c.stopping_permit.isRevoked());
  EXPECT_TRUE(c.pausing_permit.isRevoked());
  EXPECT_EQ(c.pru_command_state.value.get(), 2u);
  EXPECT_EQ(word<std::uint16_t>(0x00), 2u);

  // Back within the limit: the pause clears, the stop stays.
  beam(0.5);
  hold(0.2);
  EXPECT_EQ(stoppingState(), 1);
  EXPECT_EQ(pausingState(), 0);
  EXPECT_TRUE(c.stopping_permit.isRevoked());
  EXPECT_TRUE(c.pausing_permit.isGranted());
  EXPECT_EQ(c.stateText(), "stopped");
}

TEST_F(QuadrantDoseControllerTest, ClearFaultsReleasesTheStopAndKeepsTheInterlockArmed) {
  build(both_distance_interlocks_enabled());
  QuadrantDoseController& c = *quadrant;
  startSession();
  beam(1.2);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "stopped"; }, 200));
  beam(0.5);
  hold(0.05);
  ASSERT_EQ(stoppingState(), 1);

  press(c.clear_faults_button);
  cycle();
  EXPECT_EQ(stoppingState(), 0);
  EXPECT_TRUE(c.stopping_permit.isGranted());
  EXPECT_TRUE(c.pausing_permit.isGranted());
  EXPECT_TRUE(c.stopping_distance_interlock.enabled.value.get());

  // Still armed: the beam off its position again trips it after its time.
  beam(1.2);
  hold(0.05);
  EXPECT_EQ(stoppingState(), 0);
  ASSERT_TRUE(cycleUntil([&] { return stoppingState() == 1; }, 100));
  EXPECT_TRUE(c.stopping_permit.isRevoked());
}

TEST_F(QuadrantDoseControllerTest, ABeamOffItsPositionForLessThanATenthOfASecondDoesNotTrip) {
  build(both_distance_interlocks_enabled());
  QuadrantDoseController& c = *quadrant;
  startSession();
  // Twice just short of the condition time: each return restarts it.
  for (int excursion = 0; excursion < 2; ++excursion) {
    SCOPED_TRACE(excursion);
    beam(1.2);
    hold(0.095);
    beam(0.5);
    hold(0.2);
    EXPECT_EQ(stoppingState(), 0);
    EXPECT_EQ(pausingState(), 0);
    EXPECT_TRUE(c.stopping_permit.isGranted());
    EXPECT_TRUE(c.pausing_permit.isGranted());
    EXPECT_EQ(c.stateText(), "dosing");
  }
}

TEST_F(QuadrantDoseControllerTest, WithoutDoseDetectedNoDistanceFaults) {
  build(both_distance_interlocks_enabled());
  QuadrantDoseController& c = *quadrant;
  for (double mm : {1.2, 5.0}) {
    SCOPED_TRACE(mm);
    beam(mm, kBackgroundCurrentNa);
    hold(1.0);
    EXPECT_FALSE(c.dose_detected.value.get());
    EXPECT_NEAR(detector->distance_from_nominal.value.get(), mm, 1e-5);
    EXPECT_EQ(stoppingState(), 0);
    EXPECT_EQ(pausingState(), 0);
    EXPECT_TRUE(c.stopping_permit.isGranted());
    EXPECT_TRUE(c.pausing_permit.isGranted());
  }
  // The same beam with dose detected faults both after their time.
  beam(1.2, kDosingCurrentNa);
  cycle();
  ASSERT_TRUE(c.dose_detected.value.get());
  hold(0.05);
  EXPECT_EQ(stoppingState(), 0);
  ASSERT_TRUE(cycleUntil([&] { return stoppingState() == 1 && pausingState() == 1; }, 100));
}

// --- built disabled -----------------------------------------------------------------------------

TEST_F(QuadrantDoseControllerTest, UnconfiguredTheInterlocksTripNothing) {
  build();
  QuadrantDoseController& c = *quadrant;
  startSession();
  beam(5.0);
  hold(1.0);
  EXPECT_TRUE(c.dose_detected.value.get());
  EXPECT_EQ(stoppingState(), 0);
  EXPECT_EQ(pausingState(), 0);
  EXPECT_EQ(c.stateText(), "dosing");
}

TEST_F(QuadrantDoseControllerTest, AConfigurationEnablesTheStoppingInterlockAlone) {
  build(VTree().set(kStoppingDistanceEnabled, "true"));
  QuadrantDoseController& c = *quadrant;
  EXPECT_TRUE(c.stopping_distance_interlock.enabled.value.get());
  EXPECT_FALSE(c.pausing_distance_interlock.enabled.value.get());
  startSession();
  beam(5.0);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "stopped"; }, 200));
  EXPECT_EQ(stoppingState(), 1);
  EXPECT_EQ(pausingState(), 0);
  EXPECT_TRUE(c.pausing_permit.isGranted());
  EXPECT_EQ(word<std::uint16_t>(0x00), 2u);
}

// --- lifetime ----------------------------------------------------------------------------------

TEST_F(QuadrantDoseControllerTest, TheDetectorGoesOnAfterTheController) {
  build(both_distance_interlocks_enabled());
  beam(1.2);
  test::stop_and_destroy(controller);
  quadrant = nullptr;
  // The interlocks' subscriptions on the distance went with them.
  beam(0.5);
  beam(2.0);
  EXPECT_NEAR(detector->distance_from_nominal.value.get(), 2.0, 1e-5);
}

}  // namespace
