/*
 * Drives interlocks through conditions, evaluations and a simulated clock, and checks the state
 * they show: 0 for OK, 1 for a fault, 2 for a warning. The condition's result lands in the child
 * "state"; an evaluation then carries it to the interlock's own value, subject to enabling,
 * latching and the condition time. Tests build the tree, initialise its top and only then change
 * conditions, because an evaluation before initialisation is ignored. Later tests follow the state
 * outwards, to a shared PRU memory block, a parent permit, the inbox and the rendered HTML.
 */
#include "core/InterlockIO.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Component.h"
#include "core/PermitIO.h"
#include "formats/FormatXML.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "support/TimerClock.h"

namespace {

using test::collect;
using test::named;

// The base class supplies step(), which moves the timers' clock by seconds, so condition times
// elapse without real waiting.
class InterlockTest : public test::TimerClockedTest {};

// An interlock under a component, with a condition the test sets.
struct GuardedInterlock {
  // The optional pair configures one path of the lock, such as "latching/value"; a key needs its
  // value with it. The condition captures this, so the object must stay where it was built, which
  // the atomic member ensures by ruling out copies and moves.
  explicit GuardedInterlock(const char* extra_key = nullptr, const char* extra_value = nullptr)
      : top(named(nullptr, "top")),
        lock(extra_key ? named(&top, "lock").set(extra_key, extra_value) : named(&top, "lock"),
             InterlockIO::Condition([this] { return condition.load(); })) {}
  Component top;
  // Declared before lock, whose condition reads it, so it is initialised by the time that
  // condition can first run.
  std::atomic<int> condition{0};
  InterlockIO lock;
};

// Maps an unset value to -1, so a lock that has not been evaluated yet cannot pass for one that is
// OK.
int interlock_state(const InterlockIO& lock) { return lock.value.isUnset() ? -1 : lock.value.get(); }

TEST_F(InterlockTest, FreshInterlockIsOkAndColoursFollowTheState) {
  Component top(named(nullptr, "top"));
  InterlockIO lock(named(&top, "lock"));
  EXPECT_TRUE(lock.value.isUnset());
  EXPECT_EQ(lock.stateText(), "OK");
  lock.evaluate();  // before initialisation: ignored
  EXPECT_TRUE(lock.value.isUnset());
  // Initialisation brings the first evaluation. With no condition given, "state" stays unset, and
  // the interlock takes that as 0.
  top.init();
  EXPECT_TRUE(lock.state.value.isUnset());
  EXPECT_EQ(interlock_state(lock), 0);
  EXPECT_EQ(lock.color.get(), "green");
  EXPECT_TRUE(lock.isNone());

  const struct {
    int condition;
    const char* colour;
    const char* text;
    bool fault, warning, tripped;
  } cases[] = {{2, "orange", "Warning", false, true, true},
               {1, "red", "Fault", true, false, true},
               {0, "green", "OK", false, false, false}};
  // A warning counts as tripped but not as a fault. Nothing latches here, so each new condition
  // replaces the one before.
  for (const auto& c : cases) {
    lock.setConditionState(c.condition);
    EXPECT_EQ(interlock_state(lock), c.condition);
    EXPECT_EQ(lock.color.get(), c.colour) << c.condition;
    EXPECT_EQ(lock.stateText(), c.text);
    EXPECT_EQ(lock.isFault(), c.fault);
    EXPECT_EQ(lock.isWarning(), c.warning);
    EXPECT_EQ(lock.isTripped(), c.tripped);
  }
}

TEST_F(InterlockTest, ChildrenAndDefaults) {
  Component top(named(nullptr, "top"));
  InterlockIO lock(named(&top, "lock"));
  top.init();
  EXPECT_EQ(lock.icon.get(), "lock");
  EXPECT_TRUE(lock.hidden.get());
  EXPECT_EQ(lock.state.label.get(), "Condition State");
  EXPECT_EQ(lock.state.state_time.string_format.value.get(), "");
  EXPECT_EQ(lock.state_time.string_format.value.get(), "");
  EXPECT_TRUE(lock.enabled.isTrue());
  EXPECT_EQ(lock.enabled.store.get(), "interlocks");
  EXPECT_EQ(lock.permission_policy.value.get(), "protected");
  EXPECT_TRUE(lock.permission_policy.dropdown.isTrue());
  EXPECT_EQ(lock.permission_policy.options().size(), 3u);
  EXPECT_TRUE(lock.enabled_evaluation.isTrue());
  EXPECT_TRUE(lock.pru_enabled.isFalse());
  EXPECT_TRUE(lock.latching.value.isUnset());
  EXPECT_TRUE(lock.propagating.isTrue());
  EXPECT_TRUE(lock.notifications_enabled.isFalse());
  EXPECT_TRUE(lock.condition_time.value.isUnset());
  EXPECT_EQ(lock.condition_time.units.get(), "s");
  EXPECT_EQ(lock.test_fault_button.icon.get(), "bug");
}

TEST_F(InterlockTest, TheSelectedPolicyGovernsTheParameters) {
  Component top(named(nullptr, "top"));
  InterlockIO lock(named(&top, "lock"));
  top.init();
  EXPECT_EQ(lock.latching.permissions.get(), "protected");
  EXPECT_EQ(lock.condition_time.permissions.get(), "protected");
  // The parameters follow the new choice at once, without another init() or evaluate().
  lock.permission_policy.value.set("develop");
  EXPECT_EQ(lock.latching.permissions.get(), "develop");
  EXPECT_EQ(lock.condition_time.permissions.get(), "develop");
  EXPECT_EQ(lock.enabled.permissions.get(), "protected");  // not a parameter of the selected policy
}

TEST_F(InterlockTest, ConditionTimeDelaysFaultsButNotWarnings) {
  GuardedInterlock g;
  g.lock.condition_time.value.set(0.2);
  g.top.init();

  // A fault shorter than the condition time leaves the interlock at 0.
  g.condition = 1;
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 0);
  step(0.15);
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 0);
  g.condition = 0;
  g.top.evaluate();
  // By now 0.3 s have passed since the first fault, more than the 0.2 s allowed. The value still
  // stays 0, because the evaluation that saw the condition clear ended that fault's time.
  step(0.15);
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 0);

  // A longer one trips at the first evaluation after it.
  g.condition = 1;
  g.top.evaluate();
  step(0.15);
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 0);
  // 0.15 + 0.1 = 0.25 s of unbroken fault, past the 0.2 s; the trip shows once evaluate() runs.
  step(0.1);
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 1);

  // A warning shows at once; a fault after it waits its time at 0.
  g.condition = 2;
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 2);
  // The warning is not held while the fault waits: the value goes from 2 to 0, and to 1 after the
  // condition time.
  g.condition = 1;
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 0);
  step(0.25);
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 1);
}

