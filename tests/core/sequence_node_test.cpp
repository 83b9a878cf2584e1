/*
 * Runs a SequenceNode through start, completion, stop and reset, and checks its state field, its
 * buttons and the events it fires. The fixture hangs the node under a root whose async context
 * runs the tasks on another thread, and logs five event ids in a vector guarded by a mutex. Tests
 * queue their tasks from the handler of event 23, which start fires before the run begins, and
 * hold the run open with a release flag or a long wait. The last test uses a node without a root,
 * where start has nothing to run on.
 */
#include "core/SequenceNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "std/xtime.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::wait_until;

// The root is declared before the node, whose initialiser takes its address, and so it also
// outlives the node.
struct SequenceNodeTest : ::testing::Test {
  test::TestRoot root;
  SequenceNode node{VTree(&root).set("name", "calibration").set("label", "Calibration").set("icon", "wrench")};
  std::mutex mutex;
  std::vector<int> events;

  void SetUp() override {
    // Field sets are stamped with the cached clock; a fresh process has not
    // read it yet, and a zero stamp counts as never set.
    xtime::now(xtime::cached_ns);
    // Connected before init, yet the run test expects exactly 48, 23 and 13 after start, so init
    // itself must fire none of these five.
    for (int id : {13, 19, 23, 32, 48})
      node.get(static_cast<Events>(id)).connect([this, id] {
        // Events arrive both on the test's thread, from start and the buttons, and on the
        // context's thread, so every access to the log is locked.
        std::lock_guard lock(mutex);
        events.push_back(id);
      });
    root.init();
  }
  void TearDown() override {
    // The qualified name calls the base class's stop directly. The sequence stops first, then the
    // context, and the join makes sure no handler still runs when the members are destroyed.
    node.Sequence::stop();
    root.async.stop();
    root.async.join();
  }
  // Waits until the general context has run everything queued so far.
  void drain() {
    std::atomic<bool> done{false};
    boost::asio::post(root.async.ioContext(), [&done] { done = true; });
    wait_until([&done] { return done.load(); });
  }
  std::vector<int> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
  void forget() {
    std::lock_guard lock(mutex);
    events.clear();
  }
};

TEST_F(SequenceNodeTest, ReadyAfterInitialisationWithMirroredUniversalButton) {
  EXPECT_EQ(node.state.value.get(), "ready");
  EXPECT_EQ(node.state.color.get(), "gray");
  EXPECT_FALSE(node.start_button.spinning.value.get());
  EXPECT_FALSE(node.universal_button.spinning.value.get());
  EXPECT_EQ(node.universal_button.label.get(), "Calibration");
  EXPECT_EQ(node.universal_button.icon.get(), "wrench");
  EXPECT_EQ(node.universal_button.color.get(), "gray");
  EXPECT_TRUE(node.isIdle());
  // The universal button follows later changes of the label, not just the value it had at init.
  node.label.set("Renamed");
  EXPECT_EQ(node.universal_button.label.get(), "Renamed");
}

TEST_F(SequenceNodeTest, RunFiresEventsInOrderAndCompletes) {
  std::atomic<bool> release{false};
  std::atomic<bool> sawRunning{false};
  node.get(static_cast<Events>(23)).connect([&] {
    // The task tests the flag every 5 ms for at most 10 s, so the run stays open until the test
    // sets release.
    node.addAwait([&] { return release.load(); }, 10000, 5);
  });
  // Reads the state from inside event 13: by then it must already be "running" and blue.
  node.get(static_cast<Events>(13)).connect([&] {
    sawRunning = node.state.value.get() == "running" && node.state.color.get() == "blue";
  });
  node.start();
  ASSERT_TRUE(wait_until([&] { return seen().size() == 3; }));
  EXPECT_EQ(seen(), (std::vector<int>{48, 23, 13}));
  EXPECT_TRUE(sawRunning);
  EXPECT_TRUE(node.start_button.spinning.value.get());
  EXPECT_TRUE(node.universal_button.spinning.value.get());
  EXPECT_EQ(node.universal_button.color.get(), "blue");
  // A second start while running changes nothing.
  node.start();
  // Gives a wrongly started second run time to log its events before they are counted.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(seen().size(), 3u);
  release = true;
  ASSERT_TRUE(wait_until([&] { return seen().size() == 4; }));
  // The fourth entry is logged from within the event, so the thread may still be finishing the
  // completion; draining lets it end before the state is read.
  drain();
  EXPECT_EQ(seen().back(), 32);
  EXPECT_EQ(node.state.value.get(), "complete");
  EXPECT_EQ(node.state.color.get(), "gray");
  EXPECT_FALSE(node.start_button.spinning.value.get());
}

