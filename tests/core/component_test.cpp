/*
 * Pins down the order in which a component walks its tree and how that walk copes with change.
 * evaluate() visits sub-components, then permits with their interlocks, then the component's own
 * interlocks, its listeners and finally its hook; the other walks use parts of that order.
 * Recording subclasses append to one shared log, so a single expected vector states both which
 * calls came and when. The units hold the log by reference, so it is declared before them, and
 * tests clear it after init() to drop the entries that initialising leaves. Later tests add,
 * destroy and trip units between walks, inside them and from other threads.
 */
#include "core/Component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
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
  // The suffix tells the events apart: 44 for evaluate, 45 for the slow walk, 46 for outputs.
  // Connecting in the constructor puts these listeners ahead of any that a test adds, which the
  // expected logs rely on.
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
  // Records only and leaves the base's output work out, so a permit's place in the output walk is
  // all that shows.
  void updateOutput() override { log_.push_back(std::string(getName()) + ":output"); }
  void clearFaults() override {
    // Logged before the base call, because the base goes on to clear the latches of the permit's
    // interlocks; the permit's entry therefore precedes theirs.
    log_.push_back(std::string(getName()) + ":clearFaults");
    PermitIO::clearFaults();
  }

 private:
  Log& log_;
};

// An interlock whose condition records each evaluation.
class RecordingInterlock : public InterlockIO {
 public:
  // The base receives the condition before log_ and condition_ are initialised, so it must not be
  // called until this constructor has finished. A condition of 0 is good, 1 is a fault and 2 is a
  // warning.
  RecordingInterlock(const VTree& tree, Log& log, int condition = 0)
      : InterlockIO(tree, [this] { return condition_value(); }), log_(log), condition_(condition) {}
  // Replaces the base's clearing, so in these tests the call is recorded and no latch changes.
  void clearLatch() override { log_.push_back(std::string(getName()) + ":clearLatch"); }
  // Only stores the number; the interlock's state follows at its next evaluation.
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
  // Declaration order is construction order here: each unit takes the address of a parent declared
  // above it, and children are destroyed before their parents. b_permit stands before a_permit so
  // that a list sorted by name would fail the order checks.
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
  // Construction alone does not fill the lists; init() does.
  EXPECT_TRUE(tree.top.components().empty());
  tree.top.init();
  EXPECT_EQ(tree.top.components(), std::vector<Component*>{&tree.sub});
  EXPECT_EQ(tree.top.permits(), (std::vector<PermitIO*>{&tree.b_permit, &tree.a_permit}));
  // b_lock is missing because a list holds direct children only, and that interlock belongs to
  // b_permit.
  EXPECT_EQ(tree.top.interlocks(), std::vector<InterlockIO*>{&tree.lock});
  EXPECT_TRUE(tree.top.hasInterlocks());
  // "Below" asks the sub-components, and sub has neither permits nor interlocks. What hangs on the
  // top's own permits does not count.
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
  // Permits leave no entry of their own in this walk: b_permit shows through b_lock, and a_permit
  // has no interlock to evaluate. Sub finishes completely, hook included, before the top's own
  // units start.
  EXPECT_EQ(log, (Log{"sub:44", "sub:onEvaluate", "b_lock:evaluate", "lock:evaluate", "top:44", "top:onEvaluate"}));
}

TEST_F(ComponentTest, UpdateOutputsSlowAndClearFaultsFollowTheirOwnOrders) {
  Log log;
  Tree tree(log);
  tree.top.init();

  log.clear();
  tree.top.updateOutputs();
  // Interlocks and the hook have no part in the output walk; each permit writes its output after
  // the sub-components and before the listeners.
  EXPECT_EQ(log, (Log{"sub:46", "b_permit:output", "a_permit:output", "top:46"}));

  log.clear();
  tree.top.evaluateSlow();
  EXPECT_EQ(log, (Log{"sub:45", "top:45"}));

  log.clear();
  tree.top.clearFaults();
  // Depth first: b_permit clears its own interlock before a_permit has its turn, and the top's
  // direct interlock comes last. Neither listeners nor hooks are called.
  EXPECT_EQ(log, (Log{"b_permit:clearFaults", "b_lock:clearLatch", "a_permit:clearFaults", "lock:clearLatch"}));
}

