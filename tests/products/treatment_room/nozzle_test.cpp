// The beamlet map and its generated grid, and the nozzle that delivers a map
// one beamlet per cycle (its service halted, simulate called directly; once
// on its running service).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "products/treatment_room/NozzleControl.h"
#include "products/treatment_room/ProtonBeamletMap.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using test::named;

// The qualified call runs Context's own stop even where a derived class overrides it, and join
// waits until the thread has ended. After that the test's thread is the only one to run cycles, so
// cycle counts are exact.
void halt_nozzle(Service& service) {
  service.Context::stop();
  service.join();
}

// Millimetres times 0.001 need not give the decimal literal exactly.
void expect_beam_position(const std::vector<double>& actual, const std::vector<double>& expected) {
  // An ASSERT in a void helper leaves only the helper, which is enough to keep the loop from
  // indexing past a shorter vector; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(actual[i], expected[i]) << "element " << i;
}

class NozzleTest : public test::ClockedTest {
 protected:
  // The order matters: the root is initialised before its children, and the nozzle is halted after
  // init, since init sets its service running. Cycles that slip in before the halt change nothing,
  // as no map has been given yet.
  void SetUp() override {
    ClockedTest::SetUp();
    root.init();
    nozzle.init();
    halt_nozzle(nozzle.simulation);
    grid.init();
    grid.generateGrid();
  }

  // A map whose beamlets lie at x = 1, 2, ... mm with energy 100 + x.
  void fill(ProtonBeamletMap& map, int beamlets) {
    // fill(map, 3) gives x {1, 2, 3}, y {-1, -2, -3} and energy {101, 102, 103}. The opposite
    // signs make a swap of x and y show, and the energy tells which beamlet was delivered.
    std::vector<double> x, y, e;
    for (int i = 1; i <= beamlets; ++i) {
      x.push_back(i);
      y.push_back(-i);
      e.push_back(100.0 + i);
    }
    map.position_x.value.set(x);
    map.position_y.value.set(y);
    map.energy.value.set(e);
  }

  // The elements are x and y in metres and the energy in MeV, while the map holds x and y in
  // millimetres.
  std::vector<double> position() const { return nozzle.beam_position.value.get(); }
  unsigned int beamlet() const { return nozzle.current_beamlet.value.get(); }
  bool running() const { return nozzle.running_map.isTrue(); }

  test::TestRoot root;
  NozzleControl nozzle{named(&root, "nozzle")};
  ProtonBeamletMap grid{named(&root, "map")};
};

// --- the map --------------------------------------------------------------------------

TEST_F(NozzleTest, TheGeneratedGridHolds14LayersOf225Beamlets) {
  // Each of the 14 layers has 15 by 15 positions, from -70 to 70 mm in steps of 10. The assertion
  // also guards the indexing below, which reaches 3149.
  ASSERT_EQ(grid.size(), 3150u);
  for (const AnalogVectorIO* column : {&grid.position_y, &grid.sigma_x, &grid.sigma_y, &grid.energy, &grid.current,
                                       &grid.charge})
    EXPECT_EQ(column->value.get().size(), 3150u) << column->getName();
  const std::vector<double> x = grid.position_x.value.get();
  const std::vector<double> y = grid.position_y.value.get();
  const std::vector<double> e = grid.energy.value.get();
  const std::vector<double> q = grid.charge.value.get();
  struct Beamlet {
    std::size_t index;
    double x, y, energy, charge;
  };
  // The index is layer * 225 + column * 15 + row, with y running fastest: 15 is column 1, row 0,
  // hence x -60 and y -70, and 3149 is layer 13, column 14, row 14. From layer to layer the energy
  // falls by 2.07 and the charge by 0.04: 162.41 - 13 * 2.07 = 135.5 and 0.1 - 13 * 0.04 = -0.42.
  for (const Beamlet& b : {Beamlet{0, -70, -70, 162.41, 0.1}, Beamlet{1, -70, -60, 162.41, 0.1},
                           Beamlet{15, -60, -70, 162.41, 0.1}, Beamlet{224, 70, 70, 162.41, 0.1},
                           Beamlet{225, -70, -70, 160.34, 0.06}, Beamlet{3149, 70, 70, 135.5, -0.42}}) {
    SCOPED_TRACE(b.index);
    EXPECT_EQ(x[b.index], b.x);
    EXPECT_EQ(y[b.index], b.y);
    EXPECT_NEAR(e[b.index], b.energy, 1e-9);
    EXPECT_NEAR(q[b.index], b.charge, 1e-9);
  }
  EXPECT_EQ(e[0], 162.41);
  EXPECT_EQ(grid.sigma_x.value.get(), std::vector<double>(3150, 3.0));
  EXPECT_EQ(grid.sigma_y.value.get(), std::vector<double>(3150, 3.0));
  EXPECT_EQ(grid.current.value.get(), std::vector<double>(3150, 0.1));
  // The charge passes zero after the third layer.
  EXPECT_GT(q[3 * 225 - 1], 0.0);
  // Index 675 opens the fourth layer with 0.1 - 3 * 0.04 = -0.02; the beamlet before it still has
  // 0.02.
  EXPECT_LT(q[3 * 225], 0.0);
  // The sum is 225 * (14 * 0.1 - 0.04 * 91) = 225 * -2.24, where 91 is 0 + 1 + ... + 13.
  EXPECT_NEAR(grid.total_charge.value.get(), -504.0, 1e-6);
  EXPECT_EQ(grid.total_charge.value.get(), grid.charge.sum());

  EXPECT_EQ(grid.position_x.units.get(), "mm");
  EXPECT_EQ(grid.energy.units.get(), "MeV");
  EXPECT_EQ(grid.charge.units.get(), "gP");
  EXPECT_TRUE(grid.charge.readonly.get());
}

