/*
 * Runs a Context on real threads and checks what its loop does with posted work when it is started
 * late, paused, stopped, restarted or hit by an exception. Handlers go in through ioContext() and
 * write to a Journal under its lock, while the test thread polls that journal with wait_until
 * before it asserts. A ContextGate keeps the context's thread inside a handler, so that a test can
 * act at a moment it knows to be busy. Handlers capture locals by reference, and locals declared
 * after the context are destroyed before it, so a test has to see its handlers finish before it
 * returns.
 */
#include "core/Context.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Application.h"
#include "std/platform/threads.h"
#include "support/CapturedOutput.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::wait_until;

// Commands are reached through static Application calls, so one left behind by a test would show
// up in the next test's pendingCommands().
void drain_commands() {
  std::string command;
  while (Application::takeCommand(command)) {
  }
}

// A context named like the root's general one, counting its thread hooks.
class NamedContext : public Context {
 public:
  explicit NamedContext(std::string name = "async") : name_(std::move(name)) {}
  // The thread calls the hooks overridden here and reads name_, so it has to end before these
  // members are destroyed and virtual calls fall back to the base class.
  ~NamedContext() override {
    Context::stop();
    join();
  }
  void onThreadEnter() override {
    Context::onThreadEnter();
    setThreadName(name_);
    // Counted last: a test that sees entered reach 1 knows the base hook and the naming are done.
    ++entered;
  }
  void onThreadExit() override {
    Context::onThreadExit();
    ++exited;
  }
  std::atomic<int> entered{0};
  std::atomic<int> exited{0};

 private:
  std::string name_;
};

// A handler that blocks its thread until released.
class ContextGate {
 public:
  // Waiting on changed_ releases the mutex, which lets waitHolding() and open() in. The wait has
  // no time limit, so a test must open the gate before it joins the context.
  void hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    holding_ = true;
    changed_.notify_all();
    // open_ is never cleared: a gate opened early lets hold() straight through, and a gate serves
    // only one hold.
    changed_.wait(lock, [this] { return open_; });
    holding_ = false;
  }
  bool waitHolding() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Gives up with false after five seconds, so a handler that never starts fails the test
    // instead of hanging it.
    return changed_.wait_for(lock, 5s, [this] { return holding_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool open_ = false;
};

// Records the order of handlers and the threads that ran them.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  std::vector<threads::Id> threads;
  // Both vectors grow under one lock, so entries[i] and threads[i] belong to the same handler.
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back(entry);
    threads.push_back(threads::current_id());
  }
  // Returns a copy, so a test can compare it while handlers go on adding.
  std::vector<std::string> read() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries;
  }
};

TEST(Context, WorkPostedBeforeTheStartRunsOnTheNamedThread) {
  NamedContext context;
  Journal journal;
  boost::asio::post(context.ioContext(), [&] { journal.add(threads::current_name()); });
  EXPECT_EQ(context.threadId(), 0u);
  context.runContext();
  ASSERT_TRUE(wait_until([&] { return journal.read().size() == 1; }));
  EXPECT_EQ(journal.read()[0], "async");
  // Read without the lock: the only handler has already made its entry, as read() showed.
  EXPECT_EQ(journal.threads[0], context.threadId());
  EXPECT_EQ(context.getThreadName(), "async");
  EXPECT_TRUE(context.isRunning());
  EXPECT_EQ(context.entered.load(), 1);
  context.stop();
  context.join();
  EXPECT_EQ(context.exited.load(), 1);
  EXPECT_FALSE(context.isRunning());
}