TEST_F(InterlockTest, WithoutConditionTimeAFaultTripsAtOnce) {
  GuardedInterlock g;
  g.top.init();
  g.condition = 1;
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 1);
  EXPECT_EQ(g.lock.state.value.get(), 1);
}

TEST_F(InterlockTest, LatchingKeepsTheFirstTripUntilReleased) {
  GuardedInterlock g("latching/value", "true");
  g.top.init();
  g.condition = 1;
  g.top.evaluate();
  g.condition = 0;
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 1);  // stays after the condition clears

  // Released with the condition gone: OK, still enabled and armed.
  g.top.clearFaults();
  EXPECT_EQ(interlock_state(g.lock), 0);
  EXPECT_TRUE(g.lock.enabled.isTrue());
  g.condition = 2;
  g.top.evaluate();
  g.condition = 1;
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 2);  // a warning first and a fault later stays a warning

  // Released while a fault persists: it trips again, without passing 0.
  g.top.clearFaults();
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 1);
  // Counting changes shows more than the final value does: a release that dropped to 0 and tripped
  // again would end at 1 as well, but with two changes.
  int changes = 0;
  g.lock.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  g.lock.clearLatch();
  EXPECT_EQ(interlock_state(g.lock), 1);
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(g.lock.enabled.isTrue());
}

TEST_F(InterlockTest, ReleasedFaultWaitsItsConditionTimeAgain) {
  GuardedInterlock g("latching/value", "true");
  g.lock.condition_time.value.set(0.2);
  g.top.init();
  g.condition = 2;
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 2);
  g.condition = 1;  // the fault's time starts now
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 2);
  // None of the 0.2 s has passed yet, so the release falls to 0. Without a condition time, a
  // release under a lasting fault goes straight back to 1.
  g.lock.clearLatch();
  EXPECT_EQ(interlock_state(g.lock), 0);
  step(0.25);
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 1);
}