TEST_F(ComponentTest, APermitOrInterlockChangeCallsTheHookAtOnce) {
  Log log;
  Tree tree(log);
  tree.top.init();
  // The permit has to start granted, or the trip below would be no change and would not call the
  // hook.
  ASSERT_TRUE(tree.b_permit.isGranted());

  // The permit's interlock trips outside the control loop.
  log.clear();
  tree.b_lock.setCondition(1);
  // Evaluates the interlock alone, without a tick of the top, so the one hook call counted below
  // can only come from the permit's change.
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
  // The hook comes after the interlock's evaluations, so it already sees the new state.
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
  // An empty std::function can be connected; it throws std::bad_function_call only when the event
  // fires. The recorder's own listener came first and still logs, while the exception leaves
  // evaluate() before "after" or the hook is reached.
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
  // Stays at warning for the whole test, so every grant below also shows that a warning does not
  // revoke.
  RecordingInterlock warn(named(&permit, "warn"), log, 2);
  RecordingInterlock fault(named(&permit, "fault"), log, 0);
  int granted = 0, revoked = 0;
  // Connected before init(), because the first grant happens while initialising and is counted as
  // number one.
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
  // One grant from init() and one from the recovery; the steady ticks in between add none.
  EXPECT_EQ(granted, 2);
}

TEST_F(ComponentTest, SummaryShowsTheStateTagOnceTheStateIsSet) {
  Component top(named(nullptr, "top").set("label", "Pump"));
  top.init();
  HTML before("div");
  // Returns the summary element it created, not the parent passed in, so its children can be
  // checked directly.
  HTML& summary = top.renderSummaryHTML(before);
  EXPECT_EQ(summary.tag(), "summary");
  ASSERT_EQ(summary.childCount(), 2u);  // icon and label
  EXPECT_EQ(summary.child(1).text(), "Pump");

  top.state.value.set("running");
  HTML after("div");
  HTML& with_state = top.renderSummaryHTML(after);
  // The icon and label from before, then an element that takes up the free width, then the tag.
  // Asserted, since the indices 2 and 3 below must exist.
  ASSERT_EQ(with_state.childCount(), 4u);
  EXPECT_EQ(*with_state.child(2).attribute("class"), "grow-1");
  const HTML& tag = with_state.child(3);
  EXPECT_EQ(tag.tag(), "x-state-tag");
  // Paths start below the top, so its name is left out.
  EXPECT_EQ(*tag.attribute("path"), "/state");
  EXPECT_EQ(*tag.attribute("label"), "State");
  EXPECT_EQ(*tag.attribute("value"), "running");
}

