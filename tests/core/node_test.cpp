#include "core/Node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/FilesWatcher.h"
#include "core/RootServices.h"
#include "core/TimeProfiler.h"
#include "core/alias.h"
#include "std/device.h"
#include "std/network.h"
#include "std/platform/ethernet.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"

namespace {

using Lines = std::vector<std::string>;

class NodeTest : public test::ClockedTest {};

using test::named;

Lines sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Records the order of first passes and what the node saw after the base.
struct Journal {
  Lines entries;
};

class Probe : public Node {
 public:
  Probe(const VTree& tree, Journal* journal) : Node(tree), journal_(journal) {}
  void init0() override {
    Node::init0();
    if (journal_) journal_->entries.push_back(std::string(getName()) + ":" + label.get());
  }

 private:
  Journal* journal_;
};

class FakeIO : public Node {
 public:
  using Node::Node;
  bool isIO() const override { return true; }
};

// A root as far as nodes are concerned: it records what reaches it.
class FakeRoot : public Node, public RootServices {
 public:
  using Function = Node::Function;
  explicit FakeRoot(const VTree& tree, std::string initial_mode = "")
      : Node(tree),
        watcher(named(this, "files_watcher")),
        profiler(named(this, "time_profiler")),
        mode(std::move(initial_mode)) {
    install();
  }
  ~FakeRoot() override { uninstall(); }

  void addRoutine(std::uint16_t period_ms, Function routine, int priority) override {
    record("routine " + std::to_string(period_ms) + " " + std::to_string(priority));
    routines.push_back(std::move(routine));
  }
  void post(Function function) override {
    ++posts;
    function();
  }
  void setTimeout(std::uint64_t delay_ms, Function function) override {
    record("timeout " + std::to_string(delay_ms));
    function();
  }
  void queueJob(Job job) override {
    record("job");
    job();
  }
  FilesWatcher* filesWatcher() override { return &watcher; }
  TimeProfiler* timeProfiler() override { return &profiler; }
  void postMessage(StringView message, StringView category) override {
    record("message " + category.str() + " " + message.str());
  }
  void readAllMessages() override { record("read all"); }
  void clearAllMessages() override { record("clear all"); }
  bool operationMode(std::string& out) const override {
    if (mode.empty()) return false;
    out = mode;
    return true;
  }

  Lines calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  FilesWatcher watcher;
  TimeProfiler profiler;
  std::string mode;
  std::vector<Function> routines;
  std::atomic<int> posts{0};