TEST_F(InterlockTest, ClearFaultResetsConditionAndState) {
  Component top(named(nullptr, "top"));
  InterlockIO lock(named(&top, "lock").set("latching/value", "true"));
  top.init();
  lock.setConditionState(1);
  EXPECT_EQ(interlock_state(lock), 1);
  // Unlike clearLatch(), this also sets the condition state to 0. The state was set by hand and no
  // condition function refreshes it, so releasing the latch alone would trip again on the 1 still
  // there.
  lock.clearFault();
  EXPECT_EQ(lock.state.value.get(), 0);
  EXPECT_EQ(interlock_state(lock), 0);
  EXPECT_TRUE(lock.enabled.isTrue());
}

TEST_F(InterlockTest, DisabledInterlocksAndTestFaults) {
  GuardedInterlock g;
  // The request is kept until init() runs the first evaluation, which shows 1 and uses it up; the
  // next evaluation is back at the condition's 0.
  g.lock.testFault();  // before initialisation: waits for the first evaluation
  g.top.init();
  EXPECT_EQ(interlock_state(g.lock), 1);
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 0);

  g.lock.enabled.value.set(false);
  g.condition = 1;
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 0);
  // A test fault shows even on a disabled interlock, but only until the next evaluation, which
  // ignores the condition and returns to 0.
  g.lock.test_fault_button.value.set(true);
  EXPECT_EQ(interlock_state(g.lock), 1);
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 0);

  // Enabled and latching, the test fault stays.
  g.condition = 0;
  g.lock.latching.value.set(true);
  g.lock.enabled.value.set(true);
  g.lock.test_fault_button.value.set(true);
  EXPECT_EQ(interlock_state(g.lock), 1);
  g.top.evaluate();
  EXPECT_EQ(interlock_state(g.lock), 1);
}

TEST_F(InterlockTest, HeldOffEvaluationLeavesTheStateUnlessForced) {
  Component top(named(nullptr, "top"));
  PermitIO permit(named(&top, "permit"));
  InterlockIO lock(named(&permit, "lock"));
  top.init();
  lock.enabled_evaluation.value.set(false);
  lock.setConditionState(1);
  top.evaluate();
  // Evaluating the permit does not force its interlocks either. It stays granted because it goes
  // by the interlock's value, still 0, and not by the condition state of 1.
  permit.evaluate();
  EXPECT_EQ(interlock_state(lock), 0);
  EXPECT_TRUE(permit.isGranted());
  // Passing true overrides the hold for this one evaluation, and the permit above follows without
  // being evaluated by the test.
  lock.evaluate(true);
  EXPECT_EQ(interlock_state(lock), 1);
  EXPECT_TRUE(permit.isRevoked());
}

TEST_F(InterlockTest, BoolConditionsMapToFaultOrOk) {
  Component top(named(nullptr, "top"));
  bool fault = true;
  // A lambda returning bool is accepted as it is, with true mapped to 1 and false to 0, so a bool
  // condition cannot express a warning.
  InterlockIO lock(named(&top, "lock"), [&fault] { return fault; });
  top.init();
  EXPECT_EQ(interlock_state(lock), 1);
  fault = false;
  lock.evaluate();
  EXPECT_EQ(interlock_state(lock), 0);
}

// A kind that rebuilds its condition from a limit, as the range kinds do.
class SwappedLimitInterlock : public InterlockIO {
 public:
  // The base gets a fixed condition, since a virtual makeCondition() cannot reach this class while
  // the base is being constructed. The limit therefore has no effect until setLimit() is called.
  SwappedLimitInterlock(const VTree& tree, const double& reading)
      : InterlockIO(tree, Condition([] { return 0; })), reading_(reading) {}
  void setLimit(double limit) {
    // The limit has to be stored first, because setCondition() builds the new condition from it
    // through makeCondition().
    limit_ = limit;
    setCondition();
  }
  Condition makeCondition() override {
    // The limit is copied into the condition, so a later change needs a new condition. The reading
    // is followed through a pointer, so its current value counts at each evaluation and it must
    // outlive the interlock.
    const double limit = limit_;
    const double* reading = &reading_;
    return [limit, reading] { return *reading > limit ? 1 : 0; };
  }