TEST_F(SequenceNodeTest, StopDuringRunResetsAndFiresResetThenStopped) {
  // The 10 s wait outlasts the test, so only the stop button can end this run.
  node.get(static_cast<Events>(23)).connect([&] { node.addWait(10000); });
  node.start_button.value.set(true);
  ASSERT_TRUE(wait_until([&] { return node.isRunning(); }));
  forget();
  node.stop_button.value.set(true);
  // Checked without waiting: both events are fired before the write to the button returns.
  EXPECT_EQ(seen(), (std::vector<int>{48, 19}));
  EXPECT_EQ(node.state.value.get(), "ready");
  EXPECT_EQ(node.state.color.get(), "gray");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(seen(), (std::vector<int>{48, 19}));
}

TEST_F(SequenceNodeTest, UniversalButtonTogglesAndResetKeepsTasksRunning) {
  std::atomic<bool> release{false};
  node.get(static_cast<Events>(23)).connect([&] { node.addAwait([&] { return release.load(); }, 10000, 5); });
  node.universal_button.value.set(true);
  // The begin event comes on the sequence's thread after it counts as
  // running: wait for it, or it lands among the events after the reset.
  ASSERT_TRUE(wait_until([&] {
    auto s = seen();
    return std::find(s.begin(), s.end(), 13) != s.end();
  }));
  node.reset_button.value.set(true);
  EXPECT_EQ(node.state.value.get(), "ready");
  // Reset puts the displayed state back but does not cancel the tasks, so running() stays true
  // while the await holds.
  EXPECT_TRUE(node.running());
  forget();
  release = true;
  ASSERT_TRUE(wait_until([&] { return !node.running(); }));
  ASSERT_TRUE(wait_until([&] { return seen().size() == 1; }));
  EXPECT_EQ(seen(), (std::vector<int>{32}));
  // A run that completes after a reset leaves "ready" in place instead of showing "complete".
  EXPECT_EQ(node.state.value.get(), "ready");
  // Must be cleared before the next start, or the await would hold at once and the run could end
  // before the second press.
  release = false;
  node.universal_button.value.set(true);
  ASSERT_TRUE(wait_until([&] { return node.isRunning(); }));
  node.universal_button.value.set(true);
  EXPECT_EQ(node.state.value.get(), "ready");
  EXPECT_FALSE(node.running());
}

TEST(SequenceNode, ConfiguredResetStateAndUnattachedStart) {
  xtime::now(xtime::cached_ns);
  SequenceNode node(VTree().set("name", "alone").set("reset_state/value", "idle").set("reset_state/color", "orange"));
  std::vector<int> events;
  // No lock is needed: without a root, these events fire inside start on this thread.
  for (int id : {13, 23, 48}) node.get(static_cast<Events>(id)).connect([&, id] { events.push_back(id); });
  node.init();
  EXPECT_EQ(node.state.value.get(), "idle");
  EXPECT_EQ(node.state.color.get(), "orange");
  node.start();
  // Event 13 is missing because it belongs to the run's own thread. For the same reason the state
  // stays "idle" although running() is already true.
  EXPECT_EQ(events, (std::vector<int>{48, 23}));
  EXPECT_TRUE(node.running());
  EXPECT_EQ(node.state.value.get(), "idle");
  node.Sequence::stop();
}

}  // namespace
