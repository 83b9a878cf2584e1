/*
 * Runs test nodes under a root that records posted messages, and checks the state, message and
 * failure record that a pass, a failure, a stop or a reset leaves. A test builds its nodes,
 * connects handlers to events by number, then calls init on the root and start on the node. The
 * run goes on beside the test body, so the handlers hand results back through atomics or under a
 * mutex. The order before reading a result matters: wait until running() is false, then drain(),
 * then compare.
 */
#include "test/Test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "std/xtime.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::wait_until;

// Test cases run whole sequences on the general loop: give them longer.
constexpr std::chrono::milliseconds kRunLimit = 20000ms;

// Keeps the notifications that reach the inbox.
class InboxRoot : public test::TestRoot {
 public:
  // Both views are copied into owned strings, message first and category second; the checks on
  // posted[0] rely on that order.
  void postMessage(StringView message, StringView category) override {
    std::lock_guard lock(mutex);
    posted.emplace_back(message.str(), category.str());
  }
  // Returns a copy made under the lock, so the caller can examine it while further messages
  // arrive.
  std::vector<std::pair<std::string, std::string>> snapshot() {
    std::lock_guard lock(mutex);
    return posted;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> posted;
};

struct TestCase : ::testing::Test {
  // A member of the fixture, so it outlives the nodes, which are locals of the test bodies and
  // hang below it.
  InboxRoot root;
  // Field sets are stamped with the cached clock; a fresh process has not
  // read it yet, and a zero stamp counts as never set.
  void SetUp() override { xtime::now(xtime::cached_ns); }
  void TearDown() override {
    root.async.stop();
    root.async.join();
  }
  // Waits until the general context has run everything queued so far, so the
  // handler that ended a run (completion, pass or fail) has returned.
  void drain() {
    std::atomic<bool> done{false};
    boost::asio::post(root.async.ioContext(), [&done] { done = true; });
    wait_until([&done] { return done.load(); }, kRunLimit);
  }
  // Records events 14 and 15 in order of arrival. The list and the mutex are captured by reference
  // and must live as long as the events can fire; id is captured by value because the loop
  // variable is gone by then.
  static void watch(::Test& test, std::vector<int>& events, std::mutex& mutex) {
    for (int id : {14, 15})
      test.get(static_cast<Events>(id)).connect([&events, &mutex, id] {
        std::lock_guard lock(mutex);
        events.push_back(id);
      });
  }
};

TEST_F(TestCase, NoStepsPasses) {
  ::Test test(VTree(&root).set("name", "empty"));
  std::mutex m;
  std::vector<int> events;
  watch(test, events, m);
  root.init();
  EXPECT_EQ(test.state.value.get(), "untested");
  EXPECT_EQ(test.message.value.get(), "Test has not been run.");
  test.start();
  // running() can turn false before the handler that ended the run has returned, so drain()
  // follows before the results are read.
  ASSERT_TRUE(wait_until([&] { return !test.running(); }, kRunLimit));
  drain();
  EXPECT_EQ(test.state.value.get(), "pass");
  EXPECT_EQ(test.state.color.get(), "green");
  EXPECT_EQ(test.message.value.get(), "Test passed.");
  std::lock_guard lock(m);
  // The whole list is compared: a passing run brings 14 once and no 15.
  EXPECT_EQ(events, std::vector<int>{14});
}

TEST_F(TestCase, ExpectEqualsMessagesAndFirstFailureKept) {
  ::Test test(VTree(&root).set("name", "checks"));
  std::mutex m;
  std::vector<int> events;
  watch(test, events, m);
  std::atomic<bool> done{false};
  // Plain bools are enough here: the handler writes them before it stores done, and the body reads
  // them only after it has loaded done as true.
  bool results[5] = {};
  bool secondCalled = false;
  test.get(static_cast<Events>(13)).connect([&] {
    // 0.5, 0.25 and 0.75 are exact in binary, so this sum compares equal without a tolerance.
    results[0] = test.expectEquals(0.5 + 0.25, 0.75, {"sum", "a + b", "x.cpp", 1});
    // This failure makes the record: the text becomes "m true != false", and "/src/dir/checks.cpp"
    // is cut to its last part, "checks.cpp".
    results[1] = test.expectEquals(true, false, {"m", "flag", "/src/dir/checks.cpp", 42});
    // Once a check has failed, expect returns false without calling its function, so secondCalled
    // stays false and the record of the first failure is kept.
    results[2] = test.expect([&] { secondCalled = true; return false; }, {"second", "s", "y.cpp", 7});
    done = true;
  });
  root.init();
  test.start();
  ASSERT_TRUE(wait_until([&] { return done.load() && !test.running(); }, kRunLimit));
  drain();
  EXPECT_TRUE(results[0]);
  EXPECT_FALSE(results[1]);
  EXPECT_FALSE(results[2]);
  EXPECT_FALSE(secondCalled);
  EXPECT_EQ(test.state.value.get(), "fail");
  EXPECT_EQ(test.state.color.get(), "red");
  EXPECT_EQ(test.message.value.get(), "m true != false");
  EXPECT_EQ(test.code_statement.value.get(), "flag");
  EXPECT_EQ(test.code_file.value.get(), "checks.cpp");
  EXPECT_EQ(test.code_line.value.get(), 42u);
  auto posted = root.snapshot();
  // Two checks returned false, but only the first one posts a notification.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].second, "fault");
  EXPECT_NE(posted[0].first.find("'m true != false' `flag` `checks.cpp:42`"), std::string::npos) << posted[0].first;
  std::lock_guard lock(m);
  EXPECT_EQ(events, std::vector<int>{15});
}

TEST_F(TestCase, ExactFloatingComparisonAndSilentFailure) {
  ::Test test(VTree(&root).set("name", "float").set("fail_notification/value", "false"));
  std::atomic<bool> done{false};
  test.get(static_cast<Events>(13)).connect([&] {
    // In doubles 0.1 + 0.2 is 0.30000000000000004, so the exact comparison fails, and the message
    // has to show enough digits to tell the two sides apart.
    test.expectEquals(0.1 + 0.2, 0.3, {"sum", "0.1 + 0.2", "f.cpp", 3});
    done = true;
  });
  root.init();
  test.start();
  ASSERT_TRUE(wait_until([&] { return done.load() && !test.running(); }, kRunLimit));
  drain();
  EXPECT_EQ(test.state.value.get(), "fail");
  // rfind with position 0 tests for a prefix; the text after it is left open.
  EXPECT_EQ(test.message.value.get().rfind("sum 0.30000000000000004 != 0.3", 0), 0u) << test.message.value.get();
  EXPECT_TRUE(root.snapshot().empty());
}

TEST_F(TestCase, AddExpectTimesOutAndRunGoesOn) {
  ::Test test(VTree(&root).set("name", "await").set("fail_notification/value", "false"));
  std::atomic<int> tests{0};
  std::atomic<bool> after{false};
  test.get(static_cast<Events>(23)).connect([&] {
    // The limit is 100 ms with 50 ms between tries: calls at about 0, 50 and 100 ms give the three
    // counted below.
    test.addExpect([&] { ++tests; return false; }, {"never", "cond", "a.cpp", 9}, 100, 50);
    // Queued behind the check that times out, to show that a failed step does not keep later steps
    // from running.
    test.emplaceBackTask([&] { after = true; });
  });
  root.init();
  test.start();
  ASSERT_TRUE(wait_until([&] { return !test.running(); }, kRunLimit));
  drain();
  EXPECT_EQ(tests.load(), 3);
  EXPECT_TRUE(after.load());
  EXPECT_EQ(test.state.value.get(), "fail");
  // A condition has no two sides to print, so the message is the bare text without a "!=" part.
  EXPECT_EQ(test.message.value.get(), "never");
}

TEST_F(TestCase, StopDuringWaitResets) {
  ::Test test(VTree(&root).set("name", "stopped"));
  std::vector<int> events;
  std::mutex m;
  // Far longer than the test itself takes, so stop() is sure to arrive during the wait.
  test.get(static_cast<Events>(23)).connect([&] { test.addWait(10000); });
  root.init();
  test.start();
  ASSERT_TRUE(wait_until([&] { return test.isRunning(); }, kRunLimit));
  // Connected only once the run is under way, so the list holds what stop() brings about and
  // nothing from the start.
  for (int id : {14, 15, 19, 32, 48})
    test.get(static_cast<Events>(id)).connect([&, id] {
      std::lock_guard lock(m);
      events.push_back(id);
    });
  test.stop();
  // Leaves time for a late 14 or 15 to show up in the list.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(test.state.value.get(), "untested");
  EXPECT_EQ(test.state.color.get(), "gray");
  // A stopped test has an empty message, not the "Test has not been run." seen after init.
  EXPECT_EQ(test.message.value.get(), "");
  std::lock_guard lock(m);
  // The order is that of arrival, 48 before 19, not that of connecting; 14, 15 and 32 stay out.
  EXPECT_EQ(events, (std::vector<int>{48, 19}));
}

TEST_F(TestCase, ParentRunsEnabledChildrenAndExpectsEachToPass) {
  ::Test parent(VTree(&root).set("name", "suite"));
  ::Test good(VTree(&parent).set("name", "good"));
  ::Test bad(VTree(&parent).set("name", "bad"));
  ::Test off(VTree(&parent).set("name", "off").set("enabled/value", "false"));
  std::atomic<int> offStarts{0};
  off.get(static_cast<Events>(23)).connect([&] { ++offStarts; });
  bad.get(static_cast<Events>(13)).connect([&] { bad.expect([] { return false; }, {"broken", "x()", "/a/b/bad.cpp", 5}); });
  // Longer than the parent's first 1000 ms, so the parent has to poll at least once more before
  // this child is done.
  good.get(static_cast<Events>(23)).connect([&] { good.addWait(1200); });
  root.init();
  off.clear();
  auto begin = std::chrono::steady_clock::now();
  parent.start();
  ASSERT_TRUE(wait_until([&] { return !parent.running(); }, kRunLimit));
  drain();
  auto took = std::chrono::steady_clock::now() - begin;
  // The children run beside each other; the parent waits 1000 ms, then polls
  // until the slower child is done.
  EXPECT_GE(took, 1200ms);
  EXPECT_LT(took, 11000ms);
  EXPECT_EQ(offStarts.load(), 0);
  EXPECT_EQ(off.state.value.get(), "untested");
  EXPECT_EQ(good.state.value.get(), "pass");
  EXPECT_EQ(bad.state.value.get(), "fail");
  EXPECT_EQ(parent.state.value.get(), "fail");
  // The parent's record is the failed child's, read when the step ran.
  EXPECT_EQ(parent.message.value.get(), "broken");
  EXPECT_EQ(parent.code_statement.value.get(), "x()");
  EXPECT_EQ(parent.code_file.value.get(), "bad.cpp");
  EXPECT_EQ(parent.code_line.value.get(), 5u);
  // A reset of the parent resets every child, the disabled one included.
  parent.reset_button.value.set(true);
  // Read with no wait after the set: the children are already reset when it returns.
  for (::Test* t : {&good, &bad, &off}) EXPECT_EQ(t->state.value.get(), "untested") << t->getName();
  EXPECT_EQ(bad.message.value.get(), "");
}

TEST_F(TestCase, RenderingsCarryStateMessageAndButtons) {
  ::Test parent(VTree(&root).set("name", "suite").set("detail", "All checks."));
  ::Test child(VTree(&parent).set("name", "child"));
  root.init();
  std::string preview, summary, content, inline_form;
  HTML a, b, c, d;
  child.renderPreviewHTML(a).writeElement(preview, "'");
  parent.renderSummaryHTML(b).writeElement(summary, "'");
  parent.renderContentHTML(c).writeElement(content, "'");
  child.renderInlineHTML(d).writeElement(inline_form, "'");
  EXPECT_NE(preview.find("Test has not been run."), std::string::npos) << preview;
  // The child's preview names its parent too, with the label "Suite" made from the name "suite".
  EXPECT_NE(preview.find("Suite"), std::string::npos) << preview;
  EXPECT_NE(summary.find("<x-state-tag"), std::string::npos) << summary;
  EXPECT_NE(summary.find("iconic"), std::string::npos) << summary;
  EXPECT_NE(content.find("All checks."), std::string::npos) << content;
  EXPECT_NE(content.find("fail_notification"), std::string::npos) << content;
  EXPECT_NE(content.find("/suite/child"), std::string::npos) << content;
  EXPECT_NE(inline_form.find("Child"), std::string::npos) << inline_form;
}

TEST_F(TestCase, RegisteredUnderElementName) {
  EXPECT_TRUE(NodeFactory::has("test"));
}

}  // namespace