 private:
  const double& reading_;
  double limit_ = 0;
};

TEST_F(InterlockTest, SetConditionSwapsInANewConditionAndEvaluates) {
  Component top(named(nullptr, "top"));
  double reading = 5;
  SwappedLimitInterlock lock(named(&top, "lock"), reading);
  top.init();
  EXPECT_EQ(interlock_state(lock), 0);  // the constructed condition
  // The reading stays at 5 throughout: 5 > 3 trips and 5 > 10 does not. No evaluate() is needed
  // after the swap.
  lock.setLimit(3);
  EXPECT_EQ(interlock_state(lock), 1);
  lock.setLimit(10);
  EXPECT_EQ(interlock_state(lock), 0);
}

TEST_F(InterlockTest, ObservedVerticesEvaluateTheInterlock) {
  Component top(named(nullptr, "top"));
  IO<double> pressure(named(&top, "pressure").set("value", "1"));
  // The condition reads pressure, and listing pressure as observed makes its changes evaluate the
  // interlock. That is why set(3) trips it below with no call to evaluate().
  InterlockIO lock(named(&top, "lock"),
                   InterlockIO::Condition([&pressure] { return pressure.value.get() > 2 ? 1 : 0; }),
                   {std::ref<Vertex>(pressure)});
  top.init();
  EXPECT_EQ(interlock_state(lock), 0);
  pressure.value.set(3);
  EXPECT_EQ(interlock_state(lock), 1);
}

TEST_F(InterlockTest, PRUBlockMirror) {
  GuardedInterlock g;
  std::array<std::uint8_t, 32> block;
  // A pattern unlike anything the binding writes, so bytes it leaves alone can be told from bytes
  // it sets.
  block.fill(0xAA);
  g.top.init();
  // Byte 8 mirrors "enabled" from here on. Bytes 12 to 15 hold the limit, which is zeroed because
  // no condition time is set.
  g.lock.bindPRU(block.data());
  EXPECT_EQ(block[8], 1);
  for (int i = 12; i < 16; ++i) EXPECT_EQ(block[i], 0) << i;
  for (int i : {0, 1, 9, 16, 20, 31}) EXPECT_EQ(block[i], 0xAA) << i;  // the rest is the controller's
  g.lock.enabled.value.set(false);
  EXPECT_EQ(block[8], 0);
  g.lock.enabled.value.set(true);
  EXPECT_EQ(block[8], 1);

  // Stores the lowest byte first: a value of 5 becomes the bytes 5, 0, 0, 0.
  auto put32 = [&](std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // A fault is reported when byte 0 is exactly 1 and the count has reached the limit. With limit
  // 5, a count of 4 gives 0 and 5 gives 1; a limit of 0 is met at once. A fault byte of 2 gives 0
  // even with a count of 9.
  const struct {
    std::uint8_t fault;
    std::uint32_t limit, count;
    int expected;
  } cases[] = {{1, 5, 4, 0}, {1, 5, 5, 1}, {0, 5, 5, 0}, {1, 0, 0, 1}, {2, 0, 9, 0}};
  for (const auto& c : cases) {
    block[0] = c.fault;
    block[1] = 0;
    put32(12, c.limit);
    put32(16, c.count);
    g.lock.updatePRUState();
    EXPECT_EQ(g.lock.pru_state.value.get(), c.expected) << int(c.fault) << " " << c.limit << " " << c.count;
  }

  // A PRU fault counts only while "pru_enabled"; then whatever the condition.
  block[0] = 1;
  put32(12, 5);
  put32(16, 5);
  g.lock.updatePRUState();
  EXPECT_EQ(interlock_state(g.lock), 0);
  g.lock.enabled_evaluation.value.set(false);  // a PRU fault forces its evaluation
  g.lock.pru_enabled.value.set(true);          // held off: not forced
  EXPECT_EQ(interlock_state(g.lock), 0);
  // The fault is taken away and raised again because its onset is what forces the evaluation; the
  // fault already present when "pru_enabled" was switched on did not.
  block[0] = 0;
  g.lock.updatePRUState();
  block[0] = 1;
  g.lock.updatePRUState();
  EXPECT_EQ(g.lock.state.value.get(), 1);
  EXPECT_EQ(interlock_state(g.lock), 1);

  // Clearing the latch clears the firmware's fault, both bytes.
  block[1] = 0x55;
  g.lock.clearLatch();
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[1], 0);
}

