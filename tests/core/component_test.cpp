#include "core/Component.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/InterlockIO.h"
#include "core/NodeFactory.h"
#include "core/PermitIO.h"
#include "formats/HTML.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using Log = std::vector<std::string>;

class ComponentTest : public test::ClockedTest {};

using test::collect;
using test::named;

// A component that records its hook and its three listener events.
class Recorder : public Component {
 public:
  Recorder(const VTree& tree, Log& log) : Component(tree), log_(log) {
    const std::string me = getName();
    get(EVENT_COMPONENT_EVALUATE).connect([this, me] { log_.push_back(me + ":44"); });
    get(EVENT_COMPONENT_EVALUATE_SLOW).connect([this, me] { log_.push_back(me + ":45"); });
    get(EVENT_COMPONENT_UPDATE_OUTPUTS).connect([this, me] { log_.push_back(me + ":46"); });
  }
  void onEvaluate() override { log_.push_back(std::string(getName()) + ":onEvaluate"); }

 private:
  Log& log_;
};

class RecordingPermit : public PermitIO {
 public:
  RecordingPermit(const VTree& tree, Log& log) : PermitIO(tree), log_(log) {}
  void updateOutput() override { log_.push_back(std::string(getName()) + ":output"); }
  void clearFaults() override {
    log_.push_back(std::string(getName()) + ":clearFaults");
    PermitIO::clearFaults();
  }

 private:
  Log& log_;
};

// An interlock whose condition records each evaluation.
class RecordingInterlock : public InterlockIO {
 public:
  RecordingInterlock(const VTree& tree, Log& log, int condition = 0)
      : InterlockIO(tree, [this] { return condition_value(); }), log_(log), condition_(condition) {}
  void clearLatch() override { log_.push_back(std::string(getName()) + ":clearLatch"); }
  void setCondition(int condition) { condition_ = condition; }

 private:
  int condition_value() {
    log_.push_back(std::string(getName()) + ":evaluate");
    return condition_;
  }
  Log& log_;
  int condition_;
};

// top
//   sub (component)    b_permit (permit, with interlock b_lock)   a_permit   lock
struct Tree {
  explicit Tree(Log& log)
      : top(named(nullptr, "top"), log),
        sub(named(&top, "sub"), log),
        b_permit(named(&top, "b_permit"), log),
        b_lock(named(&b_permit, "b_lock"), log),
        a_permit(named(&top, "a_permit"), log),
        lock(named(&top, "lock"), log) {}
  Recorder top;
  Recorder sub;
  RecordingPermit b_permit;
  RecordingInterlock b_lock;
  RecordingPermit a_permit;
  RecordingInterlock lock;
};

TEST_F(ComponentTest, ListsAreFilledInConstructionOrderAtInitialisation) {
  Log log;
  Tree tree(log);
  EXPECT_TRUE(tree.top.components().empty());
  tree.top.init();
  EXPECT_EQ(tree.top.components(), std::vector<Component*>{&tree.sub});
  EXPECT_EQ(tree.top.permits(), (std::vector<PermitIO*>{&tree.b_permit, &tree.a_permit}));
  EXPECT_EQ(tree.top.interlocks(), std::vector<InterlockIO*>{&tree.lock});
  EXPECT_TRUE(tree.top.hasInterlocks());
  EXPECT_FALSE(tree.top.hasInterlocksBelow());
  EXPECT_FALSE(tree.sub.hasInterlocks());
  // onEvaluate ran once when the lists were built.
  EXPECT_EQ(std::count(log.begin(), log.end(), "top:onEvaluate"), 1);
  EXPECT_EQ(tree.top.state.getName(), std::string("state"));
  EXPECT_TRUE(tree.top.state.hidden.get());
  EXPECT_EQ(tree.top.icon.get(), "cube");
}

