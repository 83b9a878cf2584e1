// Treatment steps in a room built here: the steps stand below the room's
// plan, the devices are the room's children with their services halted, and
// every device cycle is a call of simulate. Covers the state display, the
// starts and progress of the five step types, their rows and parameter
// blocks, the one-observer rule and the ancestor search they rely on.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/Component.h"
#include "formats/HTML.h"
#include "products/treatment_room/BeamStep.h"
#include "products/treatment_room/BloodBoronTracking.h"
#include "products/treatment_room/BoronInfusionStep.h"
#include "products/treatment_room/GantryControl.h"
#include "products/treatment_room/GantryMovementStep.h"
#include "products/treatment_room/ImagingStep.h"
#include "products/treatment_room/ImagingSystem.h"
#include "products/treatment_room/NozzleControl.h"
#include "products/treatment_room/PatientImages.h"
#include "products/treatment_room/PatientMovementStep.h"
#include "products/treatment_room/PatientPositioner.h"
#include "products/treatment_room/TreatmentSystem.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using test::all;
using test::attr;
using test::named;

// Ends a device's own thread: stop() asks for the end, join() waits until it has come. After that
// no cycle runs unless the test calls simulate itself, which makes the cycle counts below exact.
// The qualified name calls Context's own stop, without dispatch to an override.
void halt(Service& service) {
  service.Context::stop();
  service.join();
}

// Every value percent takes, in order.
struct PercentLog {
  // The lambda keeps the log's address, so a log must stay where it was built while the step can
  // still change percent. The value percent has at that moment is not recorded; the list starts
  // with the next change.
  explicit PercentLog(TreatmentStep& step) : step(step) {
    // "this->step" is needed: the constructor's parameter hides the member of the same name and is
    // not captured.
    step.percent.get(EVENT_VALUE_CHANGED).connect([this] { values.push_back(this->step.percent.value.get()); });
  }
  TreatmentStep& step;
  std::vector<int> values;
};

// What the row and button show.
struct Shown {
  // The order of the members is the order of the braces in the expected values and of the fields
  // in the printed form, so the three have to change together.
  std::string state, state_color, button_color, label, icon;
  int percent;
  bool done;
  // Compares all seven members, so one EXPECT_EQ covers the whole display and an unexpected change
  // in any of them shows.
  bool operator==(const Shown&) const = default;
};
// Lets GoogleTest print a mismatch as text such as "ready//blue-green/start/play/0/0" instead of
// raw bytes. It has to stay in the namespace of Shown to be found.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << s.state << "/" << s.state_color << "/" << s.button_color << "/" << s.label << "/" << s.icon << "/"
             << s.percent << "/" << s.done;
}
// Takes a snapshot by reading the published values one after the other. While device threads are
// running, the fields may therefore come from different moments.
Shown shown(const TreatmentStep& step) {
  return {step.state.value.get(),    step.state_color.value.get(), step.button_color.value.get(),
          step.start_button.label.get(), step.start_button.icon.get(), step.percent.value.get(),
          step.done.value.get()};
}

// Sets the value that a click on the page's button sets. The start runs inside this call, so its
// effects can be read on the next line, and pressing again is a new start even while the step is
// running.
void press(TreatmentStep& step) { step.start_button.value.set(true); }