TEST(Context, HandlerExceptionIsLoggedResetIsAskedOnceAndTheLoopGoesOn) {
  drain_commands();
  NamedContext context;
  Journal journal;
  test::CapturedOutput output;
  context.runContext();
  boost::asio::post(context.ioContext(), [] { throw std::runtime_error("x"); });
  boost::asio::post(context.ioContext(), [&] { journal.add("after"); });
  // A second failure soon after asks for no second reset.
  boost::asio::post(context.ioContext(), [] { throw 42; });
  boost::asio::post(context.ioContext(), [&] { journal.add("after second"); });
  ASSERT_TRUE(wait_until([&] { return journal.read().size() == 2; }));
  context.stop();
  context.join();

  std::vector<std::string> errors;
  // rfind with position 0 matches only at the start of the message, so this keeps the errors
  // logged under this context's name.
  for (const auto& message : output.messages())
    if (message.rfind("Error: [async] ", 0) == 0) errors.push_back(message);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("Dynamic exception type: std::runtime_error"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("std::exception::what: x"), std::string::npos) << errors[0];
  // An int carries no type or what() text that the diagnostics could print, hence the fixed
  // sentence.
  EXPECT_EQ(errors[1], "Error: [async] No diagnostic information available.");
  EXPECT_EQ(Application::pendingCommands(), std::vector<std::string>{"reset"});
  drain_commands();
}

TEST(Context, NetworkFacingContextLogsWithoutAskingForAReset) {
  drain_commands();
  NamedContext context("web_server");
  context.setNetworkFacing(true);
  Journal journal;
  test::CapturedOutput output;
  context.runContext();
  boost::asio::post(context.ioContext(), [] { throw std::invalid_argument("bad request"); });
  boost::asio::post(context.ioContext(), [&] { journal.add("next request"); });
  ASSERT_TRUE(wait_until([&] { return journal.read().size() == 1; }));
  context.stop();
  context.join();
  EXPECT_TRUE(output.contains("Error: [web_server] "));
  EXPECT_TRUE(output.contains("std::exception::what: bad request"));
  // The thread has been joined, so an empty list means no reset was asked for, not that one is
  // still on its way.
  EXPECT_TRUE(Application::pendingCommands().empty());
}

TEST(Context, DisablingWaitsForTheCurrentHandlerAndKeepsLaterWorkInOrder) {
  NamedContext context;
  Journal journal;
  ContextGate gate;
  context.runContext();
  boost::asio::post(context.ioContext(), [&] {
    gate.hold();
    journal.add("long");
  });
  // The long handler must be running before the pause; otherwise the pause could come first and
  // hold it back with the others.
  ASSERT_TRUE(gate.waitHolding());
  context.setEnabled(false);
  EXPECT_FALSE(context.isEnabled());
  boost::asio::post(context.ioContext(), [&] { journal.add("first"); });
  boost::asio::post(context.ioContext(), [&] { journal.add("second"); });
  gate.open();
  ASSERT_TRUE(wait_until([&] { return journal.read().size() == 1; }));
  // Nothing signals that a handler did not run, so the pause is given time to fail.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(journal.read(), std::vector<std::string>{"long"});

  context.setEnabled(true);
  ASSERT_TRUE(wait_until([&] { return journal.read().size() == 3; }));
  EXPECT_EQ(journal.read(), (std::vector<std::string>{"long", "first", "second"}));
  // Still 1: the same thread waited out the pause and was not replaced.
  EXPECT_EQ(context.entered.load(), 1);
}

TEST(Context, StopWhileDisabledWakesAndEndsTheThread) {
  NamedContext context;
  context.runContext();
  ASSERT_TRUE(wait_until([&] { return context.entered.load() == 1; }));
  context.setEnabled(false);
  context.stop();
  context.stop();  // a second stop only clears the flag again
  // Returns only if the stop woke the paused thread.
  context.join();
  EXPECT_EQ(context.exited.load(), 1);
  EXPECT_FALSE(context.isRunning());
}

TEST(Context, SoftResetLeavesAStuckHandlerAlone) {
  NamedContext context;
  Journal journal;
  ContextGate gate;
  context.runContext();
  boost::asio::post(context.ioContext(), [&] { gate.hold(); });
  boost::asio::post(context.ioContext(), [&] { journal.add("queued"); });
  ASSERT_TRUE(gate.waitHolding());
  context.restart();
  // Time for "queued" to appear, should the restart have put a second thread on the queue.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(journal.read().empty());
  gate.open();
  ASSERT_TRUE(wait_until([&] { return journal.read().size() == 1; }));
}