TEST_F(ComponentTest, InterlockOverviewLiftsDeeperBlocksAndSkipsEmptyOnes) {
  Log log;
  Component top(named(nullptr, "top"));
  Component plain(named(&top, "plain"));   // none of its own, one below
  Component deep(named(&plain, "deep").set("label", "Deep"));
  // A permit without any interlock is enough to give deep a block and to make plain report
  // something below it.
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
  // The block's heading is the component's label with " Interlocks" added, whereas a single
  // interlock further down shows its bare label.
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

TEST_F(ComponentTest, UnitsThatStartOrGoLaterJoinAndLeaveTheWalks) {
  Log log;
  Tree tree(log);
  tree.top.init();
  tree.top.evaluate();  // the plans exist before the changes

  // Started later, between two entries: walked in index order from the next
  // tick, a permit's interlock counts for its grant.
  auto late_lock = std::make_unique<RecordingInterlock>(named(&tree.top, "late_lock"), log);
  auto late_sub = std::make_unique<Recorder>(named(&tree.top, "late_sub"), log);
  auto permit_lock = std::make_unique<RecordingInterlock>(named(&tree.a_permit, "permit_lock"), log, 1);
  // The top has already been initialised, so each late unit needs its own init() to enter the
  // lists.
  late_lock->init();
  late_sub->init();
  permit_lock->init();
  EXPECT_EQ(tree.top.interlocks(), (std::vector<InterlockIO*>{&tree.lock, late_lock.get()}));
  EXPECT_EQ(tree.a_permit.interlocks(), std::vector<InterlockIO*>{permit_lock.get()});
  // Revoked with no tick in between: permit_lock starts with condition 1, and starting it is
  // enough to count for the grant.
  EXPECT_TRUE(tree.a_permit.isRevoked());
  log.clear();
  tree.top.evaluate();
  EXPECT_EQ(log, (Log{"sub:44", "sub:onEvaluate", "late_sub:44", "late_sub:onEvaluate", "b_lock:evaluate",
                      "permit_lock:evaluate", "lock:evaluate", "late_lock:evaluate", "top:44", "top:onEvaluate"}));

  // A listener that comes after the plans were built is called too.
  tree.sub.get(EVENT_COMPONENT_UPDATE_OUTPUTS).connect([&] { log.push_back("sub:late46"); });
  log.clear();
  tree.top.updateOutputs();
  EXPECT_EQ(log, (Log{"sub:46", "sub:late46", "late_sub:46", "b_permit:output", "a_permit:output", "top:46"}));

  // Gone: out of the lists and of the walks; the permit grants again.
  permit_lock.reset();
  late_sub.reset();
  late_lock.reset();
  EXPECT_TRUE(tree.a_permit.interlocks().empty());
  EXPECT_EQ(tree.top.components(), std::vector<Component*>{&tree.sub});
  log.clear();
  // The grant returns during this tick, when a_permit is evaluated with no interlock left. That is
  // why the hook appears twice: once between b_lock and lock for the grant, and once at the end as
  // usual.
  tree.top.evaluate();
  EXPECT_TRUE(tree.a_permit.isGranted());
  // (The grant calls the hook at once.)
  EXPECT_EQ(log, (Log{"sub:44", "sub:onEvaluate", "b_lock:evaluate", "top:onEvaluate", "lock:evaluate", "top:44",
                      "top:onEvaluate"}));
}

// A component whose class replaces the walks: its own members run, and the
// base's work below it still runs through them.
class OwnWalks : public Recorder {
 public:
  OwnWalks(const VTree& tree, Log& log) : Recorder(tree, log), log_(log) {}
  void evaluate() override {
    log_.push_back("own:evaluate");
    // The qualified call runs the base's walk directly; an unqualified one would come back to this
    // override without end.
    Component::evaluate();
  }
  // Does not call the base, so nothing below this component, nor its own listeners, is reached by
  // the slow walk. The output walk beneath behaves the same.
  void evaluateSlow() override { log_.push_back("own:slow"); }
  void updateOutputs() override { log_.push_back("own:outputs"); }

 private:
  Log& log_;
};

TEST_F(ComponentTest, ReplacedWalkMembersStillRun) {
  Log log;
  Recorder top(named(nullptr, "top"), log);
  OwnWalks own(named(&top, "own"), log);
  Recorder inner(named(&own, "inner"), log);
  top.init();
  log.clear();
  top.evaluate();
  top.updateOutputs();
  top.evaluateSlow();
  // Inner appears only under own:evaluate, the one override that passes the walk on; own:outputs
  // and own:slow stand alone, with no 45 or 46 entry from own or inner.
  EXPECT_EQ(log, (Log{"own:evaluate", "inner:44", "inner:onEvaluate", "own:44", "own:onEvaluate", "top:44",
                      "top:onEvaluate", "own:outputs", "top:46", "own:slow", "top:45"}));
}

TEST_F(ComponentTest, AUnitDestroyedDuringATickIsDroppedAndTheRestRuns) {
  Log log;
  Recorder top(named(nullptr, "top"), log);
  auto first = std::make_unique<Recorder>(named(&top, "first"), log);
  auto second = std::make_unique<Recorder>(named(&top, "second"), log);
  auto third = std::make_unique<Recorder>(named(&top, "third"), log);
  RecordingPermit permit(named(&top, "permit"), log);
  auto doomed_lock = std::make_unique<RecordingInterlock>(named(&permit, "doomed_lock"), log);
  RecordingInterlock kept_lock(named(&permit, "kept_lock"), log);
  // The first destroys the second, which comes later in the tick; the third
  // destroys itself from its own listener, and the first interlock's
  // condition destroys it while the permit evaluates.
  first->get(EVENT_COMPONENT_EVALUATE).connect([&] { second.reset(); });
  // The component is destroyed while its own event is firing, so the walk must not touch it
  // afterwards: its 44 entry is logged, but its hook never follows.
  third->get(EVENT_COMPONENT_EVALUATE).connect([&] { third.reset(); });
  top.init();
  bool drop_lock = false;
  // Runs in the slow walk and does nothing until the flag is set, so doomed_lock takes part in the
  // first two ticks.
  top.get(EVENT_COMPONENT_EVALUATE_SLOW).connect([&] {
    if (drop_lock) doomed_lock.reset();
  });

  log.clear();
  top.evaluate();
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(third, nullptr);
  // Second leaves no entry at all, since it was destroyed before its turn came. The units after
  // the gaps are still visited in order.
  EXPECT_EQ(log, (Log{"first:44", "first:onEvaluate", "third:44", "doomed_lock:evaluate", "kept_lock:evaluate",
                      "top:44", "top:onEvaluate"}));
  log.clear();
  top.evaluate();
  EXPECT_EQ(log, (Log{"first:44", "first:onEvaluate", "doomed_lock:evaluate", "kept_lock:evaluate", "top:44",
                      "top:onEvaluate"}));

  // An interlock gone from inside a walk: the permit's list follows.
  drop_lock = true;
  top.evaluateSlow();
  EXPECT_EQ(doomed_lock, nullptr);
  // The list is right as soon as the walk returns; no further tick is needed.
  EXPECT_EQ(permit.interlocks(), std::vector<InterlockIO*>{&kept_lock});
  log.clear();
  top.evaluate();
  EXPECT_EQ(log, (Log{"first:44", "first:onEvaluate", "kept_lock:evaluate", "top:44", "top:onEvaluate"}));
}

// Units that come and go on one thread while another ticks and a third trips
// an interlock of a permit whose list changes. Every tick reaches the steady
// component, and every unit that comes is walked before it goes. Meant to be
// run under ThreadSanitizer too.
TEST_F(ComponentTest, ChangesRacingWithTicksNeitherCrashNorSkip) {
  constexpr int kRounds = 200;
  Component top(named(nullptr, "top"));
  Component steady(named(&top, "steady"));
  PermitIO permit(named(&top, "permit"));
  std::atomic<int> condition{0};
  // Both the control thread and the tripping thread evaluate this interlock, so its condition
  // reads an atomic.
  InterlockIO steady_lock(named(&permit, "steady_lock"), [&] { return condition.load(); });
  std::atomic<long> steady_ticks{0};
  steady.get(EVENT_COMPONENT_EVALUATE).connect([&] { ++steady_ticks; });
  top.init();

  std::atomic<bool> stop{false};
  std::atomic<long> ticks{0};
  std::thread control([&] {
    while (!stop) {
      top.evaluate();
      top.updateOutputs();
      top.evaluateSlow();
      // Counted after all three walks, and stop is tested only between rounds, so no tick is left
      // half counted when the thread ends.
      ++ticks;
    }
  });
  std::thread tripping([&] {
    for (int i = 0; !stop; ++i) {
      condition = i % 2;
      steady_lock.evaluate();
    }
  });

  int walked = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "unit_" + std::to_string(round);
    auto unit = std::make_unique<Component>(named(&top, name.c_str()));
    auto unit_permit = std::make_unique<PermitIO>(named(unit.get(), "permit"));
    auto unit_lock = std::make_unique<InterlockIO>(named(unit_permit.get(), "lock"), [] { return 0; });
    auto extra_lock = std::make_unique<InterlockIO>(named(&permit, name.c_str()), [] { return 0; });
    // Declared after unit, so it would be destroyed first at the end of the round. The explicit
    // unit.reset() below removes the listener that refers to it while it still exists.
    std::atomic<int> seen{0};
    unit->get(EVENT_COMPONENT_EVALUATE).connect([&] { ++seen; });
    unit->init();
    // Needs its own call because it hangs on the shared permit, not on the unit.
    extra_lock->init();
    // The limit turns a unit that is never walked into a failed count instead of a test that
    // hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (seen > 0) ++walked;
    // The permit's extra interlock goes before the unit or after it.
    if (round % 2) extra_lock.reset();
    // Children go before their parents, all while the other threads keep walking.
    unit_lock.reset();
    unit_permit.reset();
    unit.reset();
    // Destroys the lock in even rounds; in odd ones the pointer is already empty and this does
    // nothing.
    extra_lock.reset();
  }
  stop = true;
  control.join();
  tripping.join();

  EXPECT_EQ(walked, kRounds);
  // Exact equality: one tick that skipped steady would leave its count short.
  EXPECT_EQ(steady_ticks.load(), ticks.load());
  EXPECT_EQ(top.components(), std::vector<Component*>{&steady});
  EXPECT_EQ(permit.interlocks(), std::vector<InterlockIO*>{&steady_lock});
}