// A room with all four devices, their services halted; steps below its plan.
class TreatmentStepsTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root.init();
  }

  // Builds the room with the devices named, starts it and halts the devices.
  void makeRoom(bool imaging_ = true, bool pps_ = true, bool gantry_ = true, bool nozzle_ = true, bool running = false) {
    // The devices name the room as their parent and are built before room->init(), the one init
    // call made here, which therefore has to reach them as well. A device left out stays a null
    // pointer.
    room = std::make_unique<TreatmentSystem>(named(&root, "room"));
    if (imaging_) imaging = std::make_unique<ImagingSystem>(named(room.get(), "imaging"));
    if (pps_) pps = std::make_unique<PatientPositioner>(named(room.get(), "pps"));
    if (gantry_) gantry = std::make_unique<GantryControl>(named(room.get(), "gantry"));
    if (nozzle_) nozzle = std::make_unique<NozzleControl>(named(room.get(), "nozzle"));
    // The image list stands below the plan's patient, not below the room like the devices. An
    // acquisition adds its images here.
    images = std::make_unique<PatientImages>(named(room->plan.patient.get(), "images"));
    room->init();
    // With running set, the device threads go on and the steps' observers run on them,
    // concurrently with the test.
    if (running) return;
    if (imaging) halt(imaging->simulation);
    if (pps) halt(pps->simulation);
    if (gantry) halt(gantry->simulation);
    if (nozzle) halt(nozzle->simulation);
  }

  // Builds a step below the room's plan, from where its search for an ancestor reaches the room
  // and its devices. The attributes in tree, such as an angle, are merged with the name and
  // parent. The caller owns the step and has to let it go before TearDown removes the devices.
  template <typename T>
  std::unique_ptr<T> makeStep(const char* name, VTree tree = VTree()) {
    auto step = std::make_unique<T>(tree.merge(named(&room->plan, name)));
    // The room's init has already run by now, so a step added later needs its own.
    step->init();
    return step;
  }

  // Declared first and so destroyed last: the room and everything below it hang under this root.
  test::TestRoot root;
  std::unique_ptr<TreatmentSystem> room;
  std::unique_ptr<ImagingSystem> imaging;
  std::unique_ptr<PatientPositioner> pps;
  std::unique_ptr<GantryControl> gantry;
  std::unique_ptr<NozzleControl> nozzle;
  std::unique_ptr<PatientImages> images;

  void TearDown() override {
    // Steps are gone by now (test scope); devices before the room.
    nozzle.reset();
    gantry.reset();
    pps.reset();
    imaging.reset();
    // The images hang below the patient inside the room's plan, so they too go before the room.
    images.reset();
    room.reset();
    ClockedTest::TearDown();
  }
};

// --- state display ---------------------------------------------------------------

TEST_F(TreatmentStepsTest, TheRowAndButtonFollowTheState) {
  makeRoom();
  auto step = makeStep<BoronInfusionStep>("boron_step");
  // A fresh step shows the icon "play", while the return to "ready" in the cases below gives
  // "play_arrow". The two expectations differ on purpose and cannot share one constant.
  EXPECT_EQ(shown(*step), (Shown{"ready", "", "blue-green", "start", "play", 0, false}));
  EXPECT_EQ(step->getLabel(), "Blood Boron Infusion");
  EXPECT_EQ(step->icon.get(), "trending_up");
  EXPECT_TRUE(step->required.value.get().empty());
  EXPECT_EQ(step->time_remaining.value.get(), "");

  struct Case {
    const char* state;
    Shown expected;
  };
  const Case cases[] = {
      {"running", {"running", "blue", "blue", "pause", "pause", 0, false}},
      {"done", {"done", "green", "disabled", "done", "check", 0, true}},
      {"pending", {"pending", "", "disabled", "wait", "hourglass_empty", 0, false}},
      {"ready", {"ready", "", "blue-green", "start", "play_arrow", 0, false}},
  };
  // The state is set directly, without a start, so this covers the display alone. Percent stays 0
  // even for "done": the number comes from the start and the observer, not from the state. "ready"
  // comes last so that it is entered from another state.
  for (const Case& c : cases) {
    step->state.value.set(c.state);
    EXPECT_EQ(shown(*step), c.expected) << c.state;
  }
}

// --- starts ----------------------------------------------------------------------

TEST_F(TreatmentStepsTest, AMovementStepAtTheCurrentPoseCompletesAtOnce) {
  makeRoom();
  // Without attributes the step's target is the pose the positioner starts in, so there is no way
  // to cover.
  auto step = makeStep<PatientMovementStep>("move");
  // Connected before the press, since both changes happen inside it.
  PercentLog log(*step);
  press(*step);
  EXPECT_EQ(step->position_distance.value.get(), 0.0);
  EXPECT_EQ(step->rotation_distance.value.get(), 0.0);
  // A way of length zero counts as fully covered. Progress alone reaches at most 99; the 100 comes
  // with "done", so both values appear in this order.
  EXPECT_EQ(log.values, (std::vector<int>{99, 100}));
  EXPECT_EQ(step->state.value.get(), "done");
  // A finished step stays the positioner's current step until another one starts.
  EXPECT_EQ(pps->currentStep.load(), step.get());
}