TEST_F(ComponentTest, EvaluateRunsSubComponentsPermitsInterlocksListenersThenTheHook) {
  Log log;
  Tree tree(log);
  tree.top.init();
  log.clear();
  tree.top.evaluate();
  EXPECT_EQ(log, (Log{"sub:44", "sub:onEvaluate", "b_lock:evaluate", "lock:evaluate", "top:44", "top:onEvaluate"}));
}

TEST_F(ComponentTest, UpdateOutputsSlowAndClearFaultsFollowTheirOwnOrders) {
  Log log;
  Tree tree(log);
  tree.top.init();

  log.clear();
  tree.top.updateOutputs();
  EXPECT_EQ(log, (Log{"sub:46", "b_permit:output", "a_permit:output", "top:46"}));

  log.clear();
  tree.top.evaluateSlow();
  EXPECT_EQ(log, (Log{"sub:45", "top:45"}));

  log.clear();
  tree.top.clearFaults();
  EXPECT_EQ(log, (Log{"b_permit:clearFaults", "b_lock:clearLatch", "a_permit:clearFaults", "lock:clearLatch"}));
}

TEST_F(ComponentTest, APermitOrInterlockChangeCallsTheHookAtOnce) {
  Log log;
  Tree tree(log);
  tree.top.init();
  ASSERT_TRUE(tree.b_permit.isGranted());

  // The permit's interlock trips outside the control loop.
  log.clear();
  tree.b_lock.setCondition(1);
  tree.b_lock.evaluate();
  EXPECT_TRUE(tree.b_lock.isFault());
  EXPECT_TRUE(tree.b_permit.isRevoked());
  EXPECT_EQ(tree.b_permit.color.get(), "red");
  EXPECT_EQ(std::count(log.begin(), log.end(), "top:onEvaluate"), 1);

  log.clear();
  tree.lock.setCondition(2);
  tree.lock.evaluate();
  EXPECT_TRUE(tree.lock.isWarning());
  EXPECT_EQ(tree.lock.color.get(), "orange");
  // (A change of the condition state evaluates the interlock once more.)
  EXPECT_EQ(std::count(log.begin(), log.end(), "top:onEvaluate"), 1);
  EXPECT_EQ(log.back(), "top:onEvaluate");
}

TEST_F(ComponentTest, AComponentWithNothingStillCallsListenersAndHook) {
  Log log;
  Recorder alone(named(nullptr, "alone"), log);
  alone.init();
  log.clear();
  alone.evaluate();
  alone.evaluate();
  EXPECT_EQ(log, (Log{"alone:44", "alone:onEvaluate", "alone:44", "alone:onEvaluate"}));
}

TEST_F(ComponentTest, AnEmptyListenerRaisesAndStopsTheLaterListeners) {
  Log log;
  Recorder top(named(nullptr, "top"), log);
  top.get(EVENT_COMPONENT_EVALUATE).connect(std::function<void()>());
  top.get(EVENT_COMPONENT_EVALUATE).connect([&] { log.push_back("after"); });
  top.init();
  log.clear();
  EXPECT_THROW(top.evaluate(), std::bad_function_call);
  EXPECT_EQ(log, Log{"top:44"});
}

TEST_F(ComponentTest, PermitsGrantUnlessAnInterlockIsInFault) {
  Log log;
  Component top(named(nullptr, "top"));
  RecordingPermit permit(named(&top, "permit"), log);
  RecordingInterlock warn(named(&permit, "warn"), log, 2);
  RecordingInterlock fault(named(&permit, "fault"), log, 0);
  int granted = 0, revoked = 0;
  permit.get(PermitIO::EVENT_GRANTED).connect([&] { ++granted; });
  permit.get(PermitIO::EVENT_REVOKED).connect([&] { ++revoked; });
  top.init();
  EXPECT_TRUE(permit.isGranted());
  EXPECT_EQ(permit.color.get(), "green");
  EXPECT_EQ(granted, 1);

  fault.setCondition(1);
  top.evaluate();
  EXPECT_TRUE(permit.isRevoked());
  EXPECT_EQ(revoked, 1);
  top.evaluate();  // steady: no new events
  EXPECT_EQ(revoked, 1);
  fault.setCondition(0);
  top.evaluate();
  EXPECT_TRUE(permit.isGranted());
  EXPECT_EQ(granted, 2);
}

