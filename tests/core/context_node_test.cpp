/*
 * Runs context nodes, each with a thread of its own that serves an asio io_context, and checks
 * their naming, priority, pausing, stopping and rescue by a watcher. top_.init() starts the
 * threads and top_.stop() ends them; listeners are connected before the start so that the first
 * thread entry is not missed. Handlers run on the node's thread while the test waits on another,
 * so results pass through atomics or a mutex. Stopping comes before the test's locals go away,
 * because the handlers refer to them.
 */
#include "core/ContextNode.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ContextWatcher.h"
#include "std/platform/threads.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::wait_until;
using Clock = std::chrono::steady_clock;

// Blocks the handlers that hold it until opened.
class Gate {
 public:
  void hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++holding_;
    // Wakes all waiters because waitHolding() and blocked handlers share one condition variable;
    // waking a single one could pick the wrong kind.
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Counts arrivals, which are never taken back, and returns false after 5 s rather than waiting
  // for good.
  bool waitHolding(int count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return holding_ >= count; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int holding_ = 0;
  bool open_ = false;
};

// Counts a context node's thread entries (event 18, fired once the thread is
// named and prioritised).
struct Entries {
  // The listener keeps a pointer to this object, so the object must stay in place until the thread
  // has stopped.
  explicit Entries(ContextNode& node) {
    node.get(EVENT_CONTEXT_THREAD_ENTERED).connect([this] { ++count; });
  }
  bool wait(int n = 1) {
    return wait_until([&] { return count.load() >= n; });
  }
  std::atomic<int> count{0};
};

class ContextNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { xtime::now(xtime::cached_ns); }
  Node top_{VTree().set("name", "top")};
};

TEST_F(ContextNodeTest, StartPassesRunTheNamedThreadAndStopPassesEndIt) {
  ContextNode async(VTree(&top_).set("name", "async").set("thread_priority/value", 15));
  std::atomic<int> entered{0}, exited{0};
  std::string entered_on;
  async.get(EVENT_CONTEXT_THREAD_ENTERED).connect([&] {
    // Written before the counter rises; the test reads the string only after it has seen the
    // count, so the plain string needs no lock.
    entered_on = threads::current_name();
    ++entered;
  });
  async.get(EVENT_CONTEXT_THREAD_EXITED).connect([&] { ++exited; });
  top_.init();
  ASSERT_TRUE(wait_until([&] { return entered.load() == 1; }));

  EXPECT_TRUE(async.hidden.get());
  EXPECT_EQ(async.icon.get(), "calculator");
  EXPECT_EQ(entered_on, "async");
  EXPECT_EQ(async.getThreadName(), "async");
  EXPECT_EQ(async.thread_id.value.get(), async.threadId());
  EXPECT_NE(async.threadId(), 0u);
  EXPECT_EQ(async.thread_priority.value.get(), 15);
  // Asks for the priority by thread id, which shows that the thread really has it and not just the
  // field.
  EXPECT_EQ(threads::priority(async.threadId()), 15);
  EXPECT_EQ(async.watchdog_timeout.value.get(), -1);
  EXPECT_TRUE(async.enabled.value.get());
  EXPECT_TRUE(async.thread_id.readonly.get());

  top_.stop();
  EXPECT_FALSE(async.isRunning());
  // Checked without waiting: stop() returns only after the thread has fired its exit event.
  EXPECT_EQ(exited.load(), 1);
  EXPECT_EQ(entered.load(), 1);
}

TEST_F(ContextNodeTest, DeeperContextsAreNamedByTheirPath) {
  Node device(VTree(&top_).set("name", "device"));
  Node adc(VTree(&device).set("name", "adc"));
  ContextNode context(VTree(&adc).set("name", "context"));
  Entries entries(context);
  top_.init();
  ASSERT_TRUE(entries.wait());
  // The top's name is left out and the other levels are joined with slashes, so a direct child is
  // called by its bare name.
  EXPECT_EQ(context.getThreadName(), "device/adc/context");
  top_.stop();
}

TEST_F(ContextNodeTest, RefusedPriorityIsReplacedByTheOneTheThreadHas) {
  ContextNode async(VTree(&top_).set("name", "async").set("thread_priority/value", 20));
  Entries entries(async);
  top_.init();
  ASSERT_TRUE(entries.wait());
  ASSERT_EQ(async.thread_priority.value.get(), 20);
  async.thread_priority.value.set(300);  // outside the device's range
  EXPECT_EQ(async.thread_priority.value.get(), 20);
  async.thread_priority.value.set(30);
  EXPECT_EQ(async.thread_priority.value.get(), 30);
  EXPECT_EQ(async.threadPriority(), 30);
  top_.stop();
}

TEST_F(ContextNodeTest, WatchdogTimeoutsBeyondADayAreRefused) {
  test::CapturedOutput output;
  // A day is 86400000 ms, so 90000000, or 25 hours, is over the limit.
  ContextNode configured(VTree(&top_).set("name", "configured").set("watchdog_timeout/value", "90000000"));
  configured.init0();
  EXPECT_EQ(configured.watchdog_timeout.value.get(), -1);  // the default
  EXPECT_TRUE(output.contains("/configured/watchdog_timeout refused 90000000"));

  configured.watchdog_timeout.value.set(5000);
  configured.watchdog_timeout.value.setFromText("2147483647");
  // A refusal keeps the value in force, here 5000, and does not go back to the default.
  EXPECT_EQ(configured.watchdog_timeout.value.get(), 5000);
  configured.watchdog_timeout.value.set(0);  // unwatched, as any value up to 0
  EXPECT_EQ(configured.watchdog_timeout.value.get(), 0);
}

