/*
 * These tests drive the partition functions against a simulated board and then inspect its kernel:
 * the partitions it holds, the scheduler calls it logged and the threads that joined. Counting
 * calls by command shows when an id comes from the cache instead of a new lookup. Failures are
 * injected for the next call of one command, and the logged messages are compared in full.
 */
#include "std/aps.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <thread>

#include "support/CapturedOutput.h"
#include "support/SimulatedBoard.h"

namespace {

using sim::Kernel;

// Each comparison adds 0 or 1, so the result is the number of logged calls with that command.
int count(const std::vector<Kernel::SchedCall>& calls, int command) {
  int n = 0;
  for (const auto& c : calls) n += c.command == command;
  return n;
}

TEST(Aps, StartUpMakesTwoPartitionsAndJoinsBackground) {
  test::SimulatedBoard board;
  aps::create_partition("critical", 50, 100, 30);
  aps::create_partition("background", 30, 100, 30);
  aps::join_partition("background");
  auto partitions = board->kernel().partitions();
  // The board starts with one partition of its own at index 0, so the two created here are at 1
  // and 2.
  ASSERT_EQ(partitions.size(), 3u);
  EXPECT_EQ(partitions[1].name, "critical");
  EXPECT_EQ(partitions[1].budget_percent, 50u);
  EXPECT_EQ(partitions[1].critical_budget_ms, 100);
  EXPECT_EQ(partitions[1].parameter, 30u);
  EXPECT_EQ(partitions[2].budget_percent, 30u);
  EXPECT_EQ(board->kernel().partitionOf(gettid()), partitions[2].id);
  EXPECT_EQ(aps::partition_id("critical"), partitions[1].id);
}

TEST(Aps, CreatingTwiceIssuesOneCreate) {
  test::SimulatedBoard board;
  aps::create_partition("critical", 50, 100, 30);
  // The different numbers matter: the budget still being 50 at the end shows that the second call
  // changed nothing.
  aps::create_partition("critical", 10, 5, 1);
  auto calls = board->kernel().schedCalls();
  EXPECT_EQ(count(calls, Kernel::kCreate), 1);
  EXPECT_EQ(count(calls, Kernel::kLookup), 1);  // the second call found the cached id
  EXPECT_EQ(board->kernel().partitions()[1].budget_percent, 50u);
}

TEST(Aps, AFailedCreateIsLoggedAndItsJoinIsSilent) {
  test::SimulatedBoard board;
  board->kernel().schedFaults(Kernel::kCreate).failNext(1, EPERM);
  test::CapturedOutput out;
  aps::create_partition("critical", 50, 100, 30);
  aps::join_partition("critical");
  // The exact one-element list also proves that the join added no message. The 1 in brackets is
  // EPERM.
  EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: Operation not permitted (1) Couldn't create partition 'critical'"});
  EXPECT_EQ(count(board->kernel().schedCalls(), Kernel::kJoin), 0);
  EXPECT_FALSE(board->kernel().partitionOf(gettid()).has_value());
  EXPECT_EQ(aps::partition_id("critical"), -1);
}

TEST(Aps, UnknownNamesAreLookedUpEveryTimeAndNeverJoined) {
  test::SimulatedBoard board;
  test::CapturedOutput out;
  aps::join_partition("nowhere");
  EXPECT_EQ(aps::partition_id("nowhere"), -1);
  EXPECT_TRUE(out.messages().empty());
  auto calls = board->kernel().schedCalls();
  // One lookup comes from the join and one from partition_id, so a failed lookup is not cached.
  EXPECT_EQ(count(calls, Kernel::kLookup), 2);
  EXPECT_EQ(count(calls, Kernel::kJoin), 0);
}

TEST(Aps, APartitionMadeElsewhereIsFoundCachedAndJoined) {
  test::SimulatedBoard board;
  int id = -1;
  ASSERT_EQ(board->kernel().createPartition("shared", 10, 0, 0, id), 0);
  std::thread worker([] {
    pthread_setname_np(pthread_self(), "worker");
    aps::join_partition("shared");
  });
  // Waiting here puts the worker's lookup first; the main thread's join then has to reuse the id
  // cached by another thread, which leaves one lookup for two joins.
  worker.join();
  aps::join_partition("shared");
  auto calls = board->kernel().schedCalls();
  EXPECT_EQ(count(calls, Kernel::kCreate), 1);  // only the one made elsewhere
  EXPECT_EQ(count(calls, Kernel::kLookup), 1);
  EXPECT_EQ(count(calls, Kernel::kJoin), 2);
  EXPECT_EQ(board->kernel().partitionOf(gettid()), id);
  bool worker_joined = false;
  for (const auto& [tid, name] : board->kernel().joinedThreads()) worker_joined |= name == "worker";
  EXPECT_TRUE(worker_joined);
}

TEST(Aps, AFailedJoinNamesTheThread) {
  test::SimulatedBoard board;
  aps::create_partition("background", 30, 100, 30);
  board->kernel().schedFaults(Kernel::kJoin).failNext(1, EINVAL);
  std::vector<std::string> messages;
  std::thread worker([&] {
    pthread_setname_np(pthread_self(), "routine_10");
    EXPECT_EQ(aps::thread_name(), "routine_10");
    // The capture lives inside the worker around the failing join, and its messages are copied out
    // for comparison after the thread has ended.
    test::CapturedOutput out;
    aps::join_partition("background");
    messages = out.messages();
  });
  worker.join();
  EXPECT_EQ(messages, std::vector<std::string>{"Error: Invalid argument (22) routine_10 failed to join background partition"});
}

TEST(Aps, NamesNeedNotEndWithAZero) {
  test::SimulatedBoard board;
  const char text[] = "criticalXYZ";
  // The view covers only the first 8 characters, "critical"; code that read on to the terminating
  // zero would create "criticalXYZ" instead.
  aps::create_partition(StringView(text, 8), 50, 100, 30);
  EXPECT_EQ(board->kernel().partitions().back().name, "critical");
  EXPECT_NE(aps::partition_id("critical"), -1);
}

}  // namespace