TEST_F(TreatmentStepsTest, AGantryStepAtTheGantrysAngleCompletesAtOnce) {
  makeRoom();
  auto step = makeStep<GantryMovementStep>("turn");
  // The step's default angle equals the gantry's starting angle of 0, so the start finishes
  // without a single cycle.
  PercentLog log(*step);
  press(*step);
  EXPECT_EQ(log.values, (std::vector<int>{99, 100}));
  EXPECT_EQ(step->state.value.get(), "done");
}

TEST_F(TreatmentStepsTest, AGantryStepRisesOverTheCyclesThenTurnsPendingWhenTheGantryLeaves) {
  makeRoom();
  auto step = makeStep<GantryMovementStep>("turn", VTree().set("angle", "90"));
  press(*step);
  // The start only hands over the target. The gantry itself moves in simulate, which is why
  // percent is still 0 here.
  EXPECT_EQ(gantry->angle_target.value.get(), 90.0);
  EXPECT_EQ(step->state.value.get(), "running");
  EXPECT_EQ(step->percent.value.get(), 0);

  int last = 0;
  int cycles = 0;
  // The bound turns a gantry that never arrives into a failed expectation below instead of an
  // endless loop.
  while (step->state.value.get() == "running" && cycles < 2000) {
    gantry->simulate();
    ++cycles;
    const int now = step->percent.value.get();
    // The state is read again after the cycle: in the last one the step is already "done" with
    // 100, and the formula for a running step no longer applies.
    if (step->state.value.get() == "running") {
      EXPECT_GE(now, last);
      // 99 is the ceiling while running. At 45 of 90 degrees the expected value is lround(49.5) =
      // 50; close to the target it is 99, and 100 is left to "done".
      EXPECT_LE(now, 99);
      // The share of the way covered: angle / 90.
      EXPECT_EQ(now, static_cast<int>(std::lround(99 * gantry->angle.value.get() / 90)));
    }
    last = now;
  }
  EXPECT_EQ(step->state.value.get(), "done");
  EXPECT_EQ(step->percent.value.get(), 100);
  // "done" allows a small remaining distance, so the angle is compared with a tolerance and not
  // for equality.
  EXPECT_LT(std::fabs(gantry->angle.value.get() - 90), 0.01);
  // Guards against a gantry that jumps to its target, which would leave the rising percent above
  // almost unchecked.
  EXPECT_GT(cycles, 100);

  // Moved away: "pending" at once, with 0.
  gantry->angle.value.set(80.0);
  // Setting the angle runs the observer directly, without a device cycle. A finished gantry step
  // goes to "pending" here, whereas a movement step goes to "ready".
  EXPECT_EQ(step->state.value.get(), "pending");
  EXPECT_EQ(step->percent.value.get(), 0);
  EXPECT_EQ(shown(*step).label, "wait");
}