TEST_F(InterlockTest, BindingLeavesALimitWhenConditionTimeIsSet) {
  GuardedInterlock g;
  // With a condition time set, the limit bytes keep their contents, while the enable byte is
  // written as usual.
  g.lock.condition_time.value.set(0.5);
  g.top.init();
  std::array<std::uint8_t, 20> block;
  block.fill(0x11);
  g.lock.bindPRU(block.data());
  for (int i = 12; i < 16; ++i) EXPECT_EQ(block[i], 0x11) << i;
  EXPECT_EQ(block[8], 1);
}

TEST_F(InterlockTest, ConditionTextNamesTheConditionTime) {
  Component top(named(nullptr, "top"));
  InterlockIO lock(named(&top, "lock"));
  top.init();
  // An unset condition time and one of 0 both give an empty text. Otherwise the text begins with a
  // space, so it can follow other words directly.
  EXPECT_EQ(lock.conditionText(), "");
  lock.condition_time.value.set(0.0);
  EXPECT_EQ(lock.conditionText(), "");
  lock.condition_time.value.set(0.5);
  EXPECT_EQ(lock.conditionText(), " for 0.5sec");
}

// A root whose inbox the test reads.
class InterlockInboxRoot : public test::TestRoot {
 public:
  // Records the message instead of passing it on. Both views are copied into strings, as a view
  // does not own its characters and the test reads them later.
  void postMessage(StringView message, StringView category) override {
    posted.emplace_back(std::string(message), std::string(category));
  }
  std::vector<std::pair<std::string, std::string>> posted;
};

TEST_F(InterlockTest, OneNotificationPerTransitionIntoFault) {
  InterlockInboxRoot root;
  InterlockIO lock(named(&root, "door").set("label", "Door").set("notifications_enabled/value", "true"));
  InterlockIO quiet(named(&root, "quiet"));
  root.init();
  test::CapturedOutput output;
  // The lock goes through 2, 1, 1, 0, 1. The warning and the repeated evaluation post nothing, so
  // the two entries into 1 make two messages. The other interlock faults as well, but its
  // notifications are off.
  lock.setConditionState(2);
  lock.setConditionState(1);
  lock.evaluate();  // a lasting fault: no more
  quiet.setConditionState(1);
  lock.setConditionState(0);
  lock.setConditionState(1);
  const std::vector<std::string> messages = output.messages();

  ASSERT_EQ(root.posted.size(), 2u);
  for (const auto& [message, category] : root.posted) {
    EXPECT_EQ(category, "fault");
    EXPECT_NE(message.find("Fault"), std::string::npos) << message;
  }
  // Each notification also prints one error line. rfind() with position 0 matches only at the
  // start of the line, so it works as a prefix test.
  int errors = 0;
  for (const std::string& line : messages)
    if (line.rfind("Error: ", 0) == 0) ++errors;
  EXPECT_EQ(errors, 2);
}

