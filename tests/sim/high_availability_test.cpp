/*
 * Drives the high-availability manager of a simulated machine on manual time and checks which
 * actions fire, in what order, and which error codes its calls return. The fixture connects a
 * process, attaches it as an entity and hangs an action on each of three conditions. The tests
 * then advance the clock, send beats or report a death, and read the fired actions back by name.
 * The order of setup matters: a connection precedes the entity, whose id the conditions need, and
 * a condition's id is needed for its action.
 */
#include "sim/HighAvailability.h"

#include <gtest/gtest.h>

#include "sim/Machine.h"

namespace {

using HA = sim::HighAvailability;

class HighAvailability : public testing::Test {
 protected:
  // Attaches pid 7 as "proc" (period 1 s, thresholds low 2, high 3) with
  // one action per condition type.
  void attach() {
    ASSERT_EQ(ha.connect(7), 0);
    ASSERT_EQ(ha.attach(7, "proc", 1000000000, 2, 3, 0, entity), 0);
    for (auto [type, name] : {std::pair{HA::kDeath, "death"}, std::pair{HA::kHeartbeatMissedLow, "low"},
                              std::pair{HA::kHeartbeatMissedHigh, "high"}}) {
      int condition = 0, action = 0;
      ASSERT_EQ(ha.addCondition(entity, type, name, 0, condition), 0);
      ASSERT_EQ(ha.addAction(condition, HA::ActionKind::execute, std::string(name) + "_run", "/root/qva", 0, action), 0);
    }
  }
  std::vector<std::string> fired() {
    std::vector<std::string> names;
    for (const auto& f : ha.fired()) names.push_back(f.action);
    return names;
  }

  sim::Machine machine{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  HA& ha = machine.highAvailability();
  int entity = 0;
};

TEST_F(HighAvailability, MissedHeartbeatsFireAtTheirThresholdsOncePerMiss) {
  std::vector<HA::Fired> run;
  ha.setActionRunner([&](const HA::Fired& f) { run.push_back(f); });
  attach();
  // With a period of 1 s, low threshold 2 is reached at 2000 ms and high threshold 3 at 3000 ms,
  // so 1999 ms must still show nothing.
  machine.advance(1999);
  EXPECT_TRUE(fired().empty());
  machine.advance(1);
  EXPECT_EQ(fired(), std::vector<std::string>{"low_run"});
  machine.advance(1000);
  EXPECT_EQ(fired(), (std::vector<std::string>{"low_run", "high_run"}));
  machine.advance(5000);
  EXPECT_EQ(fired().size(), 2u) << "no repeats while the process stays silent";
  ASSERT_EQ(run.size(), 2u);
  EXPECT_EQ(run[1].path, "/root/qva");
  EXPECT_EQ(run[1].condition, "high");

  ASSERT_EQ(ha.heartbeat(7), 0);
  // Two silent periods after the beat reach the low threshold but not the high one, so the list
  // grows from 2 to 3.
  machine.advance(2000);
  EXPECT_EQ(fired().size(), 3u) << "a beat re-arms the conditions";
  HA::Entity e{};
  ASSERT_TRUE(ha.entity("proc", e));
  EXPECT_EQ(e.beats, 1u);
}

TEST_F(HighAvailability, ADeadProcessFiresItsDeathConditions) {
  attach();
  ha.processDied(7);
  EXPECT_EQ(fired(), std::vector<std::string>{"death_run"});
  EXPECT_TRUE(ha.entities().empty());
  EXPECT_EQ(ha.connections(7), 0);
  EXPECT_EQ(ha.heartbeat(7), ENOENT);
}

TEST_F(HighAvailability, NamesAreUniqueAndAStoppedManagerRefusesConnections) {
  attach();
  int other = 0;
  ASSERT_EQ(ha.connect(8), 0);
  EXPECT_EQ(ha.attach(8, "proc", 1, 1, 1, 0, other), EEXIST);
  EXPECT_EQ(ha.attach(9, "other", 1, 1, 1, 0, other), ENOTCONN) << "attaching needs a connection";
  int condition = 0;
  EXPECT_EQ(ha.addCondition(entity, HA::kDeath, "death", 0, condition), EEXIST);
  EXPECT_EQ(ha.addCondition(999, HA::kDeath, "x", 0, condition), ENOENT);
  EXPECT_EQ(ha.detach(entity), 0);
  EXPECT_EQ(ha.detach(entity), ENOENT);

  ha.setRunning(false);
  EXPECT_EQ(ha.connect(7), ENOENT);
  ha.setRunning(true);
  EXPECT_EQ(ha.connect(7), 0);
  // The manager is running again here, so EAGAIN can come from the injected failure alone.
  ha.connectFaults().failNext(1, EAGAIN);
  EXPECT_EQ(ha.connect(7), EAGAIN);
}

}  // namespace