TEST_F(TreatmentStepsTest, AMovementStepFollowsThePositionerAndIsResetByAnotherStepsStart) {
  makeRoom();
  auto first = makeStep<PatientMovementStep>("first", VTree().set("position", "0.3,0.4,0").set("rotation", "0,0,10"));
  // The distances are known before any start. From the zero pose, (0.3, 0.4, 0) lies sqrt(0.09 +
  // 0.16) = 0.5 away, and the rotation (0, 0, 10) has length 10.
  EXPECT_DOUBLE_EQ(first->position_distance.value.get(), 0.5);
  EXPECT_DOUBLE_EQ(first->rotation_distance.value.get(), 10.0);
  press(*first);
  EXPECT_EQ(pps->position_target.value.get(), (std::vector<double>{0.3, 0.4, 0}));
  EXPECT_EQ(pps->rotation_target.value.get(), (std::vector<double>{0, 0, 10}));
  EXPECT_EQ(first->state.value.get(), "running");
  EXPECT_EQ(first->percent.value.get(), 0);

  // The observer runs when the position moves, before the rotation follows
  // in the same cycle: after one cycle the rotation has covered nothing, after
  // two 2 % (the position 3.96 %), and the smaller share wins.
  pps->simulate();
  EXPECT_EQ(first->percent.value.get(), 0);
  pps->simulate();
  // The rotation's 2 % gives 2; the position's 3.96 % would have rounded to 4. The step is
  // therefore never shown further along than its slower part.
  EXPECT_EQ(first->percent.value.get(), 2);
  for (int i = 0; i < 2000 && first->state.value.get() == "running"; ++i) pps->simulate();
  EXPECT_EQ(first->state.value.get(), "done");
  EXPECT_EQ(first->percent.value.get(), 100);

  auto second = makeStep<PatientMovementStep>("second", VTree().set("position", "0,0,0.2"));
  press(*second);
  // The start of the second step replaces the first as current step but does not touch the first
  // one's display, which is still "done" with 100 until its observer runs.
  EXPECT_EQ(pps->currentStep.load(), second.get());
  // The positioner's next cycle: the earlier step sees another current step.
  PercentLog log(*first);
  pps->simulate();
  EXPECT_EQ(first->state.value.get(), "ready");
  // A single change, from 100 straight to 0: the first step does not report progress towards the
  // second step's target.
  EXPECT_EQ(log.values, (std::vector<int>{0}));
  EXPECT_EQ(second->state.value.get(), "running");
}

TEST_F(TreatmentStepsTest, ADoneMovementStepTurnsReadyWhenThePositionerIsMovedAway) {
  makeRoom();
  auto step = makeStep<PatientMovementStep>("move");
  press(*step);
  ASSERT_EQ(step->state.value.get(), "done");
  // A small offset in one coordinate is enough to leave the target. The set runs the observer at
  // once, and the step can be started again from "ready".
  pps->position.value.set(std::vector<double>{0.01, 0, 0});
  EXPECT_EQ(step->state.value.get(), "ready");
  EXPECT_EQ(step->percent.value.get(), 0);
}

TEST_F(TreatmentStepsTest, AnImagingStepEndsDoneAfterTheAcquisitionAndTheImagesGrow) {
  makeRoom();
  auto step = makeStep<ImagingStep>("imaging_step");
  // The list may hold images from the beginning, so the test counts the growth and not the total.
  const std::size_t before = images->images.value.get().size();
  press(*step);
  EXPECT_EQ(imaging->state.value.get(), "running");
  EXPECT_EQ(step->state.value.get(), "running");
  EXPECT_EQ(step->percent.value.get(), 0);
  int last = 0;
  for (int i = 0; i < 2000 && step->state.value.get() == "running"; ++i) {
    imaging->simulate();
    // Checked after the final cycle too, where the value rises to 100; at no point may the bar
    // fall back.
    EXPECT_GE(step->percent.value.get(), last);
    last = step->percent.value.get();
  }
  EXPECT_EQ(step->state.value.get(), "done");
  EXPECT_EQ(step->percent.value.get(), 100);
  // One acquisition adds three images, and it adds them once although the step's observer runs
  // many times.
  EXPECT_EQ(images->images.value.get().size(), before + 3);
}

TEST_F(TreatmentStepsTest, AnImagingStepStartedAtFullProgressStillFinishes) {
  makeRoom();
  // Progress is already at its end before the start, so the coming cycle brings no change of
  // progress that could wake an observer of that value alone.
  imaging->progress.value.set(100.0);
  auto step = makeStep<ImagingStep>("imaging_step");
  press(*step);
  // Full progress is still capped at 99, because completion is decided by the device's state and
  // not by its progress.
  EXPECT_EQ(step->percent.value.get(), 99);
  EXPECT_EQ(step->state.value.get(), "running");
  // The device turns done without a change of progress.
  imaging->simulate();
  EXPECT_EQ(imaging->state.value.get(), "done");
  EXPECT_EQ(step->state.value.get(), "done");
  EXPECT_EQ(step->percent.value.get(), 100);
}