 private:
  void record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  Lines calls_;
};

TEST_F(NodeTest, AttributeFieldsComeFirstInOrderAndUnset) {
  Node node(named(nullptr, "top"));
  const Lines names{"name", "label", "detail", "icon", "color", "dynamic", "hidden", "type", "alias"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Vertex* field = node.findChild(names[i]);
    ASSERT_NE(field, nullptr) << names[i];
    EXPECT_EQ(field->getIndex(), static_cast<int>(i)) << names[i];
  }
  EXPECT_EQ(node.children().size(), names.size());
  EXPECT_EQ(node.label.timestamp(), 0u);
  EXPECT_FALSE(node.isDynamic());
  EXPECT_FALSE(node.isInitialized());
  EXPECT_STREQ(node.getName(), "top");
  EXPECT_EQ(node.type.get(), "Node");
  node.type.setFromText("Other");
  EXPECT_EQ(node.type.get(), "Node");
  // The computed type counts as set; unset attributes stay out.
  const std::string json = node.toJSON();
  EXPECT_TRUE(json == R"({"name":"top","type":"Node"})" || json == R"({"type":"Node","name":"top"})") << json;
}

TEST_F(NodeTest, ANameIsDecodedAndTheNodeEntersItsParent) {
  Node parent(named(nullptr, "p"));
  Node child(named(&parent, R"(a\"b)"));
  EXPECT_STREQ(child.getName(), "a\"b");
  EXPECT_EQ(parent.findChild("a\"b"), &child);
  EXPECT_EQ(child.getParent(), &parent);
  EXPECT_EQ(child.getIndex(), 9);
}

TEST_F(NodeTest, MissingNameIsLoggedWithEveryAttribute) {
  Node parent(named(nullptr, "parent"));
  test::CapturedOutput out;
  Node child(VTree(&parent).set("label", "Lost").set("units", "V"));
  const Lines messages = out.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Error: Node with no name! on /");
  EXPECT_EQ(sorted({messages[1], messages[2]}), (Lines{"Error: \tlabel: Lost", "Error: \tunits: V"}));
  EXPECT_STREQ(child.getName(), "");
}

TEST_F(NodeTest, MissingNameUnderADeeperParentNamesItsPath) {
  Node top(named(nullptr, "top"));
  Node parent(named(&top, "parent"));
  test::CapturedOutput out;
  Node child{VTree(&parent)};
  EXPECT_EQ(out.messages(), Lines{"Error: Node with no name! on /parent"});
  // A node without a parent needs no name.
  test::CapturedOutput quiet;
  Node loose{VTree()};
  EXPECT_TRUE(quiet.messages().empty());
}

TEST_F(NodeTest, LabelsAliasesAndAddresses) {
  struct Case {
    const char* name;
    const char* label;
    const char* expected;
  };
  for (const Case& c : {Case{"evaluate_period", nullptr, "Evaluate period"}, Case{"", nullptr, ""},
                        Case{"x", nullptr, "X"}, Case{"a_b_c", nullptr, "A b c"},
                        Case{"evaluate_period", "Period", "Period"}, Case{"n", "", ""}}) {
    VTree tree = named(nullptr, c.name);
    if (c.label) tree.set("label", c.label);
    Node node(tree);
    node.init();
    EXPECT_EQ(node.getLabel(), c.expected) << c.name;
  }

  Node top(named(nullptr, "top"));
  Node a(named(&top, "a"));
  Node b(VTree(&a).set("name", "b").set("detail", "Deep").set("alias", "node_test_b"));
  top.init();
  EXPECT_EQ(top.getURLPath(), "/io/");
  EXPECT_EQ(b.getURLPath(), "/io/a/b");
  const std::string address = network::get_ip_address(ethernet::interface());
  EXPECT_EQ(top.getURL(), "http://" + address + "/io/");
  EXPECT_EQ(a.getAlias(), "/a");
  EXPECT_EQ(b.getAlias(), "node_test_b");
  EXPECT_EQ(a.getTooltip(), "A\n/a");
  EXPECT_EQ(b.getTooltip(), "B\nDeep\n/a/b\nnode_test_b");
}

TEST_F(NodeTest, ConfigureAnnouncesOnlyANewName) {
  Node node(named(nullptr, "same"));
  int changes = 0;
  node.name.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  node.configure(named(nullptr, "same"));
  EXPECT_EQ(changes, 0);
  node.configure(VTree().set("name", "other").set("label", "L"));
  EXPECT_EQ(changes, 1);
  EXPECT_STREQ(node.getName(), "other");
  EXPECT_EQ(*node.getVTree().find("name"), "other");
  EXPECT_EQ(*node.getVTree().find("label"), "L");
}

TEST_F(NodeTest, ARenamedNodeIsFoundUnderItsNewName) {
  Node top(named(nullptr, "top"));
  Node other(named(nullptr, "other"));
  Node a(named(&top, "a"));
  Node b(named(&top, "b"));
  a.configure(named(&top, "c"));
  EXPECT_EQ(top.findChild("a"), nullptr);
  EXPECT_EQ(top.findChild("c"), &a);
  EXPECT_EQ(top.findPath("c/name"), &a.name);
  // Taking a sibling's name takes its entry, as entering under it would.
  a.configure(named(&top, "b"));
  EXPECT_EQ(top.findChild("b"), &a);
  EXPECT_EQ(top.children().size(), 9u + 1u);
  // A node that moves leaves its old parent under the name it had there.
  b.configure(named(&other, "d"));
  EXPECT_EQ(top.findChild("b"), &a);
  EXPECT_EQ(other.findChild("d"), &b);
  a.configure(named(&other, "e"));
  EXPECT_EQ(top.findChild("b"), nullptr);
  EXPECT_EQ(top.children().size(), 9u);
  EXPECT_EQ(other.findChild("e"), &a);
}

// A long child map is searched through an index, which a rename must not
// leave pointing at the old name.
TEST_F(NodeTest, RenamesInALongChildMap) {
  Node top(named(nullptr, "top"));
  std::vector<std::unique_ptr<Node>> nodes;
  for (int i = 0; i < 40; ++i) nodes.push_back(std::make_unique<Node>(named(&top, ("n" + std::to_string(i)).c_str())));
  ASSERT_EQ(top.findChild("n39"), nodes[39].get());
  nodes[5]->configure(named(&top, "renamed"));
  EXPECT_EQ(top.findChild("n5"), nullptr);
  EXPECT_EQ(top.findChild("renamed"), nodes[5].get());
  nodes[6]->configure(named(&top, "n7"));
  EXPECT_EQ(top.findChild("n7"), nodes[6].get());
  EXPECT_EQ(top.findChild("n6"), nullptr);
  for (int i = 8; i < 40; ++i) EXPECT_EQ(top.findChild("n" + std::to_string(i)), nodes[i].get()) << i;
  while (!nodes.empty()) nodes.pop_back();
  EXPECT_EQ(top.children().size(), 9u);
}

TEST_F(NodeTest, FirstPassConfiguresChildrenBeforeTheirParent) {
  Journal journal;
  Probe top(named(nullptr, "top"), &journal);
  // The parent's key for its child wins over the child's own label.
  Probe bench(VTree(&top).set("name", "bench").set("label", "Bench").set("rate/label", "From parent"), &journal);
  Probe rate(VTree(&bench).set("name", "rate").set("label", "Own"), &journal);
  Probe deep(VTree(&rate).set("name", "deep").set("label", "Deep"), &journal);

  EXPECT_TRUE(top.childNodes().empty());
  int visits = 0;
  top.forEachChildNode([&](Node*) { ++visits; });
  EXPECT_EQ(visits, 0);

  top.init0();
  // Each parent saw its children's values; rate still had its own label when
  // it ran, the parent's key then won.
  EXPECT_EQ(journal.entries, (Lines{"deep:Deep", "rate:Own", "bench:Bench", "top:"}));
  EXPECT_EQ(rate.label.get(), "From parent");
  EXPECT_EQ(top.childNodes(), std::vector<Node*>{&bench});
  EXPECT_EQ(bench.childNodes(), std::vector<Node*>{&rate});

  std::vector<std::string> seen;
  top.forEachChildNodeRecursive<Probe>([&](Probe* p) { seen.push_back(p->getName()); });
  EXPECT_EQ(seen, (Lines{"top", "bench", "rate", "deep"}));
}

TEST_F(NodeTest, ANodeDestroyedAfterTheFirstPassLeavesItsParentsWalks) {
  Node top(named(nullptr, "top"));
  Node kept(named(&top, "kept"));
  {
    Node gone(named(&top, "gone"));
    Node inner(named(&gone, "inner"));
    top.init0();
    EXPECT_EQ(top.childNodes().size(), 2u);
  }
  EXPECT_EQ(top.childNodes(), std::vector<Node*>{&kept});
  EXPECT_EQ(top.findChild("gone"), nullptr);
  // The later passes walk only live nodes.
  top.init1();
  top.init2();
  std::vector<std::string> seen;
  top.forEachChildNodeRecursive<Node>([&](Node* node) { seen.push_back(node->getName()); });
  EXPECT_EQ(seen, (Lines{"top", "kept"}));
}

TEST_F(NodeTest, UnknownKeysAreLoggedAndTheOthersApplied) {
  Node top(named(nullptr, "top"));
  Node bench(VTree(&top).set("name", "bench").set("bogus", "1").set("label", "Bench").set("rate/value", "2"));
  test::CapturedOutput out;
  top.init();
  EXPECT_EQ(sorted(out.messages()),
            (Lines{"Error: Field not found 'bogus' on /bench", "Error: Field not found 'rate/value' on /bench"}));
  EXPECT_EQ(bench.label.get(), "Bench");
  // Applied once: the node keeps none of the texts.
  EXPECT_TRUE(bench.getVTree().attributes().empty());
}

TEST_F(NodeTest, KeysReachFieldsOfChildrenBySlashColonOrDot) {
  Node top(named(nullptr, "top"));
  Node bench(VTree(&top).set("name", "bench").set("rate/label", "A").set("gain:label", "B").set("deep.x.hidden", "true"));
  Node rate(named(&bench, "rate"));
  Node gain(named(&bench, "gain"));
  Node deep(named(&bench, "deep"));
  Node x(named(&deep, "x"));
  top.init();
  EXPECT_EQ(rate.label.get(), "A");
  EXPECT_EQ(gain.label.get(), "B");
  EXPECT_TRUE(x.hidden.get());
}

TEST_F(NodeTest, LastPassAnnouncesBottomUpAndStopAnnouncesTopDown) {
  Node top(named(nullptr, "top"));
  Node a(named(&top, "a"));
  Node b(named(&a, "b"));
  Lines order;
  auto log = [&](const char* what, Node& n) {
    n.get(EVENT_NODE_INITIALIZED).connect([&order, what, &n] {
      order.push_back(std::string("init ") + what + (n.isInitialized() ? " ready" : " not ready"));
    });
    n.get(EVENT_NODE_STOPPING).connect([&order, what] { order.push_back(std::string("stop ") + what); });
  };
  log("top", top);
  log("a", a);
  log("b", b);
  Lines announced;
  Disconnector disconnect = Node::NewNodeEvent.connect([&](StringView path) { announced.push_back(path.str()); });

  top.init();
  top.stop();
  disconnect();
  EXPECT_EQ(order, (Lines{"init b ready", "init a ready", "init top ready", "stop top", "stop a", "stop b"}));
  EXPECT_EQ(announced, (Lines{"/a/b", "/a", "/"}));
}

TEST_F(NodeTest, TreeSubscriptionsFollowTheNodesOwn) {
  Lines calls;
  VTree tree = named(nullptr, "n");
  tree.events().get(EVENT_NODE_INITIALIZED).connect([&] { calls.push_back("tree"); });
  Node node(tree);
  node.get(EVENT_NODE_INITIALIZED).connect([&] { calls.push_back("own"); });
  node.init();
  EXPECT_EQ(calls, (Lines{"own", "tree"}));
}

TEST_F(NodeTest, AnEmptySubscriberRaisesTheStandardError) {
  Node node(named(nullptr, "n"));
  node.get(EVENT_NODE_STOPPING).connect(std::function<void()>());
  EXPECT_THROW(node.stop0(), std::bad_function_call);
}

TEST_F(NodeTest, AliasesRegisterAndLeaveWithTheNode) {
  Node top(named(nullptr, "top"));
  auto* first = new Node(VTree(&top).set("name", "first").set("alias", "node_test_alias"));
  Node second(VTree(&top).set("name", "second").set("alias", "node_test_alias"));
  first->init();
  EXPECT_EQ(alias::find("node_test_alias"), first);
  EXPECT_EQ(top.findPath("node_test_alias"), first);
  {
    test::CapturedOutput out;
    second.init();
    EXPECT_EQ(out.messages(), Lines{"Error: ALIAS COLLISION node_test_alias"});
  }
  EXPECT_EQ(alias::find("node_test_alias"), first);
  delete first;
  EXPECT_EQ(alias::find("node_test_alias"), nullptr);
  EXPECT_EQ(top.findChild("first"), nullptr);
  EXPECT_EQ(top.findChild("second"), &second);
}

TEST_F(NodeTest, WithoutARootTheServicesDoNothing) {
  ASSERT_FALSE(RootServices::isInstalled());
  Node top(named(nullptr, "top"));
  Node n(named(&top, "n"));
  bool ran = false;
  test::CapturedOutput out;
  Node::post([&] { ran = true; });
  Node::setTimeout(0, [&] { ran = true; });
  Node::queueJob([&] { ran = true; });
  n.addRoutine(1, [&] { ran = true; }, 255);
  n.watchFile("/root/qva", 0x9c8, [&](std::uint32_t) { ran = true; });
  n.logEvent("hello", "fault");
  Node::profileBegin(&n, "section");
  Node::markAllNotificationsRead();
  Node::clearAllNotifications();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(out.messages().empty());
  for (bool mode : {Node::isDevelopMode(), Node::isNotDevelopMode(), Node::isProductMode(),
                    Node::isNotProductMode(), Node::isMedicalMode(), Node::isNotMedicalMode()})
    EXPECT_FALSE(mode);
}

TEST_F(NodeTest, ServicesReachTheRoot) {
  FakeRoot root(named(nullptr, "root"));
  Node bench(named(&root, "bench"));
  Node loose(named(nullptr, "loose"));
  int runs = 0;
  Node::post([&] { ++runs; });
  Node::setTimeout(250, [&] { ++runs; });
  Node::queueJob([&] { ++runs; });
  bench.addRoutine(1, [&] { ++runs; }, 255);
  loose.addRoutine(5, [&] { ++runs; }, 1);  // not under the root
  Node::markAllNotificationsRead();
  Node::clearAllNotifications();
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(root.posts.load(), 1);
  EXPECT_EQ(root.calls(), (Lines{"timeout 250", "job", "routine 1 255", "read all", "clear all"}));
  ASSERT_EQ(root.routines.size(), 1u);
  root.routines[0]();
  EXPECT_EQ(runs, 4);

  bench.watchFile("/root/qva", 0x9c8, [](std::uint32_t) {});
  bench.watchFile("/root/web/main.js.gz", 0x8, [](std::uint32_t) {});
  loose.watchFile("/root/other", 0x8, [](std::uint32_t) {});
  const auto pending = root.watcher.pendingRegistrations();
  // Folders are kept as host paths under the device root.
  ASSERT_EQ(pending.size(), 2u);
  ASSERT_EQ(pending.at(device::path("/root")).size(), 1u);
  EXPECT_EQ(pending.at(device::path("/root"))[0].file, "qva");
  EXPECT_EQ(pending.at(device::path("/root"))[0].mask, 0x9c8);
  EXPECT_EQ(pending.at(device::path("/root/web"))[0].file, "main.js.gz");

  Node::profileBegin(&bench, "loop");
  Node::profileEnd(&bench, "loop");
  const auto records = root.profiler.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].phase, "B");
  EXPECT_EQ(records[1].phase, "E");
  EXPECT_EQ(records[0].owner, &bench);
  EXPECT_EQ(records[1].name, "loop");
  EXPECT_LE(records[0].time, records[1].time);
}

