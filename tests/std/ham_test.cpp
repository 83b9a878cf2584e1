/*
 * Drives the ham functions, which register this process with a high-availability manager and send
 * it heartbeats, against the manager of a simulated board. The tests arm faults on that manager,
 * move its clock with advance, and then read back its entities, fired actions and connection
 * counts. Host commands are switched off by the fixture and only recorded, so restarts can be
 * checked without being carried out. The attachment is held behind free functions and not in the
 * fixture, which is why TearDown has to detach before the next test begins.
 */
#include "std/ham.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "std/device.h"
#include "std/platform/host_commands.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using HA = sim::HighAvailability;

// Has to match the name under which ham registers the process; the pid makes it specific to this
// run.
std::string own_entity() { return "qva_" + std::to_string(getpid()); }

// The threads of this process by their kernel names.
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    // A thread may end between the directory listing and the read. getline then fails and the
    // thread is not counted. The kernel keeps at most 15 characters of a thread name, which
    // "ham_heartbeat" fits.
    if (std::getline(comm, text) && text == name) ++count;
  }
  return count;
}

// Polls every 5 ms and tests the predicate before looking at the clock, so it is evaluated at
// least once and once more after the last sleep, even if the limit passed during that sleep.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 3000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Log messages other than the command layer's own.
Lines errors(test::CapturedOutput& out) {
  Lines result;
  for (const std::string& m : out.messages()) {
    if (m.rfind("Host command not run: ", 0) != 0) result.push_back(m);
  }
  return result;
}

// Gives each test a fresh device root and simulated board, with the recorded host commands emptied
// before and after.
class Ham : public testing::Test {
 protected:
  void SetUp() override {
    host_commands::set_enabled(false);
    host_commands::clear_recorded();
  }
  void TearDown() override {
    // Runs while the board member still exists, so the detach can reach the manager.
    ham::detach();
    host_commands::clear_recorded();
  }
  HA& manager() { return board->highAvailability(); }

  // Members are destroyed in reverse order, so the root outlives the board.
  test::DeviceRoot root;
  test::SimulatedBoard board;
};

TEST_F(Ham, HeartbeatThreadAttachesBeatsAndDetachesWhenStopped) {
  ham::heartbeat_thread();
  HA::Entity entity{};
  // The thread attaches on its own time and adds its conditions one after the other, so waiting
  // for the entity alone could show it half set up.
  ASSERT_TRUE(eventually([&] { return manager().entity(own_entity(), entity) && entity.conditions.size() == 2; }));
  // 2 seconds in nanoseconds, the period the hang test steps around with its 1999 ms advances.
  EXPECT_EQ(entity.period_ns, 2000000000u);
  EXPECT_EQ(entity.missed_low, 1);
  EXPECT_EQ(entity.missed_high, 1);
  EXPECT_EQ(entity.flags, 0u);
  EXPECT_EQ(manager().connections(getpid()), 1);

  ASSERT_EQ(entity.conditions.size(), 2u);
  const HA::Condition& death = entity.conditions[0];
  EXPECT_EQ(death.name, "death");
  EXPECT_EQ(death.type, 1);
  ASSERT_EQ(death.actions.size(), 1u);
  EXPECT_EQ(death.actions[0].name, "death_restart");
  EXPECT_EQ(death.actions[0].kind, HA::ActionKind::restart);
  EXPECT_EQ(death.actions[0].path, "/root/qva");
  const HA::Condition& hang = entity.conditions[1];
  EXPECT_EQ(hang.name, "heartbeat_high");
  EXPECT_EQ(hang.type, 5);
  ASSERT_EQ(hang.actions.size(), 1u);
  EXPECT_EQ(hang.actions[0].name, "heartbeat_high_kill");
  EXPECT_EQ(hang.actions[0].kind, HA::ActionKind::execute);
  EXPECT_EQ(hang.actions[0].path, "/root/qva");

  // A real thread that keeps beating.
  EXPECT_EQ(threads_named("ham_heartbeat"), 1);
  ASSERT_TRUE(eventually([&] { return manager().entity(own_entity(), entity) && entity.beats >= 5; }));

  // Stopping waits for the detach but not for the kernel thread to vanish, so the entity is
  // checked at once and the thread count is polled.
  ham::stop_heartbeat();
  EXPECT_TRUE(manager().entities().empty()) << "detached by the time stop returns";
  EXPECT_EQ(manager().connections(getpid()), 0);
  EXPECT_TRUE(eventually([] { return threads_named("ham_heartbeat") == 0; }, 1000ms));
  // A planned exit starts nothing, however long it takes.
  board->advance(10000);
  EXPECT_TRUE(manager().fired().empty());
}

TEST_F(Ham, AStopRightAfterTheStartIsNotLost) {
  ham::heartbeat_thread();
  // The stop may arrive before the new thread has attached or begun its loop. It must still be
  // honoured, or the thread would go on beating and the poll below would time out.
  ham::stop_heartbeat();
  EXPECT_TRUE(manager().entities().empty());
  EXPECT_TRUE(eventually([] { return threads_named("ham_heartbeat") == 0; }, 1000ms));
}