TEST_F(TreatmentStepsTest, ABeamStepHandsItsMapToTheNozzleAndStaysRunning) {
  makeRoom();
  auto step = makeStep<BeamStep>("beam");
  // The map is complete once the step is initialised, before any start.
  EXPECT_EQ(step->map.size(), 3150u);
  press(*step);
  // The nozzle gets a pointer to the step's own map, not a copy. The map must therefore stay in
  // place for as long as the nozzle may read it.
  EXPECT_EQ(nozzle->beamletMap, &step->map);
  EXPECT_TRUE(nozzle->running_map.isTrue());
  for (int i = 0; i < 5; ++i) nozzle->simulate();
  // Each cycle advances by one beamlet, so five cycles lead from 0 to 5.
  EXPECT_EQ(nozzle->current_beamlet.value.get(), 5u);
  EXPECT_EQ(step->state.value.get(), "running");
  EXPECT_EQ(step->percent.value.get(), 0);

  // Again while running: the map starts over at beamlet 0.
  press(*step);
  // The second press sets the count from 5 back to 0 while the state stays "running".
  EXPECT_EQ(nozzle->current_beamlet.value.get(), 0u);
  EXPECT_EQ(step->state.value.get(), "running");

  // A step that goes takes its map back.
  step.reset();
  // The destructor clears the pointer and ends the run. Without that, the nozzle's next cycle
  // would read a map that no longer exists.
  EXPECT_EQ(nozzle->beamletMap, nullptr);
  EXPECT_FALSE(nozzle->running_map.isTrue());
}

TEST_F(TreatmentStepsTest, WithoutItsDeviceAStartChangesNothing) {
  makeRoom(false, false, false, false);
  // A child of the right name but another class counts as missing.
  Component wrong(named(room.get(), "gantry"));
  wrong.init();
  auto imaging_step = makeStep<ImagingStep>("imaging_step");
  auto move = makeStep<PatientMovementStep>("move");
  auto turn = makeStep<GantryMovementStep>("turn", VTree().set("angle", "30"));
  // The three step types that need a device go through the same checks by way of their common
  // base. The beam step is left out because it starts without one.
  for (TreatmentStep* step : std::vector<TreatmentStep*>{imaging_step.get(), move.get(), turn.get()}) {
    PercentLog log(*step);
    press(*step);
    EXPECT_EQ(shown(*step), (Shown{"ready", "", "blue-green", "start", "play", 0, false})) << step->getName();
    // The snapshot could miss a value that rises and falls back within the press; the log would
    // have kept it.
    EXPECT_TRUE(log.values.empty());
  }
  // The beam step runs without a nozzle.
  auto beam = makeStep<BeamStep>("beam");
  press(*beam);
  EXPECT_EQ(beam->state.value.get(), "running");
}

TEST_F(TreatmentStepsTest, AStepWithoutARoomAboveItFindsNoDevice) {
  makeRoom();
  // Beside the room, not below it.
  GantryMovementStep step(named(&root, "turn").set("angle", "30"));
  step.init();
  press(step);
  EXPECT_EQ(step.state.value.get(), "ready");
  // The gantry exists in the tree, but the step's search only goes upwards and never into a
  // neighbouring room. The target stays at 0 instead of taking the step's 30.
  EXPECT_EQ(gantry->angle_target.value.get(), 0.0);
}

TEST_F(TreatmentStepsTest, AStepHoldsOneObserverWhichItsDestructorDetaches) {
  makeRoom();
  Event<>& angle = gantry->angle.get(EVENT_VALUE_CHANGED);
  // Others may be connected to this event as well, so the counts below are relative to this one.
  const std::size_t before = angle.size();
  auto step = makeStep<GantryMovementStep>("turn", VTree().set("angle", "45"));
  press(*step);
  press(*step);
  press(*step);
  // Three presses leave one observer more than before, not three: a new start replaces the
  // observer of the previous one.
  EXPECT_EQ(angle.size(), before + 1);
  // The percent of the last start only: from the angle at that start.
  gantry->angle.value.set(9.0);
  gantry->simulate();
  // Read after the cycle instead of assuming 9, since that cycle may already have moved the gantry
  // towards 45.
  const double a0 = gantry->angle.value.get();
  press(*step);
  EXPECT_EQ(step->percent.value.get(), 0);
  gantry->angle.value.set(27.0);
  // The way is measured from a0. Were a0 exactly 9, this would be lround(99 * 18 / 36) = 50; an
  // observer left from the first start, at angle 0, would give lround(99 * 27 / 45) = 59.
  EXPECT_EQ(step->percent.value.get(), static_cast<int>(std::lround(99 * (27 - a0) / (45 - a0))));
  step.reset();
  EXPECT_EQ(angle.size(), before);
  // A cycle after the step is gone: an observer still attached would be called on a destroyed
  // object.
  gantry->simulate();
}