TEST_F(ComponentTest, SummaryShowsTheStateTagOnceTheStateIsSet) {
  Component top(named(nullptr, "top").set("label", "Pump"));
  top.init();
  HTML before("div");
  HTML& summary = top.renderSummaryHTML(before);
  EXPECT_EQ(summary.tag(), "summary");
  ASSERT_EQ(summary.childCount(), 2u);  // icon and label
  EXPECT_EQ(summary.child(1).text(), "Pump");

  top.state.value.set("running");
  HTML after("div");
  HTML& with_state = top.renderSummaryHTML(after);
  ASSERT_EQ(with_state.childCount(), 4u);
  EXPECT_EQ(*with_state.child(2).attribute("class"), "grow-1");
  const HTML& tag = with_state.child(3);
  EXPECT_EQ(tag.tag(), "x-state-tag");
  EXPECT_EQ(*tag.attribute("path"), "/state");
  EXPECT_EQ(*tag.attribute("label"), "State");
  EXPECT_EQ(*tag.attribute("value"), "running");
}

TEST_F(ComponentTest, InterlockOverviewLiftsDeeperBlocksAndSkipsEmptyOnes) {
  Log log;
  Component top(named(nullptr, "top"));
  Component plain(named(&top, "plain"));   // none of its own, one below
  Component deep(named(&plain, "deep").set("label", "Deep"));
  RecordingPermit deep_permit(named(&deep, "deep_permit"), log);
  Component empty(named(&top, "empty"));   // neither: not rendered
  RecordingInterlock top_lock(named(&top, "top_lock").set("label", "Door"), log);
  top.init();

  EXPECT_TRUE(plain.hasInterlocksBelow());
  EXPECT_FALSE(plain.hasInterlocks());
  EXPECT_FALSE(empty.hasInterlocksBelow());

  HTML out("div");
  top.renderInterlocksHTML(out);
  ASSERT_EQ(out.childCount(), 2u);  // deep's block lifted to this level, then top_lock's details
  const HTML& block = out.child(0);
  EXPECT_EQ(block.tag(), "details");
  const HTML& summary = block.child(0);
  EXPECT_EQ(*summary.attribute("class"), "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  std::vector<const HTML*> labels;
  collect(summary, "label", labels);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0]->text(), "Deep Interlocks");
  std::vector<const HTML*> tags;
  collect(summary, "x-state-tag", tags);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(*tags[0]->attribute("path"), "/plain/deep/deep_permit");
  // Inside the block: the permit's own details.
  ASSERT_EQ(block.childCount(), 2u);
  EXPECT_EQ(block.child(1).tag(), "details");

  const HTML& door = out.child(1);
  EXPECT_EQ(door.tag(), "details");
  labels.clear();
  collect(door.child(0), "label", labels);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0]->text(), "Door");
}

TEST_F(ComponentTest, RegisteredAsComponent) {
  std::unique_ptr<Node> node(NodeFactory::create("component", named(nullptr, "made")));
  ASSERT_NE(dynamic_cast<Component*>(node.get()), nullptr);
  std::unique_ptr<Node> permit(NodeFactory::create("permit_io", named(nullptr, "p")));
  EXPECT_NE(dynamic_cast<PermitIO*>(permit.get()), nullptr);
  std::unique_ptr<Node> interlock(NodeFactory::create("interlock_io", named(nullptr, "i")));
  EXPECT_NE(dynamic_cast<InterlockIO*>(interlock.get()), nullptr);
}

}  // namespace