TEST_F(InterlockTest, ConfiguredLatchedPermitIsClearedByItsComponent) {
  FormatXML format(R"(<component name="c">
  <permit_io name="p"><interlock_io name="i"><latching value="true"/></interlock_io></permit_io>
</component>)");
  // Takes ownership of the parsed tree. The pointers looked up below point into it and are valid
  // only as long as top is.
  std::unique_ptr<Node> top(dynamic_cast<Node*>(format.flushToVertex(nullptr)));
  ASSERT_NE(top, nullptr);
  auto* component = dynamic_cast<Component*>(top.get());
  auto* permit = dynamic_cast<PermitIO*>(top->findPath("p"));
  auto* lock = dynamic_cast<InterlockIO*>(top->findPath("p/i"));
  ASSERT_NE(component, nullptr);
  ASSERT_NE(permit, nullptr);
  ASSERT_NE(lock, nullptr);
  int granted = 0, revoked = 0;
  permit->get(PermitIO::EVENT_GRANTED).connect([&] { ++granted; });
  permit->get(PermitIO::EVENT_REVOKED).connect([&] { ++revoked; });
  top->init();
  ASSERT_TRUE(lock->latching.isTrue());
  EXPECT_TRUE(permit->isGranted());
  // Initialisation may already have announced the grant, so the count restarts here and covers
  // only what the release causes.
  granted = 0;

  lock->setConditionState(1);
  EXPECT_FALSE(permit->isGranted());
  EXPECT_EQ(permit->color.get(), "red");
  EXPECT_EQ(revoked, 1);
  // The condition is gone but the latch holds the interlock at 1, so the permit stays revoked and
  // no second revocation is announced.
  lock->setConditionState(0);
  component->evaluate();
  EXPECT_FALSE(permit->isGranted());
  EXPECT_EQ(revoked, 1);

  component->clearFaults();
  EXPECT_TRUE(permit->isGranted());
  EXPECT_EQ(permit->color.get(), "green");
  EXPECT_EQ(granted, 1);
  EXPECT_TRUE(lock->enabled.isTrue());
  component->evaluate();
  EXPECT_EQ(granted, 1);
  EXPECT_EQ(revoked, 1);
}

TEST_F(InterlockTest, RowShowsTheTestButtonOnlyInDevelopMode) {
  test::TestRoot root;
  InterlockIO lock(named(&root, "lock").set("label", "Door"));
  root.init();

  for (const char* mode : {"develop", "product"}) {
    // The same interlock is rendered under both modes, into a fresh element each time, so the mode
    // alone decides whether the button appears.
    root.admin.mode.value.set(mode);
    HTML out("div");
    lock.renderSummaryHTML(out, "Door");
    std::vector<const HTML*> buttons, tags, digitals;
    collect(out, "x-button", buttons);
    collect(out, "x-state-tag", tags);
    collect(out, "x-digital", digitals);
    // An assertion that ends the test, because the next lines dereference tags[0].
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(*tags[0]->attribute("iconic"), "true");
    EXPECT_EQ(*tags[0]->attribute("path"), "/lock");
    EXPECT_EQ(digitals.size(), 1u);  // "enabled"
    if (std::string(mode) == "develop") {
      ASSERT_EQ(buttons.size(), 1u) << mode;
      EXPECT_EQ(*buttons[0]->attribute("path"), "/lock/test_fault_button");
      EXPECT_EQ(*buttons[0]->attribute("iconic"), "true");
    } else {
      EXPECT_TRUE(buttons.empty()) << mode;
    }
  }
}

TEST_F(InterlockTest, ContentListsSetVisibleParametersAndNotificationsLast) {
  test::TestRoot root;
  InterlockIO lock(named(&root, "lock").set("detail", "Door closed.").set("latching/value", "true"));
  root.init();
  HTML out("div");
  lock.renderContentHTML(out);
  ASSERT_GE(out.childCount(), 3u);
  EXPECT_EQ(out.child(0).tag(), "span");
  EXPECT_EQ(out.child(0).text(), "Door closed.");
  std::vector<std::string> paths;
  // Child 0 is the detail text, so the rows start at 1. Rows holding neither a digital input nor a
  // select are skipped, and the paths keep the order in which the rows are shown.
  for (std::size_t i = 1; i < out.childCount(); ++i) {
    std::vector<const HTML*> inputs;
    collect(out.child(i), "x-digital", inputs);
    collect(out.child(i), "x-select", inputs);
    if (!inputs.empty() && inputs[0]->attribute("path")) paths.push_back(*inputs[0]->attribute("path"));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/lock/permission_policy", "/lock/latching",
                                             "/lock/notifications_enabled"}));
}

TEST_F(InterlockTest, DescribeTexts) {
  Component top(named(nullptr, "top"));
  InterlockIO lock(named(&top, "lock"));
  markdown::Document cls, type;
  // Both descriptions work without init(). The checks look for one sentence within the text, so
  // other text around it does not matter.
  lock.describeClass(cls);
  lock.describeType(type);
  EXPECT_NE(cls.str().find("This type of IO is used to configure, monitor, and report the state of interlocking "
                           "conditions. "),
            std::string::npos);
  EXPECT_NE(type.str().find("This IO allows the programmer monitor state or configure the parameters of the "
                            "interlock. "),
            std::string::npos);
}

}  // namespace