// The observers run on the devices' service threads while this thread
// presses the starts again and again; the steps finish all the same.
TEST_F(TreatmentStepsTest, StartsPressedWhileTheDevicesRunTheirObservers) {
  // The last argument leaves the four services running.
  makeRoom(true, true, true, true, true);
  // The targets differ from the starting angle and pose, so the devices have a way to go and their
  // observers fire while the loop below replaces them.
  auto turn = makeStep<GantryMovementStep>("turn", VTree().set("angle", "20"));
  auto move = makeStep<PatientMovementStep>("move", VTree().set("position", "0.02,0,0"));
  auto shoot = makeStep<ImagingStep>("shoot");
  auto beam = makeStep<BeamStep>("beam");
  // Each round detaches and connects the observers again and reads values that the device threads
  // may be writing at that moment. The results are not checked here, only after the loop.
  for (int i = 0; i < 50; ++i) {
    for (TreatmentStep* step : std::vector<TreatmentStep*>{turn.get(), move.get(), shoot.get(), beam.get()}) {
      press(*step);
      (void)step->percent.value.get();
      (void)step->start_button.label.get();
    }
  }
  // The observer's last run sets the state and the percent one after the
  // other: wait for both.
  const auto done = [](const TreatmentStep& step) {
    return step.state.value.get() == "done" && step.percent.value.get() == 100;
  };
  EXPECT_TRUE(test::wait_until([&] { return done(*turn) && done(*move) && done(*shoot); }, std::chrono::seconds(60)))
      << shown(*turn) << " " << shown(*move) << " " << shown(*shoot);
  EXPECT_EQ(turn->percent.value.get(), 100);
  EXPECT_EQ(move->percent.value.get(), 100);
  EXPECT_EQ(shoot->percent.value.get(), 100);
  // The beam step has no end of its own in these tests, so it is left out of the wait above.
  EXPECT_EQ(beam->state.value.get(), "running");
  // The steps go while the devices still run: their observers are detached
  // and the nozzle lets go of the map.
  beam.reset();
  shoot.reset();
  move.reset();
  turn.reset();
  EXPECT_EQ(nozzle->beamletMap, nullptr);
}

// --- rendering -------------------------------------------------------------------

