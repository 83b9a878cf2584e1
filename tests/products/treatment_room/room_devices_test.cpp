// The simulated room devices: the imaging system, the patient positioner and
// the gantry, cycle by cycle (their services halted, simulate called
// directly), each once on its running service, and the patient's image list
// with its preview.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <string>
#include <vector>

#include "core/Component.h"
#include "core/Event.h"
#include "core/StringIO.h"
#include "formats/HTML.h"
#include "products/treatment_room/GantryControl.h"
#include "products/treatment_room/ImagingSystem.h"
#include "products/treatment_room/NozzleControl.h"
#include "products/treatment_room/PatientImages.h"
#include "products/treatment_room/PatientPositioner.h"
#include "products/treatment_room/ProtonBeamletMap.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using test::all;
using test::attr;
using test::named;

// The service's thread ends: from here on only the test runs cycles.
void halt_simulation(Service& service) {
  // join returns once the thread has ended; without it a last cycle could still run beside the
  // test's own and upset the counts.
  service.Context::stop();
  service.join();
}

// Counts the change announcements of a field.
struct ChangeCounter {
  // The handler keeps the counter's address, so a counter must not be copied or moved once
  // connected, and nothing may announce the field after the counter is gone. The tests connect
  // after the services are halted, so a plain int is enough.
  explicit ChangeCounter(IOBase& io) {
    io.get(EVENT_VALUE_CHANGED).connect([this] { ++count; });
  }
  int count = 0;
};

class RoomDevicesTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root.init();
  }
  test::TestRoot root;
  // The room with its plan's patient module, where the image list belongs.
  Component room{named(&root, "room")};
  // Together with room this gives the path /room/plan/patient. Parents are declared before their
  // children and so are destroyed after them.
  Component plan{named(&room, "plan")};
  Component patient{named(&plan, "patient")};
};

// --- patient positioner -----------------------------------------------------------

