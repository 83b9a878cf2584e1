/*
 * Checks the root of the tree and its inbox: which system children the root creates, how its
 * control loop counts ticks and runs queued jobs, and how messages are posted, read, cleared,
 * saved and loaded. Most tests use a bare root without its start passes, so they step the control
 * loop and the general context by hand and get the same result every time. One test starts a real
 * root and has to wait for its threads. A root registers itself as the global instance, so a test
 * ends one before it makes the next. The inbox tests share a device root, which holds the saved
 * file across such a change.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/Inbox.h"
#include "core/alias.h"
#include "core/Root.h"
#include "formats/FormatXML.h"
#include "formats/HTML.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "support/BareRoot.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"

namespace {

// Runs what the inbox queued on the general context, on the test's thread
// (the context's own thread is not started without the start passes).
void drain(Root& root) {
  // A context that has run out of work counts as stopped, and poll would then return without
  // running anything, so restart must come first. poll runs what is ready and does not wait for
  // more.
  root.async.ioContext().restart();
  root.async.ioContext().poll();
}

class RootTest : public ::testing::Test {
 protected:
  // As a member of the base fixture it outlives the root that InboxTest adds, so the files stay
  // available while that root is destroyed.
  test::DeviceRoot device_root;
};

// Besides the order of the children, this checks both ends of the global registration: the
// instance and the services are there with the root and gone after its reset.
TEST_F(RootTest, DefaultRootHasItsSystemChildrenInOrder) {
  EXPECT_EQ(Root::Instance.load(), nullptr);
  auto root = test::bare_root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Root::Instance.load(), root.get());
  EXPECT_TRUE(RootServices::isInstalled());

  const std::vector<std::string> expected = {
      "evaluate_period", "slow_evaluate_period", "async", "service_worker", "log",
      "notifications", "heartbeat", "files_watcher", "context_watcher", "interlocks",
      "admin", "net", "browser", "io_server", "template_api_server",
      "web_server", "upnp", "workspace", "expressions", "time_profiler"};
  std::vector<std::pair<int, std::string>> children;
  // Only children that are nodes count; other vertices are skipped. Each is stored with its index
  // so that sorting restores the tree's order, whatever order the visit takes.
  root->forEachChild([&](const Vertex* child) {
    if (dynamic_cast<const Node*>(child)) children.emplace_back(child->getIndex(), child->getName());
  });
  std::sort(children.begin(), children.end());
  std::vector<std::string> names;
  for (auto& [index, name] : children) names.push_back(name);
  // The component's own children come first; the system children follow.
  auto first = std::find(names.begin(), names.end(), "evaluate_period");
  // Everything from evaluate_period to the end is compared, so an additional system child fails
  // the test as well. If evaluate_period is missing, the vector is empty and the comparison fails
  // without reading past the end.
  EXPECT_EQ(std::vector<std::string>(first, names.end()), expected);

  EXPECT_EQ(root->getMainDevice(), nullptr);
  // Without a main device the root is labelled with the host name.
  EXPECT_EQ(root->getLabel(), root->net.hostname.value.get());
  EXPECT_TRUE(root->heartbeat.hidden.get());
  EXPECT_EQ(root->evaluate_period.value.get(), 5u);
  EXPECT_EQ(root->slow_evaluate_period.value.get(), 1u);

  // Only the drawer buttons of interlocks and notifications, in that order.
  HTML toolbar;
  root->renderToolbarItems(toolbar);
  // This must be an ASSERT: the next lines access both children and must not run if one is
  // missing.
  ASSERT_EQ(toolbar.childCount(), 2u);
  EXPECT_NE(toolbar.child(0).attribute("path")->find("interlocks"), std::string::npos);
  EXPECT_NE(toolbar.child(1).attribute("path")->find("notifications"), std::string::npos);

  // Every system child is hidden: the root's page is empty.
  HTML page;
  root->renderHTML(page);
  EXPECT_EQ(page.childCount(), 0u);

  root.reset();
  EXPECT_EQ(Root::Instance.load(), nullptr);
  EXPECT_FALSE(RootServices::isInstalled());
}

// The line is in the log IO as soon as LOG returns; neither a tick nor a drain is needed.
TEST_F(RootTest, LogLinesReachTheLogIO) {
  auto root = test::bare_root();
  test::CapturedOutput output;
  LOG("a line for the root's log");
  EXPECT_NE(root->log.value.get().find("a line for the root's log"), std::string::npos);
}

// Both periods count ticks of the control loop, independently of each other. With periods 10 and
// 3, 30 ticks give 3 evaluations and 10 slow ones, so the slow count does not depend on the normal
// evaluations. A period of 0 acts like 1: 7 ticks give 7 evaluations.
TEST_F(RootTest, EvaluationPeriodsCountTicks) {
  auto root = test::bare_root();
  // The periods the loop uses are taken from the IOs when the tree has started.
  root->followPeriods();
  EXPECT_EQ(root->evaluatePeriod(), 5u);

  struct Case {
    unsigned int period;
    unsigned int slow;
    int ticks;
    int evaluations;
    int slow_evaluations;
  };
  for (const Case& c : std::vector<Case>{{5, 1, 20, 4, 20}, {10, 3, 30, 3, 10}, {0, 0, 7, 7, 7}, {1, 2, 6, 6, 3}}) {
    root->evaluate_period.value.set(c.period);
    root->slow_evaluate_period.value.set(c.slow);
    EXPECT_EQ(root->evaluatePeriod(), c.period);
    EXPECT_EQ(root->slowEvaluatePeriod(), c.slow);
    // Finish the counters' current round so each case starts on a fresh one.
    root->evaluate_period.value.set(1u);
    root->slow_evaluate_period.value.set(1u);
    // With both periods at 1 this tick brings both counters round. The listeners are connected
    // only afterwards, so it is not counted.
    root->controlLoop();
    root->evaluate_period.value.set(c.period);
    root->slow_evaluate_period.value.set(c.slow);

    int evaluations = 0, slow = 0;
    // Observe the evaluations through the root's listeners.
    auto d1 = root->get(EVENT_COMPONENT_EVALUATE).connect([&] { ++evaluations; });
    auto d2 = root->get(EVENT_COMPONENT_EVALUATE_SLOW).connect([&] { ++slow; });
    for (int i = 0; i < c.ticks; ++i) root->controlLoop();
    // Calling what connect returned ends the connection. The listeners refer to counters local to
    // this pass, which must not be touched by the ticks of the next one.
    d1();
    d2();
    EXPECT_EQ(evaluations, c.evaluations) << "period " << c.period;
    EXPECT_EQ(slow, c.slow_evaluations) << "slow period " << c.slow;
  }
}

// A negative text reads as a huge unsigned count, with which the loop would
// never evaluate again: periods beyond a day are refused.
TEST_F(RootTest, EvaluationPeriodsBeyondADayAreRefused) {
  {
    test::CapturedOutput output;
    // As an unsigned 32-bit number, -5 is 4294967296 minus 5, or 4294967291, which is the number
    // the log line shows. The defaults 5 and 1 must survive.
    FormatXML format("<root evaluate_period.value=\"-5\" slow_evaluate_period.value=\"4294967295\"/>");
    std::unique_ptr<Root> root(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
    ASSERT_NE(root, nullptr);
    root->init0();  // the pass that applies the attributes
    EXPECT_EQ(root->evaluate_period.value.get(), 5u);
    EXPECT_EQ(root->slow_evaluate_period.value.get(), 1u);
    EXPECT_TRUE(output.contains("Error: /evaluate_period refused 4294967291"));
    EXPECT_TRUE(output.contains("Error: /slow_evaluate_period refused 4294967295"));
  }
  // The first root has ended with the block above, so this one can take its place as the global
  // instance.
  auto root = test::bare_root();
  root->followPeriods();
  root->evaluate_period.value.set(20u);
  // The second text is just one over the limit, while the limit itself is accepted below: 24 times
  // 60 times 60 times 1000 is 86400000. A refused text leaves both the IO and the period used by
  // the loop at 20.
  for (const char* bad : {"-1", "86400001", "4294967295"}) {
    test::CapturedOutput output;
    root->evaluate_period.value.setFromText(bad);
    EXPECT_EQ(root->evaluate_period.value.get(), 20u) << bad;
    EXPECT_EQ(root->evaluatePeriod(), 20u) << bad;
    EXPECT_TRUE(output.contains("Error: /evaluate_period refused")) << bad;
  }
  root->evaluate_period.value.set(86'400'000u);
  EXPECT_EQ(root->evaluatePeriod(), 86'400'000u);
}

// Each tick takes one job from the queue. Of the three queued, the first tick runs job 1, the
// second runs the one that throws, and the third runs job 3, which queues job 4 for the tick
// after. The last tick finds the queue empty and must cope with that.
TEST_F(RootTest, JobsRunOnePerTickInOrder) {
  auto root = test::bare_root();
  std::vector<int> ran;
  Node::queueJob([&] { ran.push_back(1); });
  Node::queueJob([&] { throw std::runtime_error("job broke"); });
  Node::queueJob([&] {
    ran.push_back(3);
    // A job may queue another one: the queue's lock is not held while it runs.
    Node::queueJob([&] { ran.push_back(4); });
  });
  EXPECT_EQ(root->queuedJobs(), 3u);

  root->controlLoop();
  EXPECT_EQ(ran, std::vector<int>({1}));
  {
    test::CapturedOutput output;
    // The exception must not leave the control loop. It is logged, and the broken job is gone from
    // the queue, so it is not tried again and does not block the one behind it.
    root->controlLoop();
    EXPECT_TRUE(output.contains("Error: "));
    EXPECT_TRUE(output.contains("job broke"));
  }
  EXPECT_EQ(root->queuedJobs(), 1u);
  root->controlLoop();
  EXPECT_EQ(ran, std::vector<int>({1, 3}));
  root->controlLoop();
  EXPECT_EQ(ran, std::vector<int>({1, 3, 4}));
  root->controlLoop();
  EXPECT_EQ(root->queuedJobs(), 0u);
}

// A job queued while there is no root is not kept for a later one: the new root starts with an
// empty queue.
TEST_F(RootTest, JobsWithoutRootAreDropped) {
  bool ran = false;
  Node::queueJob([&] { ran = true; });
  auto root = test::bare_root();
  root->controlLoop();
  EXPECT_EQ(root->queuedJobs(), 0u);
  EXPECT_FALSE(ran);
}

// Two calls bring the value back to where it began, so the test does not depend on the initial
// value.
TEST_F(RootTest, HeartbeatToggles) {
  auto root = test::bare_root();
  const bool initial = root->heartbeat.value.get();
  root->heartbeatRoutine();
  EXPECT_NE(root->heartbeat.value.get(), initial);
  root->heartbeatRoutine();
  EXPECT_EQ(root->heartbeat.value.get(), initial);
  // The alias must lead to this very IO, hence the comparison of addresses.
  EXPECT_EQ(alias::find("r_heartbeat"), &root->heartbeat);
}

TEST_F(RootTest, StartedRootRunsHeartbeatAndJobs) {
  FormatXML format("<root/>");
  std::unique_ptr<Root> root(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
  ASSERT_NE(root, nullptr);
  // Unlike a bare root, this one goes through the full start, so its own threads run the heartbeat
  // and the jobs.
  root->init();
  const bool initial = root->heartbeat.value.get();
  std::atomic<bool> job_ran{false};
  Node::queueJob([&] { job_ran = true; });
  bool flipped = false;
  // Waits up to 100 times 100 ms, ten seconds in all, but stops as soon as both have been seen. A
  // slow machine thus gets time without slowing down the others.
  for (int i = 0; i < 100 && !(flipped && job_ran); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    flipped = root->heartbeat.value.get() != initial;
  }
  EXPECT_TRUE(flipped);
  EXPECT_TRUE(job_ran);
  // Posted functions run on the general context's thread.
  std::atomic<bool> posted{false};
  Node::post([&] { posted = true; });
  for (int i = 0; i < 100 && !posted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(posted);
  // Stops the threads while the flags that the queued functions refer to still exist; these are
  // destroyed before the root.
  root->stop();
}

class InboxTest : public RootTest {
 protected:
  void SetUp() override { root = test::bare_root(); }
  // Looks the inbox up through the current root each time, because one test replaces the root and
  // a stored reference would then dangle.
  Inbox& inbox() { return root->notifications; }
  std::unique_ptr<Root> root;
};

// One entry is spread over parallel lists for message, category, read flag and time stamp, which
// share an index and must keep the same length. The rows and unread counters, the state and its
// colour follow from them.
TEST_F(InboxTest, PostReadAndClear) {
  inbox().postMessage("pressure high", "warning");
  EXPECT_EQ(inbox().rows.value.get(), 0u);  // nothing happens before the context runs it
  drain(*root);
  EXPECT_EQ(inbox().message.value.get(), std::vector<std::string>({"pressure high"}));
  EXPECT_EQ(inbox().category.value.get(), std::vector<std::string>({"warning"}));
  EXPECT_EQ(inbox().read.value.get(), std::vector<bool>({false}));
  EXPECT_EQ(inbox().timestamp.value.get().size(), 1u);
  EXPECT_EQ(inbox().timestamp.value.get()[0].back(), 'Z');
  EXPECT_EQ(inbox().rows.value.get(), 1u);
  EXPECT_EQ(inbox().unread_count.value.get(), 1u);
  EXPECT_EQ(inbox().state.value.get(), "unread");
  EXPECT_EQ(inbox().state.color.get(), "red");

  root->postMessage("second", "info");
  // The two calls are run in the order they were made, so "second" is already in the list when all
  // entries are marked as read.
  root->readAllMessages();
  drain(*root);
  EXPECT_EQ(inbox().read.value.get(), std::vector<bool>({true, true}));
  EXPECT_EQ(inbox().unread_count.value.get(), 0u);
  // "empty" means that nothing is unread, not that there are no entries: two rows are still there.
  EXPECT_EQ(inbox().state.value.get(), "empty");
  EXPECT_EQ(inbox().state.color.get(), "clear");
  EXPECT_EQ(inbox().rows.value.get(), 2u);

  // Reading again keeps the read flags' value (and its time stamp).
  const auto stamp = inbox().read.value.timestamp();
  // Nothing is unread at this point, so the flags must not be written again; a new time stamp
  // would show a change that did not happen.
  inbox().readAll("anything");
  drain(*root);
  EXPECT_EQ(inbox().read.value.timestamp(), stamp);

  // The clear button passes "*".
  inbox().clear_all_button.value.set(true);
  drain(*root);
  EXPECT_TRUE(inbox().message.value.get().empty());
  EXPECT_TRUE(inbox().read.value.get().empty());
  EXPECT_EQ(inbox().rows.value.get(), 0u);
  EXPECT_EQ(inbox().unread_count.value.get(), 0u);
  EXPECT_EQ(inbox().state.value.get(), "empty");

  // The drawer carries the unread counter.
  HTML drawer;
  inbox().renderDrawerHTML(drawer);
  ASSERT_NE(drawer.child(0).attribute("counter"), nullptr);
  // The attribute holds the path of the counter IO, not its present number.
  EXPECT_EQ(*drawer.child(0).attribute("counter"), inbox().unread_count.getPath());
}

// The oldest entry goes first: of m0 to m999 only m0 is dropped. The other lists must be cut along
// with the messages, or flags and texts would no longer belong together.
TEST_F(InboxTest, KeepsAtMost999Entries) {
  for (int i = 0; i < 1000; ++i) inbox().postMessage("m" + std::to_string(i), "info");
  drain(*root);
  const auto messages = inbox().message.value.get();
  ASSERT_EQ(messages.size(), 999u);
  EXPECT_EQ(messages.front(), "m1");
  EXPECT_EQ(messages.back(), "m999");
  EXPECT_EQ(inbox().read.value.get().size(), 999u);
  EXPECT_EQ(inbox().rows.value.get(), 999u);
  EXPECT_EQ(inbox().unread_count.value.get(), 999u);
}

// One press posts six entries in a fixed order. The first is a longer text with Markdown in it, so
// only its beginning and one part are checked.
TEST_F(InboxTest, TestButtonPostsSixCategories) {
  inbox().test_message_button.value.set(true);
  drain(*root);
  EXPECT_EQ(inbox().category.value.get(),
            std::vector<std::string>({"test", "info", "fault", "warning", "success", "important"}));
  const auto messages = inbox().message.value.get();
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0].rfind("Notification System Test:", 0), 0u);
  EXPECT_NE(messages[0].find("`Markdown`."), std::string::npos);
  EXPECT_EQ(messages[5], "Notification System Test Important");
}

// The comma, the quotes and the line break are the characters that could break a CSV row, so they
// must come back unchanged. readAll is queued before the third post, so only that entry is still
// unread after loading.
TEST_F(InboxTest, EntriesSurviveARestart) {
  inbox().postMessage("first, with a comma", "info");
  inbox().postMessage("second \"quoted\"\nover two lines", "fault");
  inbox().readAll("*");
  inbox().postMessage("third", "warning");
  drain(*root);
  const std::string file = device::path("/root/config/notifications.csv");
  ASSERT_TRUE(filesystem::exists(file));

  // The old root has to be gone first. Assigning directly would build the new root while the old
  // one still exists.
  root.reset();
  root = test::bare_root();
  // A bare root has not loaded the file yet; this start pass reads it.
  inbox().init1();
  EXPECT_EQ(inbox().message.value.get(),
            std::vector<std::string>({"first, with a comma", "second \"quoted\"\nover two lines", "third"}));
  EXPECT_EQ(inbox().category.value.get(), std::vector<std::string>({"info", "fault", "warning"}));
  EXPECT_EQ(inbox().read.value.get(), std::vector<bool>({true, true, false}));
  EXPECT_EQ(inbox().rows.value.get(), 3u);
  EXPECT_EQ(inbox().unread_count.value.get(), 1u);
  EXPECT_EQ(inbox().state.value.get(), "unread");
}

// The file is a setting: one that leads out of the device root is refused,
// for saving and loading alike, and nothing outside changes.
TEST_F(InboxTest, FileOutsideTheDeviceRootIsRefused) {
  const std::string outside_before = device_root.listOutside();
  for (const std::string& path : device_root.escapes("victim.txt")) {
    SCOPED_TRACE(path);
    // The path is changed on a running inbox. The post then tries to save to it and init1 to load
    // from it, and both must be refused.
    inbox().persistent_csv_path.value.set(path);
    test::CapturedOutput out;
    inbox().postMessage("must stay inside", "info");
    drain(*root);
    inbox().init1();
    EXPECT_TRUE(out.contains("Error: Path refused, it leaves the device root: '" + path + "'")) << out.text();
    // Checked for each path within the loop, so a change outside is reported with the path that
    // caused it.
    EXPECT_EQ(device_root.listOutside(), outside_before);
  }
  // The outside's host path is a device path like any other: it names a place under the root.
  const std::string host_path = device_root.outside() + "/victim.txt";
  inbox().persistent_csv_path.value.set(host_path);
  inbox().postMessage("inside after all", "info");
  drain(*root);
  EXPECT_EQ(device_root.listOutside(), outside_before);
  EXPECT_NE(device_root.read(host_path).find("inside after all"), std::string::npos);
}

// The notifications file as the inbox has always written it: the four
// fields of each entry quoted, inner quotes doubled.
std::string inbox_file(const std::vector<std::string>& stamps, const std::vector<std::string>& texts,
                       const std::vector<std::string>& kinds, const std::vector<bool>& flags) {
  // For example a"b becomes "a""b". Both branches of the conditional give a std::string, as a
  // conditional needs one common type.
  const auto quoted = [](const std::string& field) {
    std::string out = "\"";
    for (char c : field) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  };
  std::string out;
  // One index runs through all four lists, so the others must be at least as long as texts.
  for (std::size_t i = 0; i < texts.size(); ++i)
    out += quoted(stamps[i]) + "," + quoted(texts[i]) + "," + quoted(kinds[i]) + "," +
           quoted(flags[i] ? "true" : "false") + "\n";
  return out;
}

// A damaged file costs only the rows that cannot be read. The five complete ones load, and the
// original text is kept beside the file with ".bad" added, so that the next save does not destroy
// it.
TEST_F(InboxTest, DamagedFileKeepsItsReadableRowsAndIsKeptAside) {
  std::vector<std::string> stamps, texts, kinds;
  std::vector<bool> flags;
  // The first two rows are marked as read, which leaves the three unread ones expected below.
  for (int i = 0; i < 5; ++i) {
    stamps.push_back("2026-01-0" + std::to_string(i + 1) + "T00:00:00Z");
    texts.push_back("old " + std::to_string(i));
    kinds.push_back("info");
    flags.push_back(i < 2);
  }
  // The sixth row was cut off in the middle of its message.
  const std::string damaged =
      inbox_file(stamps, texts, kinds, flags) + "\"2026-01-06T00:00:00Z\",\"old 5 was cut o";
  device_root.write("/root/config/notifications.csv", damaged);
  // A file of that name from earlier damage is already there and must be replaced, not block the
  // copy.
  device_root.write("/root/config/notifications.csv.bad", "an older damaged file");

  test::CapturedOutput output;
  inbox().init1();
  EXPECT_EQ(inbox().message.value.get(), texts);
  EXPECT_EQ(inbox().read.value.get(), flags);
  EXPECT_EQ(inbox().unread_count.value.get(), 3u);
  EXPECT_TRUE(output.contains("Error: Notifications file is damaged, 1 rows dropped, 5 kept")) << output.text();

  inbox().postMessage("new", "warning");
  drain(*root);
  texts.push_back("new");
  EXPECT_EQ(inbox().message.value.get(), texts);
  // The copy must match the damaged text exactly, cut row included.
  EXPECT_EQ(device_root.read("/root/config/notifications.csv.bad"), damaged);
  // The time stamp of the new entry is not known in advance, so the expected file is built from
  // the inbox's present lists.
  std::vector<std::string> stamps_now = inbox().timestamp.value.get();
  std::vector<std::string> kinds_now = inbox().category.value.get();
  EXPECT_EQ(device_root.read("/root/config/notifications.csv"),
            inbox_file(stamps_now, texts, kinds_now, inbox().read.value.get()));

  // Kept aside once: later saves leave it alone.
  inbox().postMessage("newer", "info");
  drain(*root);
  EXPECT_EQ(device_root.read("/root/config/notifications.csv.bad"), damaged);
}

TEST_F(InboxTest, LeftoverTemporaryFilesAreRemovedAtTheStart) {
  // Saves killed half-way, by this process before a re-execution (same pid)
  // and by an ended one; a process that still runs may yet rename its file.
  const std::string own = std::to_string(::getpid());
  // A leftover is named after its target file, followed by ".tmp.", a process id and a number.
  // Files of other targets in the same folder, such as email.json, are removed too.
  const std::vector<std::string> leftovers = {"notifications.csv.tmp." + own + ".3",
                                              "notifications.csv.tmp.4194999.0", "email.json.tmp.4194998.12"};
  // Each name misses the pattern in one way or belongs to a running process: no id, no number, an
  // id that is not numeric, something after the number, or nothing before ".tmp.".
  const std::vector<std::string> kept = {"notifications.csv.tmp.1.0",  // pid 1 runs
                                         "notifications.csv.tmp",      "notifications.csv.tmp.4194999",
                                         "notifications.csv.tmp.x.1",  "notifications.csv.tmp.4194999.1.bak",
                                         ".tmp.4194999.1",             "system.xml"};
  for (const std::string& name : leftovers) device_root.write("/root/config/" + name, "partial");
  for (const std::string& name : kept) device_root.write("/root/config/" + name, "keep");
  // The name fits the pattern, but this is a directory, and only files may be removed.
  ASSERT_EQ(::mkdir(device_root.path("/root/config/folder.tmp.4194999.2").c_str(), 0755), 0);

  inbox().init1();
  for (const std::string& name : leftovers)
    EXPECT_FALSE(filesystem::exists(device_root.path("/root/config/" + name))) << name;
  // Reading the content back shows that the file was neither removed nor rewritten.
  for (const std::string& name : kept) EXPECT_EQ(device_root.read("/root/config/" + name), "keep") << name;
  EXPECT_TRUE(filesystem::is_directory(device_root.path("/root/config/folder.tmp.4194999.2")));
}

}  // namespace