TEST_F(TreatmentStepsTest, TheRowCarriesItsBindingsAndTheButtonPressesStart) {
  makeRoom();
  auto step = makeStep<ImagingStep>("imaging_step");
  // Set directly, so that the rendered bar has a value different from the default; the state stays
  // "ready".
  step->percent.value.set(42);
  HTML parent("div");
  // The returned row is the element inside parent, not a copy, so parent has to outlive every
  // reference taken below.
  HTML& row = step->renderPreviewHTML(parent);
  ASSERT_EQ(parent.childCount(), 1u);
  EXPECT_EQ(&row, &parent.child(0));
  EXPECT_EQ(attr(row, "class"), "row sequence-item");
  // The colour is empty in "ready", yet the attribute and its binding are written, so that a later
  // state can fill it in on the page.
  EXPECT_EQ(attr(row, "color"), "");
  EXPECT_EQ(attr(row, "data-path"), step->state_color.value.getPath());
  EXPECT_EQ(attr(row, "data-attr"), "color");

  ASSERT_EQ(row.childCount(), 2u);
  const HTML& title = row.child(0);
  EXPECT_EQ(attr(title, "class"), "column grow-1 justify-center");
  EXPECT_EQ(attr(title, "style"), "margin-right: 4rem");
  ASSERT_EQ(title.childCount(), 1u);  // no parameter block
  const HTML& heading = title.child(0);
  EXPECT_EQ(attr(heading, "class"), "row align-center");
  ASSERT_EQ(heading.childCount(), 2u);
  EXPECT_NE(attr(heading.child(0), "class").find("bp5-icon-camera_alt"), std::string::npos);
  EXPECT_EQ(heading.child(1).text(), "Imaging");

  const std::vector<const HTML*> buttons = all(row, "button");
  ASSERT_EQ(buttons.size(), 1u);
  const HTML& button = *buttons[0];
  EXPECT_EQ(attr(button, "class"), "fancy");
  EXPECT_EQ(attr(button, "onclick"), "api.toggle(\"" + step->start_button.value.getPath() + "\",0);");
  EXPECT_EQ(attr(button, "color"), "blue-green");
  EXPECT_EQ(attr(button, "data-path"), step->button_color.value.getPath());
  ASSERT_EQ(button.childCount(), 3u);
  const HTML& icon = button.child(0);
  EXPECT_NE(attr(icon, "class").find("bp5-icon-play"), std::string::npos);
  EXPECT_EQ(attr(icon, "data-path"), step->start_button.icon.getPath());
  EXPECT_EQ(attr(icon, "data-attr"), "innerText");
  const HTML& caption = button.child(1);
  EXPECT_EQ(caption.text(), "start");
  EXPECT_EQ(attr(caption, "class"), "all-caps");
  EXPECT_EQ(attr(caption, "data-path"), step->start_button.label.getPath());
  EXPECT_EQ(attr(caption, "data-attr"), "innerText");
  const HTML& progress = button.child(2);
  EXPECT_EQ(attr(progress, "class"), "fancy-progress");
  EXPECT_EQ(attr(progress, "percent"), "42");
  EXPECT_EQ(attr(progress, "data-path"), step->percent.value.getPath());
  EXPECT_EQ(attr(progress, "data-attr"), "percent");

  // The path the click names is the button's value: setting it starts.
  Vertex* target = root.findPath(step->start_button.value.getPath());
  ASSERT_EQ(target, &step->start_button.value);
  // Goes through the text form of the value, like a write by path, and must start the step just as
  // a press does.
  target->setFromText("true");
  EXPECT_EQ(step->state.value.get(), "running");
}

// The parameter block inside the title column: its classes and the paths
// of what it shows.
std::vector<std::string> block_of(const TreatmentStep& step, std::string* classes = nullptr) {
  // Owns the rendered row; what is returned are copies of the paths, so nothing refers to it after
  // the function ends.
  HTML parent("div");
  HTML& row = step.renderPreviewHTML(parent);
  const HTML& title = row.child(0);
  std::vector<std::string> out;
  // Child 0 is the heading with icon and name; the parameter blocks follow from index 1. A step
  // without any gives an empty list.
  for (std::size_t i = 1; i < title.childCount(); ++i) {
    // The classes of several blocks are joined with "|", so two blocks "a" and "b" give "a|b". The
    // text is appended to what the caller passes in, which therefore has to be cleared between
    // calls.
    if (classes) *classes += (classes->empty() ? "" : "|") + attr(title.child(i), "class");
    for (const std::string& path : test::paths_of(title.child(i))) out.push_back(path);
  }
  return out;
}

TEST_F(TreatmentStepsTest, TheParameterBlocksShowTheDevicesBesideTheSteps) {
  makeRoom();
  auto move = makeStep<PatientMovementStep>("move");
  auto turn = makeStep<GantryMovementStep>("turn");
  auto beam = makeStep<BeamStep>("beam");
  std::string classes;
  // In each pair the device's actual value comes before the step's target value, and the order of
  // the paths is part of the check.
  EXPECT_EQ(block_of(*move, &classes),
            (std::vector<std::string>{"/room/pps/position_distance", "/room/plan/move/position_distance",
                                      "/room/pps/rotation_distance", "/room/plan/move/rotation_distance"}));
  EXPECT_EQ(classes, "align-center sequence-parameter|align-center sequence-parameter");
  classes.clear();
  EXPECT_EQ(block_of(*turn, &classes), (std::vector<std::string>{"/room/gantry/angle", "/room/plan/turn/angle"}));
  EXPECT_EQ(classes, "align-center sequence-parameter");
  EXPECT_EQ(block_of(*beam), (std::vector<std::string>{"/room/nozzle/delivered_dose", "/room/plan/beam/prescribed_dose"}));
}