TEST_F(RoomDevicesTest, APositionerMovesTwoPercentOfTheRemainingWayPerCycleAndFollowsItsNorms) {
  PatientPositioner pps(named(&room, "pps"));
  pps.init();
  halt_simulation(pps.simulation);
  EXPECT_EQ(pps.simulation.rate.value.get(), 100.0);
  EXPECT_EQ(pps.simulation.period_ms.value.get(), 9);
  EXPECT_EQ(pps.position.value.get(), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(pps.currentStep.load(), nullptr);

  // Each cycle adds 0.02 of what is left: 0.1 * 0.02 = 0.002, then 0.002 + 0.098 * 0.02 = 0.00396.
  pps.position_target.value.set({0.1, 0, 0});
  pps.simulate();
  std::vector<double> position = pps.position.value.get();
  ASSERT_EQ(position.size(), 3u);
  EXPECT_DOUBLE_EQ(position[0], 0.002);
  EXPECT_EQ(position[1], 0.0);
  EXPECT_EQ(position[2], 0.0);
  EXPECT_DOUBLE_EQ(pps.position_distance.value.get(), 0.002);
  pps.simulate();
  position = pps.position.value.get();
  EXPECT_DOUBLE_EQ(position[0], 0.00396);
  EXPECT_DOUBLE_EQ(pps.position_distance.value.get(), 0.00396);

  // Distances from the origin, not to the targets.
  pps.position_target.value.set({0.3, 0.4, 0});
  pps.rotation_target.value.set({0, 0, 90});
  for (int i = 0; i < 5; ++i) pps.simulate();
  EXPECT_DOUBLE_EQ(pps.position_distance.value.get(), pps.position.norm());
  EXPECT_DOUBLE_EQ(pps.rotation_distance.value.get(), pps.rotation.norm());
  // After n cycles from 0 the rotation is target * (1 - 0.98^n), here about 8.65 of 90; the way
  // left would be about 81.35.
  EXPECT_DOUBLE_EQ(pps.rotation_distance.value.get(), 90 * (1 - std::pow(0.98, 5)));
}

TEST_F(RoomDevicesTest, ATargetOfAnotherLengthGivesTheCurrentVectorItsLength) {
  PatientPositioner pps(named(&room, "pps"));
  pps.init();
  halt_simulation(pps.simulation);
  // The first two elements already equal the target set next, so the cycle changes only the
  // length, and the norm is sqrt(100 + 400).
  pps.rotation.value.set({10, 20, 30});
  pps.rotation_target.value.set({10, 20});
  pps.simulate();
  EXPECT_EQ(pps.rotation.value.get(), (std::vector<double>{10, 20}));
  EXPECT_DOUBLE_EQ(pps.rotation_distance.value.get(), std::sqrt(500.0));

  // Longer: the new elements start at 0 and move like the others.
  pps.position_target.value.set({0, 0, 0, 1});
  pps.simulate();
  std::vector<double> position = pps.position.value.get();
  ASSERT_EQ(position.size(), 4u);
  // The target is 1 and the element was added at 0, so one cycle brings it to 0.02.
  EXPECT_DOUBLE_EQ(position[3], 0.02);
  // An empty target empties the vector; its norm is 0.
  pps.rotation_target.value.set(std::vector<double>{});
  pps.simulate();
  EXPECT_TRUE(pps.rotation.value.get().empty());
  EXPECT_EQ(pps.rotation_distance.value.get(), 0.0);
}

TEST_F(RoomDevicesTest, EverySmoothingCycleIsAnnouncedEvenWhenNothingMoves) {
  PatientPositioner pps(named(&room, "pps"));
  GantryControl gantry(named(&room, "gantry"));
  ImagingSystem imaging(named(&room, "imaging"));
  for (Node* device : {static_cast<Node*>(&pps), static_cast<Node*>(&gantry), static_cast<Node*>(&imaging)})
    device->init();
  halt_simulation(pps.simulation);
  halt_simulation(gantry.simulation);
  halt_simulation(imaging.simulation);

  // Connected after the halts, so the cycles the services ran before do not count.
  ChangeCounter position(pps.position), rotation(pps.rotation), angle(gantry.angle), progress(imaging.progress),
      distance(pps.position_distance);
  const std::uint64_t stamp = pps.position.value.timestamp();
  // The clock is moved on before the cycles, so that a rewritten position gets a later stamp than
  // the one just read.
  tick();
  for (int i = 0; i < 25; ++i) {
    pps.simulate();
    gantry.simulate();
    imaging.simulate();
  }
  EXPECT_EQ(position.count, 25);
  EXPECT_EQ(rotation.count, 25);
  EXPECT_EQ(angle.count, 25);
  EXPECT_GT(pps.position.value.timestamp(), stamp);
  EXPECT_EQ(pps.position.value.get(), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(gantry.angle.value.get(), 0.0);
  // The distance is stored only when it changes; the "ready" imager is idle.
  EXPECT_EQ(distance.count, 0);
  EXPECT_EQ(progress.count, 0);
}

// --- gantry ----------------------------------------------------------------------------

TEST_F(RoomDevicesTest, AGantryNeeds451CyclesToComeWithinAHundredthOfItsTarget) {
  GantryControl gantry(named(&room, "gantry"));
  gantry.init();
  halt_simulation(gantry.simulation);
  EXPECT_EQ(gantry.angle.units.get(), "°");
  EXPECT_EQ(gantry.angle.icon.get(), "rotate_right");
  EXPECT_TRUE(gantry.angle_target.readonly.get());

  gantry.angle_target.value.set(90.0);
  gantry.simulate();
  EXPECT_DOUBLE_EQ(gantry.angle.value.get(), 1.8);
  int cycles = 1;
  // What is left after n cycles is 90 * 0.98^n: about 0.0101 at 450 and 0.0099 at 451. The bound
  // of 1000 ends the loop should the angle not arrive.
  while (std::abs(gantry.angle.value.get() - 90.0) >= 0.01 && cycles < 1000) {
    gantry.simulate();
    ++cycles;
  }
  EXPECT_EQ(cycles, 451);
}

// --- imaging system --------------------------------------------------------------------

TEST_F(RoomDevicesTest, AnImagingSystemFinishesOn342ndRunningCycleAndAddsThreeImages) {
  // The list's place matters: the imaging system finds it from its parent, at plan/patient/images
  // below room.
  PatientImages images(named(&patient, "images"));
  ImagingSystem imaging(named(&room, "imaging"));
  images.init();
  imaging.init();
  halt_simulation(imaging.simulation);
  EXPECT_EQ(images.images.value.get(), (std::vector<std::string>{"this", "is", "a", "test"}));
  EXPECT_EQ(imaging.state.value.get(), "ready");
  EXPECT_EQ(imaging.progress.value.get(), 0.0);
  EXPECT_EQ(imaging.progress.icon.get(), "hourglass_empty");

  // "ready": nothing moves, nothing is stamped.
  const std::uint64_t stamp = imaging.progress.value.timestamp();
  tick();
  // This is more cycles than a whole run takes, so movement in the "ready" state could not go
  // unnoticed.
  for (int i = 0; i < 500; ++i) imaging.simulate();
  EXPECT_EQ(imaging.progress.value.get(), 0.0);
  EXPECT_EQ(imaging.progress.value.timestamp(), stamp);

  imaging.state.value.set("running");
  // This loop makes 341 cycles. With two percent of the remaining way per cycle, progress is 100 *
  // (1 - 0.98^n): about 99.898 after 341 and 99.9002 after 342, the first above 99.9.
  for (int i = 1; i < 342; ++i) imaging.simulate();
  EXPECT_EQ(imaging.state.value.get(), "running");
  EXPECT_LE(imaging.progress.value.get(), 99.9);
  EXPECT_EQ(images.images.value.get().size(), 4u);
  imaging.simulate();
  EXPECT_EQ(imaging.state.value.get(), "done");
  // Finishing sets progress to exactly 100; the smoothing alone would still be short of it.
  EXPECT_EQ(imaging.progress.value.get(), 100.0);
  EXPECT_EQ(images.images.value.get(),
            (std::vector<std::string>{"this", "is", "a", "test", "more", "images", "added"}));

  // "done" stays done and idle.
  for (int i = 0; i < 10; ++i) imaging.simulate();
  EXPECT_EQ(images.images.value.get().size(), 7u);

  // Running again: done on the next cycle, three more entries.
  ChangeCounter list(images.images);
  // Progress is not set back, so this run starts at 100 and is past the limit at once.
  imaging.state.value.set("running");
  imaging.simulate();
  EXPECT_EQ(imaging.state.value.get(), "done");
  EXPECT_EQ(imaging.progress.value.get(), 100.0);
  EXPECT_EQ(images.images.value.get(), (std::vector<std::string>{"this", "is", "a", "test", "more", "images",
                                                                 "added", "more", "images", "added"}));
  // Each entry publishes the whole list.
  EXPECT_EQ(list.count, 3);
}

TEST_F(RoomDevicesTest, AnImagingSystemWithoutAnImageListFinishesAllTheSame) {
  struct Case {
    const char* what;
    bool other_class;  // a plain component at the list's path
  };
  for (const Case& c : {Case{"no node at the path", false}, Case{"a node of another class", true}}) {
    SCOPED_TRACE(c.what);
    // A room of its own, made anew in each round and gone at its end, keeps the two cases apart.
    Component room_here(named(&root, "room_here"));
    Component plan_here(named(&room_here, "plan"));
    Component patient_here(named(&plan_here, "patient"));
    // In the first case the "images" node hangs below the root, so plan/patient/images leads to
    // nothing; in the second it stands at that path but is no PatientImages.
    Component stranger(named(c.other_class ? &patient_here : &root, "images"));
    ImagingSystem imaging(named(&room_here, "imaging"));
    imaging.init();
    halt_simulation(imaging.simulation);
    imaging.state.value.set("running");
    for (int i = 0; i < 342; ++i) imaging.simulate();
    EXPECT_EQ(imaging.state.value.get(), "done");
    EXPECT_EQ(imaging.progress.value.get(), 100.0);
  }
  // Without a parent at all.
  ImagingSystem alone(named(nullptr, "imaging"));
  // With no parent there is nowhere to start the search for the list, and the run must still end
  // as "done".
  alone.init();
  halt_simulation(alone.simulation);
  alone.state.value.set("running");
  for (int i = 0; i < 342; ++i) alone.simulate();
  EXPECT_EQ(alone.state.value.get(), "done");
}

TEST_F(RoomDevicesTest, TheStateNameFindsTheImagingSystemsTextIO) {
  ImagingSystem imaging(named(&room, "imaging"));
  imaging.init();
  halt_simulation(imaging.simulation);
  EXPECT_EQ(imaging.findChild("state"), &imaging.state);
  // ImagingSystem declares its own state, which hides the one inherited from Component; the
  // qualified name still reaches the hidden one. Lookup by name must give the text field, or paths
  // such as imaging/state/value would lead elsewhere.
  EXPECT_NE(imaging.findChild("state"), &imaging.Component::state);
  EXPECT_EQ(room.findPath("imaging/state/value"), &imaging.state.value);
  EXPECT_TRUE(imaging.state.readonly.get());
  EXPECT_TRUE(imaging.progress.readonly.get());
}

// --- each device on its running service ---------------------------------------------------

TEST_F(RoomDevicesTest, EachDeviceMovesOnItsRunningService) {
  PatientPositioner pps(named(&room, "pps"));
  GantryControl gantry(named(&room, "gantry"));
  ImagingSystem imaging(named(&room, "imaging"));
  // A configured "simulation" element configures the member.
  GantryControl slow(VTree(&room).set("name", "slow").set("simulation/rate/value", "50"));
  for (Node* device : {static_cast<Node*>(&pps), static_cast<Node*>(&gantry), static_cast<Node*>(&imaging),
                       static_cast<Node*>(&slow)})
    device->init();
  EXPECT_EQ(slow.simulation.rate.value.get(), 50.0);
  // The period is one millisecond below 1000 / rate: 1000 / 50 - 1 = 19, as 1000 / 100 - 1 = 9 for
  // the default rate.
  EXPECT_EQ(slow.simulation.period_ms.value.get(), 19);

  pps.position_target.value.set({0.1, 0, 0});
  gantry.angle_target.value.set(90.0);
  imaging.state.value.set("running");
  // Six cycles are enough for all three conditions: 0.1 * (1 - 0.98^6) is about 0.0114. The values
  // approach their targets from below, so once true the result stays true.
  const auto moved = [&] {
    return pps.position.value.get().at(0) > 0.01 && gantry.angle.value.get() > 5 && imaging.progress.value.get() > 5;
  };
  EXPECT_TRUE(test::wait_until(moved, std::chrono::seconds(60)));
  EXPECT_GT(pps.position_distance.value.get(), 0.01);
}

// Targets and maps handed over from another thread while every service runs
// (the sanitizer build checks the hand-over): each device still ends at
// the last values it was given.
TEST_F(RoomDevicesTest, TargetsAndMapsChangeWhileTheServicesRun) {
  PatientPositioner pps(named(&room, "pps"));
  GantryControl gantry(named(&room, "gantry"));
  NozzleControl nozzle(named(&room, "nozzle"));
  ProtonBeamletMap grid(named(&room, "grid"));
  ProtonBeamletMap line(named(&room, "line"));
  for (Node* node : {static_cast<Node*>(&pps), static_cast<Node*>(&gantry), static_cast<Node*>(&nozzle),
                     static_cast<Node*>(&grid), static_cast<Node*>(&line)})
    node->init();
  grid.generateGrid();
  // The energies set here lie far below the grid's 135.5 to 162.41, so the final beam position
  // tells which map was delivered last.
  line.position_x.value.set({1, 2, 3});
  line.position_y.value.set({4, 5, 6});
  line.energy.value.set({7, 8, 9});

  // Atomic because the positioner's service thread counts while the writer thread reads.
  std::atomic<int> cycles{0};
  pps.position.get(EVENT_VALUE_CHANGED).connect([&] { ++cycles; });
  std::thread writer([&] {
    // Until the positioner has cycled a while, bounded in count.
    for (int i = 0; i < 20000 && cycles.load() < 60; ++i) {
      const double k = i % 7;
      // Four elements, where the initial vector and the final target have three, so the service
      // has to change the vector's length both ways while it runs.
      pps.position_target.value.set({0.01 * k, 0.02, -0.01 * k, k});
      // The length runs through 0, 1, 2 and 3, so empty targets are handed over too; for i = 9 the
      // target is {2}.
      pps.rotation_target.value.set(std::vector<double>(static_cast<std::size_t>(i % 4), k));
      gantry.angle_target.value.set(10 * k);
      nozzle.runMap(i % 2 ? &grid : &line);
      std::this_thread::yield();
    }
    pps.position_target.value.set({0.1, 0.2, 0.3});
    pps.rotation_target.value.set({1, 2, 3});
    gantry.angle_target.value.set(45.0);
    nozzle.runMap(&line);
  });
  writer.join();
  EXPECT_GE(cycles.load(), 1);

  const auto settled = [&] {
    // The lengths are checked first, since until the next cycle a vector may still have the length
    // of an earlier target.
    const std::vector<double> p = pps.position.value.get();
    const std::vector<double> r = pps.rotation.value.get();
    return p.size() == 3 && r.size() == 3 && pps.position.distanceTo({0.1, 0.2, 0.3}) < 1e-4 &&
           pps.rotation.distanceTo({1, 2, 3}) < 1e-3 && std::abs(gantry.angle.value.get() - 45.0) < 1e-2 &&
           !nozzle.running_map.isTrue();
  };
  // From 0 the gantry needs 417 cycles to come within 0.01 of 45, about four seconds at 100 a
  // second; the limit leaves ample room for a slow run.
  EXPECT_TRUE(test::wait_until(settled, std::chrono::seconds(120)));
  const std::vector<double> beam = nozzle.beam_position.value.get();
  ASSERT_EQ(beam.size(), 3u);
  // This is the last beamlet of line, at 3 mm and 6 mm with energy 9; the counter stays on its
  // index, 2.
  EXPECT_DOUBLE_EQ(beam[0], 0.003);
  EXPECT_DOUBLE_EQ(beam[1], 0.006);
  EXPECT_EQ(beam[2], 9.0);
  EXPECT_EQ(nozzle.current_beamlet.value.get(), 2u);
}

// --- the image list ---------------------------------------------------------------------

TEST_F(RoomDevicesTest, TheImagesPreviewBindsAPhotoTemplateToTheList) {
  PatientImages images(named(&patient, "images"));
  images.init();
  EXPECT_EQ(images.getLabel(), "Images");
  EXPECT_EQ(images.icon.get(), "photo_library");
  EXPECT_TRUE(images.images.readonly.get());

  HTML page;
  HTML& column = images.renderPreviewHTML(page);
  ASSERT_EQ(page.childCount(), 1u);
  EXPECT_EQ(&column, &page.child(0));
  EXPECT_EQ(attr(column, "class"), "column gaps center");
  ASSERT_EQ(column.childCount(), 2u);
  EXPECT_EQ(column.child(0).tag(), "a");
  EXPECT_EQ(column.child(0).text(), "Images");
  EXPECT_EQ(attr(column.child(0), "href"), "/io/room/plan/patient/images");

  const HTML& gallery_link = column.child(1);
  EXPECT_EQ(gallery_link.tag(), "a");
  EXPECT_EQ(gallery_link.text(), "");
  EXPECT_EQ(attr(gallery_link, "href"), "/io/room/plan/patient/images");
  ASSERT_EQ(gallery_link.childCount(), 1u);
  const HTML& box = gallery_link.child(0);
  EXPECT_EQ(box.tag(), "div");
  EXPECT_EQ(attr(box, "class"), "row wrap gaps center");
  EXPECT_EQ(attr(box, "style"), "width: 16rem; height: 6rem;");
  // The first "images" is the node, the second its list, and "value" the field whose entries fill
  // the template.
  EXPECT_EQ(attr(box, "data-path"), "/room/plan/patient/images/images/value");
  // The same template the browser's unit test fills.
  EXPECT_EQ(attr(box, "data-attr"),
            "<div class=\"column center\" style=\"width: 2.8rem; height: 2.8rem\" value=\"%value%\" "
            "index=\"%index%\"><span class=\"pointer-none bp5-icon bp5-icon-photo font-size-x-large\"></span></div>");
  EXPECT_EQ(box.childCount(), 0u);

  // On the page its quotes are "&quot;", written once.
  std::string written;
  // Attributes are written between single quotes here, and the template's own double quotes are
  // escaped all the same.
  page.write(written, "'");
  EXPECT_NE(written.find("data-attr='&lt;div class=&quot;column center&quot; style=&quot;width: 2.8rem; height: "
                         "2.8rem&quot; value=&quot;%value%&quot; index=&quot;%index%&quot;&gt;"),
            std::string::npos)
      << written;
  // Finding "&amp;quot;" would mean that the ampersand of an already escaped quote was escaped a
  // second time.
  EXPECT_EQ(written.find("&amp;quot;"), std::string::npos);
  EXPECT_EQ(all(page, "a").size(), 2u);
}

}  // namespace