TEST(Context, HardResetServesFromAFreshThreadAndTheOldOneLeavesAfterItsHandler) {
  NamedContext context;
  Journal journal;
  ContextGate gate;
  context.runContext();
  ASSERT_TRUE(wait_until([&] { return context.entered.load() == 1; }));
  // Read only after the thread has entered, to be sure it is the first thread's id.
  const threads::Id first = context.threadId();
  boost::asio::post(context.ioContext(), [&] {
    gate.hold();
    journal.add("stuck");
  });
  ASSERT_TRUE(gate.waitHolding());

  context.detachAndRestart();
  boost::asio::post(context.ioContext(), [&] { journal.add("served"); });
  // "stuck" is written only after the gate opens, so this single entry is "served", run while the
  // first thread is still blocked.
  ASSERT_TRUE(wait_until([&] { return journal.read().size() == 1; }));
  EXPECT_EQ(context.entered.load(), 2);
  EXPECT_NE(context.threadId(), first);
  EXPECT_EQ(context.getThreadName(), "async");
  EXPECT_TRUE(context.isRunning());

  // Once the stuck handler returns, every later handler runs on the fresh
  // thread alone, never two at a time.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  gate.open();
  for (int i = 0; i < 200; ++i) {
    boost::asio::post(context.ioContext(), [&] {
      // fetch_add returns the count before the addition, so anything but 0 means another handler
      // was still inside. The short sleep below widens the window for such an overlap.
      if (inside.fetch_add(1) != 0) overlapped = true;
      journal.add("later");
      std::this_thread::sleep_for(50us);
      inside.fetch_sub(1);
    });
  }
  // "stuck", "served" and the 200 "later" entries.
  ASSERT_TRUE(wait_until([&] { return journal.read().size() == 202; }));
  EXPECT_FALSE(overlapped.load());
  {
    std::lock_guard<std::mutex> lock(journal.mutex);
    for (std::size_t i = 0; i < journal.threads.size(); ++i) {
      // "stuck" ran on the abandoned thread, so only the "later" entries are held to the fresh
      // one.
      if (journal.entries[i] == "later") {
        ASSERT_EQ(journal.threads[i], context.threadId()) << i;
      }
    }
  }
  context.stop();
  context.join();
  EXPECT_EQ(context.exited.load(), 1);  // the abandoned thread does not report an exit
}

TEST(Context, StoppedContextIsNotBroughtBackByAHardReset) {
  NamedContext context;
  context.runContext();
  ASSERT_TRUE(wait_until([&] { return context.entered.load() == 1; }));
  context.stop();
  context.detachAndRestart();
  context.join();
  // A second thread would have raised this to 2.
  EXPECT_EQ(context.entered.load(), 1);
  EXPECT_FALSE(context.isRunning());
}

TEST(Context, ThreadNamesAreKeptWholeUpTo89Characters) {
  NamedContext context;
  context.runContext();
  ASSERT_TRUE(wait_until([&] { return context.entered.load() == 1; }));
  const std::string long_name(100, 'n');
  context.setThreadName(long_name);
  EXPECT_EQ(context.getThreadName(), long_name.substr(0, 89));
}

TEST(Context, PriorityReadsBackWhatWasGrantedAndRefusalsKeepIt) {
  NamedContext context;
  EXPECT_EQ(context.threadPriority(), -1);  // no thread yet
  context.runContext();
  ASSERT_TRUE(wait_until([&] { return context.entered.load() == 1; }));
  // A valid priority is set first, so a refused value that got through would show in the readback.
  ASSERT_TRUE(context.setThreadPriority(15));
  EXPECT_EQ(context.threadPriority(), 15);
  for (int refused : {0, 256, -3}) {
    EXPECT_FALSE(context.setThreadPriority(refused)) << refused;
    EXPECT_EQ(context.threadPriority(), 15) << refused;
  }
}

TEST(Context, DestroyingARunningContextDropsWorkThatHasNotRun) {
  // Shared and captured by value, because the flag is read after the context and its queued
  // handler are gone.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    NamedContext context;
    // Disabled before the start, so the thread never gets to the posted handler.
    context.setEnabled(false);
    context.runContext();
    boost::asio::post(context.ioContext(), [ran] { *ran = true; });
  }
  EXPECT_FALSE(ran->load());
}

}  // namespace