TEST_F(TreatmentStepsTest, WithoutTheirDevicesTheBlocksShowTheStepsOnly) {
  makeRoom(false, false, false, false);
  auto move = makeStep<PatientMovementStep>("move");
  auto turn = makeStep<GantryMovementStep>("turn");
  auto beam = makeStep<BeamStep>("beam");
  std::string classes;
  // Without a positioner this step leaves out its blocks altogether, while the gantry and beam
  // steps below still show their own target.
  EXPECT_TRUE(block_of(*move, &classes).empty());
  EXPECT_EQ(classes, "");
  EXPECT_EQ(block_of(*turn), (std::vector<std::string>{"/room/plan/turn/angle"}));
  EXPECT_EQ(block_of(*beam), (std::vector<std::string>{"/room/plan/beam/prescribed_dose"}));
}

TEST_F(TreatmentStepsTest, TheBoronStepShowsTheInfusionTimesOfThePatient) {
  makeRoom();
  auto step = makeStep<BoronInfusionStep>("boron_step");
  std::string classes;
  // The block is there, as its class shows, but it has no content as long as the patient has no
  // tracking.
  EXPECT_TRUE(block_of(*step, &classes).empty());
  EXPECT_EQ(classes, "column center sequence-content");
  EXPECT_EQ(step->patientModule(), room->plan.patient.get());

  // Added after the step was initialised and rendered: the next rendering finds it, so the lookup
  // is not fixed at init.
  BloodBoronTracking tracking(named(room->plan.patient.get(), "blood_boron_tracking"));
  tracking.init();
  EXPECT_EQ(block_of(*step), (std::vector<std::string>{"/room/plan/patient/blood_boron_tracking/start_time",
                                                       "/room/plan/patient/blood_boron_tracking/end_time"}));
  HTML parent("div");
  const HTML& block = step->renderPreviewHTML(parent).child(0).child(1);
  ASSERT_EQ(block.childCount(), 1u);
  EXPECT_EQ(attr(block.child(0), "class"), "row gaps");
  EXPECT_EQ(attr(block.child(0), "style"), "margin-bottom: 0.5rem;");

  // No plan above: an empty block.
  BoronInfusionStep outside(named(room.get(), "outside"));
  outside.init();
  // The step hangs directly below the room. The patient is reached through a plan above the step,
  // not through the plan the room holds beside it.
  EXPECT_EQ(outside.patientModule(), nullptr);
  EXPECT_TRUE(block_of(outside).empty());
}

// --- ancestor search -------------------------------------------------------------

TEST_F(TreatmentStepsTest, TheNearestAncestorOfAClassIsFoundButNeverTheRoot) {
  makeRoom();
  auto step = makeStep<GantryMovementStep>("turn");
  EXPECT_EQ(step->findAncestor<TreatmentSystem>(), room.get());
  EXPECT_EQ(step->findAncestor<TreatmentPlan>(), &room->plan);
  // The nearest of two nested components.
  EXPECT_EQ(step->findAncestor<Component>(), room.get());
  Component inner(named(step.get(), "inner"));
  // The direct parent already matches, so the search ends there and does not go on to the plan or
  // the room.
  EXPECT_EQ(inner.findAncestor<Node>(), step.get());
  // The search starts at the parent and stops below the root.
  EXPECT_EQ(room->findAncestor<TreatmentSystem>(), nullptr);
  // The room's parent is the root itself, which leaves nothing to search.
  EXPECT_EQ(room->findAncestor<Node>(), nullptr);
  // A treatment system without a parent is the root of its own tree. It has the class asked for
  // and is still not found from below.
  TreatmentSystem top(named("top"));
  Component below(named(&top, "below"));
  EXPECT_EQ(below.findAncestor<TreatmentSystem>(), nullptr);
}

}  // namespace