TEST_F(ContextNodeTest, EnabledFieldPausesAndResumesWorkInOrder) {
  ContextNode async(VTree(&top_).set("name", "async"));
  top_.init();
  std::mutex mutex;
  std::vector<int> ran;
  async.enabled.value.set(false);
  EXPECT_FALSE(async.isEnabled());
  for (int i = 0; i < 3; ++i)
    boost::asio::post(async.ioContext(), [&, i] {
      std::lock_guard<std::mutex> lock(mutex);
      ran.push_back(i);
    });
  // Gives the thread time to run the work if the pause failed to hold it back.
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(ran.empty());
  }
  async.enabled.value.set(true);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return ran.size() == 3;
  }));
  // Read without the mutex: all three handlers have run by now and nothing else is posted.
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  top_.stop();
}

// One watcher over a tree: a stuck context is soft-reset, then hard-reset, and
// then served again; contexts that are unwatched or paused are left alone.
TEST_F(ContextNodeTest, WatcherResetsAStuckContextAndLeavesOthersAlone) {
  ContextWatcher watcher(VTree(&top_).set("name", "context_watcher"));
  // The messages checked at the end say 2000 and not 500: a timeout shorter than the 2 s between
  // checks is reported as that interval.
  ContextNode stuck(VTree(&top_).set("name", "stuck").set("watchdog_timeout/value", 500));
  ContextNode unwatched(VTree(&top_).set("name", "unwatched").set("watchdog_timeout/value", 0));
  ContextNode paused(VTree(&top_).set("name", "paused").set("watchdog_timeout/value", 500));
  ContextNode late(VTree(&top_).set("name", "late"));
  std::atomic<int> stuck_entries{0};
  stuck.get(EVENT_CONTEXT_THREAD_ENTERED).connect([&] { ++stuck_entries; });

  test::CapturedOutput output;
  top_.init();
  ASSERT_TRUE(wait_until([&] { return watcher.isWatching(&stuck) && watcher.isWatching(&paused); }));
  EXPECT_FALSE(watcher.isWatching(&unwatched));
  EXPECT_FALSE(watcher.isWatching(&late));
  EXPECT_FALSE(watcher.isWatching(&watcher));

  Gate gate;
  const auto start = Clock::now();
  // Paused before anything blocks; a disabled context serves nothing, and the watcher must not
  // take that for being stuck.
  paused.enabled.value.set(false);
  boost::asio::post(stuck.ioContext(), [&] { gate.hold(); });
  boost::asio::post(unwatched.ioContext(), [&] { gate.hold(); });
  // Both handlers must really be inside the gate before the thread id is read and the watcher's
  // checks are relied on.
  ASSERT_TRUE(gate.waitHolding(2));
  const auto first_thread = stuck.threadId();

  // Checks come every 2 s: the first unfed one soft-resets, the second also
  // hard-resets, and the fresh thread is fed before the third. A check soon
  // after the block may still find the feed made just before it, so the hard
  // reset comes 2 to 6 s after the block. (Expectations
  // come after the capture ends, so that a failure shows.)
  const bool hard_reset = wait_until([&] { return stuck_entries.load() == 2; }, 8000ms);
  const auto hard_reset_after = Clock::now() - start;
  const auto second_thread = stuck.threadId();
  const auto second_thread_field = stuck.thread_id.value.get();
  std::atomic<bool> served{false};
  // Goes to the same io_context while the first handler still sits in the gate, so only the fresh
  // thread can run it.
  boost::asio::post(stuck.ioContext(), [&] { served = true; });
  const bool serves = wait_until([&] { return served.load(); });
  std::this_thread::sleep_for(2500ms);  // one more check, which finds it fed

  // Opened before stop(), which waits for the threads to end; the unwatched one is still blocked
  // in the gate.
  gate.open();
  top_.stop();
  std::vector<std::string> errors;
  for (const auto& message : output.messages())
    if (message.rfind("Error: ", 0) == 0) errors.push_back(message);
  ASSERT_TRUE(hard_reset);
  // Two checks 2 s apart must both find the context stuck, hence the lower bound; the upper one is
  // the 6 s worst case plus some slack.
  EXPECT_GE(hard_reset_after, 2000ms);
  EXPECT_LT(hard_reset_after, 6500ms);
  EXPECT_NE(second_thread, first_thread);
  EXPECT_EQ(second_thread_field, second_thread);
  EXPECT_TRUE(serves);
  // The exact list also shows that neither the paused nor the unwatched context was reset, and
  // that the fresh thread drew no further message.
  EXPECT_EQ(errors, (std::vector<std::string>{"Error: Context: stuck soft reset, timeout: 2000",
                                              "Error: Context: stuck soft reset, timeout: 2000",
                                              "Error: Context: stuck hard reset"}));
}

}  // namespace