// A tick takes the tree lock once and its permits take it again: the inner
// scope must neither block its own thread nor let another thread in when it
// ends while the outer scope still holds the lock.
TEST_F(ComponentTest, TheTreeLockIsReentrantAndHeldUntilTheOuterScopeEnds) {
  std::atomic<bool> other_in{false};
  // Lives outside the locked scope so that it can be joined after outer is released; joining
  // inside would wait for a thread that waits for the lock.
  std::thread other;
  {
    Component::TreeLock outer;
    {
      Component::TreeLock inner;
    }
    // Started after inner has ended, so it would get in at once if that end had released the lock.
    other = std::thread([&] {
      Component::TreeLock lock;
      other_in = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A correct lock cannot fail here however slowly the thread starts, because it cannot enter
    // while outer is held.
    EXPECT_FALSE(other_in.load());
  }
  other.join();
  EXPECT_TRUE(other_in.load());
}

TEST_F(ComponentTest, RegisteredAsComponent) {
  std::unique_ptr<Node> node(NodeFactory::create("component", named(nullptr, "made")));
  // The cast also accepts derived classes, so it shows that the name yields a Component or
  // something built on it.
  ASSERT_NE(dynamic_cast<Component*>(node.get()), nullptr);
  std::unique_ptr<Node> permit(NodeFactory::create("permit_io", named(nullptr, "p")));
  EXPECT_NE(dynamic_cast<PermitIO*>(permit.get()), nullptr);
  std::unique_ptr<Node> interlock(NodeFactory::create("interlock_io", named(nullptr, "i")));
  EXPECT_NE(dynamic_cast<InterlockIO*>(interlock.get()), nullptr);
}

}  // namespace