TEST_F(NozzleTest, TheMapsSizeIsTheLengthOfPositionX) {
  ProtonBeamletMap map(named(&root, "other"));
  map.init();
  EXPECT_EQ(map.size(), 0u);
  map.position_x.value.set({1, 2, 3});
  EXPECT_EQ(map.size(), 3u);
}

// --- the nozzle ------------------------------------------------------------------------

TEST_F(NozzleTest, ANewNozzleIsIdleWithItsDefaults) {
  EXPECT_EQ(nozzle.simulation.rate.value.get(), 100.0);
  EXPECT_FALSE(running());
  EXPECT_EQ(beamlet(), 0u);
  EXPECT_EQ(position(), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(nozzle.delivered_dose.units.get(), "Gp");
  EXPECT_EQ(nozzle.delivered_dose.icon.get(), "timelapse");
  EXPECT_FALSE(nozzle.running_map.readonly.get());
  EXPECT_TRUE(nozzle.current_beamlet.readonly.get());
  EXPECT_TRUE(nozzle.beam_position.readonly.get());
  EXPECT_EQ(nozzle.beamletMap, nullptr);
  // Resuming without a map does nothing.
  nozzle.running_map.value.set(true);
  for (int i = 0; i < 3; ++i) nozzle.simulate();
  EXPECT_TRUE(running());
  EXPECT_EQ(beamlet(), 0u);
  EXPECT_EQ(position(), (std::vector<double>{0, 0, 0}));
}

TEST_F(NozzleTest, EachCycleDeliversOneBeamletOfTheGrid) {
  nozzle.runMap(&grid);
  EXPECT_EQ(nozzle.beamletMap, &grid);
  EXPECT_TRUE(running());
  // A cycle delivers the beamlet the counter names and then advances the counter, so beamlet 0 is
  // out while the counter reads 1.
  nozzle.simulate();
  std::vector<double> p = position();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_DOUBLE_EQ(p[0], -0.07);
  EXPECT_DOUBLE_EQ(p[1], -0.07);
  EXPECT_EQ(p[2], 162.41);
  EXPECT_EQ(beamlet(), 1u);
  nozzle.simulate();
  p = position();
  EXPECT_DOUBLE_EQ(p[1], -0.06);
  EXPECT_EQ(beamlet(), 2u);

  // The whole map: N cycles in all, the last leaves N - 1 and turns off.
  int cycles = 2;
  // Two cycles have run already. The bound of 4000 ends the loop if the flag stays on, so the
  // count below fails instead of the test hanging.
  while (running() && cycles < 4000) {
    nozzle.simulate();
    ++cycles;
  }
  EXPECT_EQ(cycles, 3150);
  EXPECT_EQ(beamlet(), 3149u);
  p = position();
  EXPECT_DOUBLE_EQ(p[0], 0.07);
  EXPECT_DOUBLE_EQ(p[1], 0.07);
  EXPECT_NEAR(p[2], 135.5, 1e-9);
  // Idle now, the map still held.
  nozzle.simulate();
  EXPECT_EQ(beamlet(), 3149u);
  EXPECT_EQ(nozzle.beamletMap, &grid);
}

TEST_F(NozzleTest, AMapOfOneBeamletEndsOnTheFirstCycle) {
  ProtonBeamletMap one(named(&root, "one"));
  one.init();
  fill(one, 1);
  nozzle.runMap(&one);
  nozzle.simulate();
  expect_beam_position(position(), {0.001, -0.001, 101});
  EXPECT_FALSE(running());
  EXPECT_EQ(beamlet(), 0u);
}

TEST_F(NozzleTest, PausingStopsAtTheCurrentBeamletAndResumingContinuesThere) {
  nozzle.runMap(&grid);
  for (int i = 0; i < 10; ++i) nozzle.simulate();
  EXPECT_EQ(beamlet(), 10u);
  const std::vector<double> paused_at = position();
  nozzle.running_map.value.set(false);
  for (int i = 0; i < 10; ++i) nozzle.simulate();
  EXPECT_EQ(beamlet(), 10u);
  EXPECT_EQ(position(), paused_at);
  nozzle.running_map.value.set(true);
  // This cycle delivers beamlet 10, not 0: writing the flag keeps the counter, whereas runMap sets
  // it back.
  nozzle.simulate();
  EXPECT_EQ(beamlet(), 11u);
  // Beamlet 10 is the eleventh of the first column: x -70, y 30.
  std::vector<double> p = position();
  EXPECT_DOUBLE_EQ(p[0], -0.07);
  EXPECT_DOUBLE_EQ(p[1], 0.03);
}

TEST_F(NozzleTest, RunMapDuringADeliveryRestartsAtBeamletZeroWithTheNewMap) {
  nozzle.runMap(&grid);
  for (int i = 0; i < 20; ++i) nozzle.simulate();
  ProtonBeamletMap other(named(&root, "other"));
  other.init();
  fill(other, 3);
  nozzle.runMap(&other);
  EXPECT_EQ(beamlet(), 0u);
  EXPECT_TRUE(running());
  nozzle.simulate();
  expect_beam_position(position(), {0.001, -0.001, 101});
  EXPECT_EQ(beamlet(), 1u);
  nozzle.simulate();
  nozzle.simulate();
  expect_beam_position(position(), {0.003, -0.003, 103});
  EXPECT_FALSE(running());
  EXPECT_EQ(beamlet(), 2u);
}

TEST_F(NozzleTest, ABeamletThatAColumnDoesNotHoldEndsTheDelivery) {
  ProtonBeamletMap empty(named(&root, "empty"));
  empty.init();
  nozzle.runMap(&empty);
  // Beamlet 0 is missing, so the cycle turns the delivery off without touching the beam position.
  nozzle.simulate();
  EXPECT_FALSE(running());
  EXPECT_EQ(beamlet(), 0u);
  EXPECT_EQ(position(), (std::vector<double>{0, 0, 0}));

  // Energy one short of position_x: the last beamlet is not delivered.
  ProtonBeamletMap short_energy(named(&root, "short_energy"));
  short_energy.init();
  fill(short_energy, 3);
  // The size is still 3, being taken from position_x, so the shortage shows only when beamlet 2 is
  // due.
  short_energy.energy.value.set({101, 102});
  nozzle.runMap(&short_energy);
  nozzle.simulate();
  nozzle.simulate();
  EXPECT_TRUE(running());
  EXPECT_EQ(beamlet(), 2u);
  expect_beam_position(position(), {0.002, -0.002, 102});
  nozzle.simulate();
  EXPECT_FALSE(running());
  EXPECT_EQ(beamlet(), 2u);
  expect_beam_position(position(), {0.002, -0.002, 102});

  // position_y empty while position_x has entries.
  ProtonBeamletMap no_y(named(&root, "no_y"));
  no_y.init();
  fill(no_y, 2);
  no_y.position_y.value.set(std::vector<double>{});
  nozzle.runMap(&no_y);
  nozzle.simulate();
  EXPECT_FALSE(running());
  EXPECT_EQ(beamlet(), 0u);
}

TEST_F(NozzleTest, TheRunningServiceDeliversTheGrid) {
  NozzleControl live(named(&root, "live"));
  live.init();
  live.runMap(&grid);
  EXPECT_TRUE(test::wait_until([&] { return live.current_beamlet.value.get() >= 5; }, std::chrono::seconds(60)));
  // Halted before the reads, so that the counter and the position come from the same cycle.
  halt_nozzle(live.simulation);
  // The last cycle delivered the beamlet before the current one.
  const unsigned int n = live.current_beamlet.value.get();
  ASSERT_GE(n, 5u);
  const std::vector<double> p = live.beam_position.value.get();
  ASSERT_EQ(p.size(), 3u);
  // The index n - 1 holds only while the map has not ended, since the last beamlet leaves the
  // counter on itself. At 100 cycles a second the grid lasts about 31 seconds.
  EXPECT_DOUBLE_EQ(p[0], grid.position_x.value.get()[n - 1] * 0.001);
  EXPECT_DOUBLE_EQ(p[1], grid.position_y.value.get()[n - 1] * 0.001);
  EXPECT_EQ(p[2], grid.energy.value.get()[n - 1]);
}

}  // namespace
