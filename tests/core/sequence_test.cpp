/*
 * Checks Sequence, a list of tasks run one after another on an io_context. Loop serves the context
 * with one thread, and Recorder logs the begin and completion notifications next to what the tasks
 * log. Each start empties the list and calls queueSequence, which hands over to the test's queue
 * function. A test usually starts the run from its own thread, polls until running() turns false
 * and then compares the log. Loop is declared before Recorder, because the recorder is built on
 * its context.
 */
#include "core/Sequence.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::wait_until;

// A loop served by one thread, and a sequence whose notifications are logged.
class Loop {
 public:
  // Members are initialised in declaration order: context, guard, thread. The guard has to exist
  // before the thread calls run(), which would otherwise return at once for lack of work.
  Loop() : guard_(io.get_executor()), thread_([this] { io.run(); }) {}
  ~Loop() {
    guard_.reset();
    // Stopping abandons pending handlers such as a 10 s timer, so the join does not have to wait
    // for them.
    io.stop();
    thread_.join();
  }
  boost::asio::io_context io;

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

class Recorder : public Sequence {
 public:
  using Sequence::Sequence;
  // Tasks are appended when the run starts (start empties the list first).
  std::function<void()> queue;
  void queueSequence() override {
    // Calling an empty std::function throws, so a recorder without a queue simply gets an empty
    // run.
    if (queue) queue();
  }
  void onBegin() override { log("begin"); }
  // Logged before the base clears running, which is what the tests wait for.
  void onComplete() override {
    log("complete");
    Sequence::onComplete();
  }
  // Called from the loop's thread while the test reads snapshots, hence the lock and the copy in
  // snapshot.
  void log(const std::string& entry) {
    std::lock_guard lock(mutex);
    entries.push_back(entry);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return entries;
  }
  std::mutex mutex;
  std::vector<std::string> entries;
};

TEST(Sequence, EmptyStartRunsBeginThenCompleteOnTheLoopThread) {
  Loop loop;
  Recorder s(loop.io);
  std::thread::id caller = std::this_thread::get_id();
  // The loop thread is held until the caller has looked: an empty run may
  // otherwise be over before start returns.
  std::promise<void> looked;
  // Posted before start, so on the single loop thread it is ahead of the run's first step.
  boost::asio::post(loop.io, [held = looked.get_future().share()] { held.wait(); });
  s.start();
  EXPECT_TRUE(s.running());
  looked.set_value();
  ASSERT_TRUE(wait_until([&] { return !s.running(); }));
  EXPECT_EQ(s.snapshot(), (std::vector<std::string>{"begin", "complete"}));
  std::promise<std::thread::id> seen;
  std::future<std::thread::id> seen_id = seen.get_future();
  boost::asio::post(loop.io, [&] { seen.set_value(std::this_thread::get_id()); });
  // A bounded wait turns a stuck loop into a failure; a bare get() would hang the test.
  ASSERT_EQ(seen_id.wait_for(5s), std::future_status::ready);
  EXPECT_NE(seen_id.get(), caller);
}

TEST(Sequence, TasksRunInOrderWithStepsAndContinuations) {
  Loop loop;
  Recorder s(loop.io);
  int again = 0;
  s.queue = [&] {
    s.emplaceBackTask([&] { s.log("a"); });
    // A task that takes a Continuation is finished only when that is called, here from another
    // thread. It is copied into the thread because the task returns first. On the first call again
    // is 0, so the step is 0 and "b" runs twice; the second call steps 2, from index 1 to 3, past
    // "skipped" to the wait.
    s.emplaceBackTask([&](Sequence::Continuation done) {
      s.log("b");
      // 0 runs the same task once more, then 2 skips the next task.
      std::thread([done, n = again++ == 0 ? 0 : 2] { done(n); }).detach();
    });
    s.emplaceBackTask([&] { s.log("skipped"); });
    s.addWait(10);
    s.emplaceBackTask([&] {
      s.log("c");
      // Appended while the last task is running, and still reached before the run counts as
      // complete.
      s.emplaceBackTask([&] { s.log("appended"); });
    });
  };
  s.start();
  ASSERT_TRUE(wait_until([&] { return !s.running(); }));
  EXPECT_EQ(s.snapshot(), (std::vector<std::string>{"begin", "a", "b", "b", "c", "appended", "complete"}));
  // A second run clears what the previous one left before queuing again.
  s.start();
  ASSERT_TRUE(wait_until([&] { return !s.running(); }));
  // Five tasks are queued and one is appended, making 6. Without the clearing, the second run
  // would have ended with 12.
  EXPECT_EQ(s.size(), 6u);
}

TEST(Sequence, StepLeavingTheListCompletes) {
  Loop loop;
  Recorder s(loop.io);
  s.queue = [&] {
    // From index 0 this step leads to -5, outside the list. That ends the run like reaching the
    // end does, so "complete" is logged.
    s.emplaceBackTask([](Sequence::Continuation done) { done(-5); });
    s.emplaceBackTask([&] { s.log("never"); });
  };
  s.start();
  ASSERT_TRUE(wait_until([&] { return !s.running(); }));
  EXPECT_EQ(s.snapshot(), (std::vector<std::string>{"begin", "complete"}));
}

TEST(Sequence, AwaitTimesOutAfterThreeTests) {
  Loop loop;
  Recorder s(loop.io);
  int tests = 0;
  std::vector<bool> results;
  auto begin = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration took{};
  s.queue = [&] {
    // Tests fall at about 0, 50 and 100 ms. A fourth at 150 ms would lie beyond the 120 ms limit,
    // so the result callback gets false.
    s.addAwait([&] { ++tests; return false; },
               [&](bool held) {
                 results.push_back(held);
                 took = std::chrono::steady_clock::now() - begin;
                 // The callback returns the step, as a continuation is given one: 1 goes on to the
                 // next task.
                 return 1;
               },
               120, 50);
  };
  s.start();
  ASSERT_TRUE(wait_until([&] { return !s.running(); }));
  EXPECT_EQ(tests, 3);
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_GE(took, 95ms);
  EXPECT_LT(took, 3000ms);
}

TEST(Sequence, AwaitCases) {
  struct Case {
    std::uint32_t timeout, period;
    bool holds;
    int tests;
    bool result;
  };
  // A timeout of 0 still tests once. With 30 ms the next test, at 50 ms, would come too late, so
  // one test is made. A condition that holds at the first test ends the await at once, whatever
  // the timeout.
  for (auto c : {Case{0, 50, false, 1, false}, Case{30, 50, false, 1, false}, Case{5000, 50, true, 1, true}}) {
    Loop loop;
    Recorder s(loop.io);
    int tests = 0;
    std::vector<bool> results;
    s.queue = [&] {
      s.addAwait([&] { ++tests; return c.holds; }, [&](bool held) { results.push_back(held); return 1; }, c.timeout,
                 c.period);
      s.emplaceBackTask([&] { s.log("after"); });
    };
    s.start();
    ASSERT_TRUE(wait_until([&] { return !s.running(); }));
    EXPECT_EQ(tests, c.tests) << c.timeout;
    EXPECT_EQ(results, std::vector<bool>{c.result}) << c.timeout;
    EXPECT_EQ(s.snapshot(), (std::vector<std::string>{"begin", "after", "complete"}));
  }
}

TEST(Sequence, AwaitWithoutResultGoesOnAfterTimeout) {
  Loop loop;
  Recorder s(loop.io);
  s.queue = [&] {
    // Without a result callback a timeout is silent and the run simply goes on, so reaching the
    // next task does not prove that the condition held.
    s.addAwait([] { return false; }, 20, 10);
    s.emplaceBackTask([&] { s.log("after"); });
  };
  s.start();
  ASSERT_TRUE(wait_until([&] { return !s.running(); }));
  EXPECT_EQ(s.snapshot(), (std::vector<std::string>{"begin", "after", "complete"}));
}

TEST(Sequence, StopDuringWaitRunsNothingMore) {
  Loop loop;
  Recorder s(loop.io);
  std::atomic<bool> waiting{false};
  s.queue = [&] {
    s.emplaceBackTask([&] { waiting = true; });
    s.addWait(10000);
    s.emplaceBackTask([&] { s.log("after"); });
  };
  s.start();
  ASSERT_TRUE(wait_until([&] { return waiting.load(); }));
  // The flag is set by the task before the wait, so this gives the loop time to enter the wait
  // itself.
  std::this_thread::sleep_for(20ms);
  s.stop();
  EXPECT_FALSE(s.running());
  // Stopping also empties the list and skips onComplete, which is why the log below holds only
  // "begin".
  EXPECT_EQ(s.size(), 0u);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(s.snapshot(), (std::vector<std::string>{"begin"}));
}

TEST(Sequence, StopDuringAwaitCallsResultOnceWithFalse) {
  Loop loop;
  Recorder s(loop.io);
  std::atomic<int> tests{0};
  std::mutex m;
  std::vector<bool> results;
  s.queue = [&] {
    // The next test is 10 s away, so only stop can bring about the result call.
    s.addAwait([&] { ++tests; return false; },
               [&](bool held) {
                 std::lock_guard lock(m);
                 results.push_back(held);
                 return 1;
               },
               100000, 10000);
    s.emplaceBackTask([&] { s.log("after"); });
  };
  s.start();
  ASSERT_TRUE(wait_until([&] { return tests.load() == 1; }));
  std::this_thread::sleep_for(20ms);
  s.stop();
  // The result may be delivered by the loop's thread after stop has returned, so the test waits
  // for it.
  ASSERT_TRUE(wait_until([&] { std::lock_guard lock(m); return !results.empty(); }));
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(m);
  EXPECT_EQ(results, std::vector<bool>{false});
  // The callback returned 1, but a stopped run takes no further step, so "after" is not logged.
  EXPECT_EQ(s.snapshot(), (std::vector<std::string>{"begin"}));
}

TEST(Sequence, LateContinuationOfStoppedRunDoesNotDriveNewRun) {
  Loop loop;
  Recorder s(loop.io);
  Sequence::Continuation held;
  std::atomic<int> firstRuns{0};
  std::mutex m;
  s.queue = [&] {
    s.emplaceBackTask([&](Sequence::Continuation done) {
      std::lock_guard lock(m);
      // Keeps only the first run's continuation. Neither run calls its own, so each stands still
      // at this task.
      if (!held) held = done;
      ++firstRuns;
    });
    s.emplaceBackTask([&] { s.log("second"); });
  };
  s.start();
  ASSERT_TRUE(wait_until([&] { return firstRuns.load() == 1; }));
  s.stop();
  s.start();
  ASSERT_TRUE(wait_until([&] { return firstRuns.load() == 2; }));
  // The first run's continuation arrives late: it must not step the new run.
  Sequence::Continuation late;
  {
    std::lock_guard lock(m);
    // Copied out under the lock but called without it, since the task locks the same mutex.
    late = held;
  }
  late(1);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(s.running());
  // Had the late call counted, "second" and "complete" would follow the two begins.
  EXPECT_EQ(s.snapshot(), (std::vector<std::string>{"begin", "begin"}));
  s.stop();
}

TEST(Sequence, StartWhileRunningAndStopWhileIdleChangeNothing) {
  Loop loop;
  Recorder s(loop.io);
  s.stop();
  EXPECT_FALSE(s.running());
  s.queue = [&] {
    s.addWait(10000);
  };
  s.start();
  s.start();
  ASSERT_TRUE(wait_until([&] { return s.snapshot().size() == 1; }));
  s.clear();
  // clear is ignored during a run: the wait is still listed. The count of 1 also shows that the
  // second start queued nothing.
  EXPECT_EQ(s.size(), 1u);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(s.snapshot(), (std::vector<std::string>{"begin"}));
  s.stop();
}

TEST(Sequence, UnattachedStartStaysRunningUntilStopped) {
  Recorder s;
  bool ran = false;
  s.queue = [&] {
    s.emplaceBackTask([&] { ran = true; });
  };
  s.start();
  EXPECT_TRUE(s.running());
  EXPECT_FALSE(ran);
  s.stop();
  EXPECT_FALSE(s.running());
  // With no context to run on, start fills the list and counts as running, but not even onBegin is
  // called.
  EXPECT_TRUE(s.snapshot().empty());
}

TEST(Sequence, RestartFromOnCompleteBeginsNewRun) {
  Loop loop;
  struct Again : Recorder {
    using Recorder::Recorder;
    std::atomic<int> runs{0};
    void onComplete() override {
      Recorder::onComplete();
      // Starting here works because the base onComplete, called first, has already cleared
      // running; otherwise start would be ignored.
      if (++runs < 3) start();
    }
  } s(loop.io);
  s.start();
  // running() can be false for a moment between runs, so the run count is checked as well. Three
  // runs log two entries each, 6 in all.
  ASSERT_TRUE(wait_until([&] { return s.runs.load() == 3 && !s.running(); }));
  EXPECT_EQ(s.snapshot().size(), 6u);
}

TEST(Sequence, TaskThatStopsItsOwnSequence) {
  Loop loop;
  Recorder s(loop.io);
  s.queue = [&] {
    s.emplaceBackTask([&] {
      // stop returns while its own task is still running, and the task carries on to its end. The
      // next task and the completion are dropped.
      s.stop();
      s.log("went on");
    });
    s.emplaceBackTask([&] { s.log("never"); });
  };
  s.start();
  // running() is already false before "went on" is logged, so the log size has to be awaited too.
  ASSERT_TRUE(wait_until([&] { return !s.running() && s.snapshot().size() == 2; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(s.snapshot(), (std::vector<std::string>{"begin", "went on"}));
}

}  // namespace