TEST_F(Ham, AHungProcessHasTheProgramStartedAgain) {
  ham::attach();
  ASSERT_EQ(ham::heartbeat(), 0);
  // One millisecond short of the 2000 ms period. The beat that follows restarts the count, so the
  // second 1999 ms pass without an action too.
  board->advance(1999);
  ASSERT_EQ(ham::heartbeat(), 0);
  board->advance(1999);
  EXPECT_TRUE(manager().fired().empty()) << "beats within the period";

  // Completes 2000 ms since the last beat, the point at which the manager counts it as missed; one
  // miss is enough.
  board->advance(1);
  auto fired = manager().fired();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].action, "heartbeat_high_kill");
  EXPECT_EQ(fired[0].entity, own_entity());
  // The program file runs through the command layer: recorded here.
  std::string program = device::path("/root/qva");
  // The recorded command holds the path as device::path maps it, not the plain "/root/qva" of the
  // action. The wait allows for the command being recorded a little after the action fires.
  EXPECT_TRUE(eventually([&] { return host_commands::recorded() == Lines{program}; })) << program;

  // Three more periods without a beat must not fire the action again.
  board->advance(6000);
  EXPECT_EQ(manager().fired().size(), 1u) << "once, until it beats again";
}

TEST_F(Ham, ASecondAttachFindsTheEntityThere) {
  ham::attach();
  test::CapturedOutput out;
  ham::attach();
  EXPECT_EQ(out.messages(), Lines{"Ham already attached"});
  EXPECT_EQ(manager().entities().size(), 1u);
  EXPECT_EQ(ham::heartbeat(), 0) << "and the process keeps beating";
}

TEST_F(Ham, AnUnreachableManagerIsRestartedOnce) {
  // Only the first connection attempt fails, so the attempt after the restart succeeds.
  manager().connectFaults().failNext(1, ENOENT);
  {
    test::CapturedOutput out;
    auto start = std::chrono::steady_clock::now();
    ham::attach();
    // attach blocks for at least a second between restarting the manager and trying again.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(errors(out).empty());
  }
  // Taking the commands also empties the record: the second round below expects two again, not
  // four.
  EXPECT_EQ(host_commands::take_recorded(),
            (Lines{"/usr/sbin/hamctrl -stop > /dev/null 2>&1", "/usr/sbin/ham > /dev/null 2>&1"}));
  HA::Entity entity{};
  EXPECT_TRUE(manager().entity(own_entity(), entity));
  ham::detach();

  // Now the attempt after the restart fails as well. attach gives up there and logs the error,
  // having restarted the manager once and not in a loop.
  manager().connectFaults().failNext(2, ENOENT);
  test::CapturedOutput out;
  ham::attach();
  EXPECT_EQ(errors(out), Lines{"Error: No such file or directory (2) Could not connect to HAM"});
  EXPECT_TRUE(manager().entities().empty());
  EXPECT_EQ(host_commands::take_recorded().size(), 2u);
}

TEST_F(Ham, FailuresAreLoggedAndSkipTheirActions) {
  struct Case {
    // Sets up the fault on the manager just before attach. A failed attach leaves no entity. A
    // failed "death" condition takes its restart action with it, while the heartbeat condition
    // still gets its own, hence 1. When both actions fail the conditions remain without any, hence
    // 0.
    std::function<void(HA&)> arm;
    Lines messages;
    std::size_t actions;  // attached afterwards
  };
  const Case cases[] = {
      {[](HA& m) { m.attachFaults().failNext(1, EPERM); },
       {"Error: Operation not permitted (1) Could not attach to HAM"},
       0},
      {[](HA& m) { m.conditionFaults().failNext(1, ENOMEM); }, {"Error: Failed to add HAM condition 1 'death' 0"}, 1},
      {[](HA& m) { m.actionFaults().failNext(2, ENOMEM); },
       {"Error: Failed to add HAM action restart 'death_restart' /root/qva 0",
        "Error: Failed to add HAM action execute 'heartbeat_high_kill' /root/qva 0"},
       0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    cases[i].arm(manager());
    {
      test::CapturedOutput out;
      ham::attach();
      EXPECT_EQ(out.messages(), cases[i].messages) << i;
    }
    // Counted over all entities and conditions, so the sum is 0 both when there is no entity and
    // when the conditions are bare.
    std::size_t actions = 0;
    for (const auto& e : manager().entities()) {
      for (const auto& c : e.conditions) actions += c.actions.size();
    }
    EXPECT_EQ(actions, cases[i].actions) << i;
    test::CapturedOutput out;
    // Detaching after a partial attach has to be silent and close the connection, which also lets
    // the next row start from nothing.
    ham::detach();
    EXPECT_TRUE(out.messages().empty()) << i;
    EXPECT_EQ(manager().connections(getpid()), 0) << i;
  }

  test::CapturedOutput out;
  // Without an entity there is nothing to add to: the result is null and the message carries no
  // details of the condition.
  EXPECT_EQ(ham::add_condition(nullptr, 1, "death", 0), nullptr);
  EXPECT_EQ(out.messages(), Lines{"Error: Failed to add HAM condition"});
}

TEST_F(Ham, DetachAndDisconnectFailuresAreLogged) {
  ham::attach();
  // Both faults are met by the one detach call below: a failed detach must not keep the disconnect
  // from being tried, so two messages are expected in this order.
  manager().detachFaults().failNext(1, EINVAL);
  manager().disconnectFaults().failNext(1, EBUSY);
  {
    test::CapturedOutput out;
    ham::detach();
    EXPECT_EQ(out.messages(), (Lines{"Error: Invalid argument (22) Could not detach from HAM",
                                     "Error: Device or resource busy (16) Could not disconnect from HAM"}));
  }
  // The failed disconnect leaves the connection counted, to be closed by the second detach.
  EXPECT_EQ(manager().connections(getpid()), 1);
  test::CapturedOutput out;
  ham::detach();
  EXPECT_TRUE(out.messages().empty()) << "the handle was dropped; the connection is closed on the next try";
  EXPECT_EQ(manager().connections(getpid()), 0);
}

}  // namespace