TEST_F(NodeTest, ModeTestsFollowTheRootsMode) {
  FakeRoot root(named(nullptr, "root"));
  struct Case {
    const char* mode;
    bool develop, notDevelop, product, notProduct, medical, notMedical;
  };
  for (const Case& c : {Case{"", false, false, false, false, false, false},
                        Case{"develop", true, false, false, true, false, true},
                        Case{"product", false, true, true, false, false, true},
                        Case{"medical", false, true, false, true, true, false}}) {
    root.mode = c.mode;
    EXPECT_EQ(Node::isDevelopMode(), c.develop) << c.mode;
    EXPECT_EQ(Node::isNotDevelopMode(), c.notDevelop) << c.mode;
    EXPECT_EQ(Node::isProductMode(), c.product) << c.mode;
    EXPECT_EQ(Node::isNotProductMode(), c.notProduct) << c.mode;
    EXPECT_EQ(Node::isMedicalMode(), c.medical) << c.mode;
    EXPECT_EQ(Node::isNotMedicalMode(), c.notMedical) << c.mode;
  }
}

TEST_F(NodeTest, LogEventLinksTheNodeAndTheNodesThatOwnIt) {
  FakeRoot root(named(nullptr, "root"));
  Node bench(named(&root, "bench"));
  FakeIO io(VTree(&bench).set("name", "rate").set("label", "Rate"));
  FakeIO sub(named(&io, "limit"));
  root.init();
  const std::string url = "http://" + network::get_ip_address(ethernet::interface()) + "/io";
  const std::string benchLink = "[Bench](" + url + "/bench)";
  const std::string rateLink = "[Rate](" + url + "/bench/rate)";
  const std::string limitLink = "[Limit](" + url + "/bench/rate/limit)";

  test::CapturedOutput out;
  bench.logEvent("started", "info");
  io.logEvent("too high", "fault");
  sub.logEvent("changed", "warning");
  EXPECT_EQ(out.messages(), (Lines{benchLink + " started", "Error: " + benchLink + " / " + rateLink + " too high",
                                   benchLink + " / " + rateLink + " / " + limitLink + " changed"}));
  EXPECT_EQ(root.calls(), (Lines{"message info " + benchLink + " started",
                                 "message fault " + benchLink + " / " + rateLink + " too high",
                                 "message warning " + benchLink + " / " + rateLink + " / " + limitLink + " changed"}));
}

// The root may go while other threads use the services: a call either finds
// it and finishes before the root is gone, or finds none.
TEST_F(NodeTest, ServicesStaySafeWhileTheRootComesAndGoes) {
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        Node::post([&] { calls.fetch_add(1); });
        Node::isDevelopMode();
      }
    });
  }
  int rootPosts = 0;
  for (int round = 0; round < 200; ++round) {
    auto root = std::make_unique<FakeRoot>(named(nullptr, "root"), "develop");
    std::this_thread::yield();
    root.reset();
    ++rootPosts;
  }
  stop.store(true);
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(RootServices::isInstalled());
  EXPECT_EQ(rootPosts, 200);
}

}  // namespace
