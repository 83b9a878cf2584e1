#include "core/ServiceWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "std/aps.h"
#include "std/platform/threads.h"
#include "support/CapturedOutput.h"
#include "support/SimulatedBoard.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::wait_until;
using Clock = std::chrono::steady_clock;

// The critical period starts three seconds after the worker: waits allow for it.
constexpr std::chrono::milliseconds kRoutinesLimit = 6000ms;

// What the routines saw: the order of their calls and, once, their thread.
struct Trace {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<Clock::time_point> times;
  std::string thread_name;
  threads::Id thread = 0;
  int priority = 0;

  void add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    if (calls.empty()) {
      thread_name = threads::current_name();
      thread = threads::current_id();
      priority = threads::priority(thread);
    }
    calls.push_back(call);
    times.push_back(Clock::now());
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  }
};

class ServiceWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    aps::create_partition("critical", 50, 100, 30);
    aps::create_partition("background", 30, 100, 30);
  }
  int partitionOf(threads::Id tid) { return board_->kernel().partitionOf(static_cast<int>(tid)).value_or(-1); }

  test::SimulatedBoard board_;
  ServiceWorker worker_{VTree().set("name", "service_worker")};
};

TEST_F(ServiceWorkerTest, CriticalPeriodRunsItsRoutinesInOrderOnOneThreadAfterThreeSeconds) {
  Trace trace;
  worker_.addRoutine(1, [&] { trace.add("loop"); }, 255);
  worker_.addRoutine(1, [&] { trace.add("heartbeat"); }, 5);
  EXPECT_EQ(worker_.periodPriorities(), (std::map<std::uint16_t, std::uint16_t>{{1, 255}}));
  worker_.init();
  EXPECT_TRUE(worker_.hidden.get());

  const auto start = Clock::now();
  worker_.start();
  EXPECT_EQ(worker_.runningPeriods(), std::vector<std::uint16_t>{1});
  ASSERT_TRUE(wait_until([&] { return trace.size() >= 40; }, kRoutinesLimit));
  worker_.stop0();
  const std::size_t after_stop = trace.size();

  std::lock_guard<std::mutex> lock(trace.mutex);
  const auto first = trace.times[0] - start;
  EXPECT_GE(first, 3001ms);
  EXPECT_LT(first, 3500ms);
  EXPECT_EQ(trace.thread_name, "routine_1");
  EXPECT_EQ(trace.priority, 255);
  EXPECT_EQ(partitionOf(trace.thread), aps::partition_id("critical"));
  for (std::size_t i = 0; i + 1 < trace.calls.size(); i += 2) {
    ASSERT_EQ(trace.calls[i], "loop") << i;
    ASSERT_EQ(trace.calls[i + 1], "heartbeat") << i;
  }
  // stop0 returned after the thread ended: nothing runs any more.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(trace.calls.size(), after_stop);
  EXPECT_EQ(after_stop % 2, 0u);  // a cycle in progress completed
}

TEST_F(ServiceWorkerTest, ThrowingRoutineEndsItsCycleAndTheNextCycleRunsAll) {
  Trace trace;
  std::atomic<int> cycle{0};
  worker_.addRoutine(100, [&] { trace.add("first " + std::to_string(++cycle)); }, 5);
  worker_.addRoutine(100, [&] {
    if (cycle == 1) throw std::runtime_error("x");
    if (cycle == 2) throw 7;
  }, 5);
  worker_.addRoutine(100, [&] { trace.add("last " + std::to_string(cycle)); }, 5);
  test::CapturedOutput output;
  const auto start = Clock::now();
  worker_.start();
  ASSERT_TRUE(wait_until([&] { return trace.size() >= 4; }, kRoutinesLimit));
  worker_.stop0();

  std::lock_guard<std::mutex> lock(trace.mutex);
  EXPECT_GE(trace.times[0] - start, 400ms);  // background: 0.3 s plus one period
  EXPECT_LT(trace.times[0] - start, 900ms);
  EXPECT_EQ(partitionOf(trace.thread), aps::partition_id("background"));
  EXPECT_EQ(trace.thread_name, "routine_100");
  EXPECT_EQ(std::vector<std::string>(trace.calls.begin(), trace.calls.begin() + 4),
            (std::vector<std::string>{"first 1", "first 2", "first 3", "last 3"}));
  std::vector<std::string> errors;
  for (const auto& message : output.messages())
    if (message.rfind("Error: ", 0) == 0) errors.push_back(message);
  EXPECT_EQ(errors, (std::vector<std::string>{"Error: [routine_100] catch exeption x",
                                              "Error: [routine_100] catch exeption"}));
}

TEST_F(ServiceWorkerTest, RegistrationWhileRunningJoinsOrStartsAPeriod) {
  Trace existing, added, fresh;
  worker_.addRoutine(10, [&] { existing.add("existing"); }, 1);
  worker_.start();
  ASSERT_TRUE(wait_until([&] { return existing.size() >= 1; }, kRoutinesLimit));
  worker_.addRoutine(10, [&] { added.add("added"); }, 1);
  worker_.addRoutine(20, [&] { fresh.add("fresh"); }, 1);
  ASSERT_TRUE(wait_until([&] { return added.size() >= 3 && fresh.size() >= 3; }, kRoutinesLimit));
  worker_.stop0();
  EXPECT_EQ(added.thread, existing.thread);
  EXPECT_NE(fresh.thread, existing.thread);
  EXPECT_EQ(fresh.thread_name, "routine_20");
  auto periods = worker_.runningPeriods();
  EXPECT_TRUE(periods.empty());  // stopped
  // After the stop, nothing registered runs.
  Trace late;
  worker_.addRoutine(30, [&] { late.add("late"); }, 1);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(late.size(), 0u);
}

TEST_F(ServiceWorkerTest, StopDuringTheFirstDelayReturnsAtOnceAndPeriodZeroNeverRuns) {
  Trace critical, zero;
  worker_.addRoutine(1, [&] { critical.add("critical"); }, 255);
  worker_.addRoutine(0, [&] { zero.add("zero"); }, 1);
  test::CapturedOutput output;
  worker_.start();
  std::this_thread::sleep_for(800ms);  // the period 0 thread is past its delay, waiting
  const auto before = Clock::now();
  worker_.stop0();
  EXPECT_LT(Clock::now() - before, 500ms);
  EXPECT_EQ(critical.size(), 0u);
  EXPECT_EQ(zero.size(), 0u);
  EXPECT_FALSE(output.contains("Error: "));
}

TEST_F(ServiceWorkerTest, DestroyingARunningWorkerStopsItsThreads) {
  Trace trace;
  {
    ServiceWorker worker(VTree().set("name", "temporary"));
    worker.addRoutine(5, [&] { trace.add("tick"); }, 1);
    worker.start();
    ASSERT_TRUE(wait_until([&] { return trace.size() >= 2; }, kRoutinesLimit));
  }
  const std::size_t after = trace.size();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(trace.size(), after);
}

}  // namespace
