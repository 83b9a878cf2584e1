// One relay pair of the interlock control interface on two contact inputs of
// its own: the state table with its colours, the weld-detect interlock and
// its condition time, the re-evaluation on either contact, and the rules for
// contacts that were never read.
#include "products/EKURelayPair.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/TimerClock.h"

namespace {

struct RelayPair : test::TimerClockedTest {
  Component top{test::named(nullptr, "top")};
  DigitalIO a{test::named(&top, "contact_a")};
  DigitalIO b{test::named(&top, "contact_b")};
};

TEST_F(RelayPair, ChildrenAndHiddenUnlessConfigured) {
  EKURelayPair pair(test::named(&top, "pair"), a, b);
  EKURelayPair shown(test::named(&top, "shown").set("hidden", "false"), a, b);
  top.init();
  EXPECT_TRUE(pair.hidden.get());
  EXPECT_FALSE(shown.hidden.get());
  EXPECT_EQ(pair.sense_a.getLabel(), "A");
  EXPECT_EQ(pair.sense_b.getLabel(), "B");
  for (const DigitalIO* sense : {&pair.sense_a, &pair.sense_b}) {
    EXPECT_EQ(sense->detail.get(), "One of two redundant relay readbacks. High when the relay is closed.");
    EXPECT_TRUE(sense->readonly.get());
  }
  EXPECT_EQ(pair.weld_detect_interlock.getLabel(), "Relay Weld Detect");
  EXPECT_EQ(pair.weld_detect_interlock.detail.get(), "The relay may be welded in the open or closed position.");
  EXPECT_EQ(pair.weld_detect_interlock.condition_time.value.get(), 1.0);
  EXPECT_EQ(pair.weld_detect_interlock.getPath(), "/pair/weld_detect_interlock");
}

TEST_F(RelayPair, NeverReadContactsReadLowAndTheConditionIsFalse) {
  EKURelayPair pair(test::named(&top, "pair"), a, b);
  EXPECT_FALSE(pair.contactsDisagree());
  top.init();
  // The first evaluation at start: both contacts read low.
  EXPECT_EQ(pair.state.value.get(), "open");
  EXPECT_EQ(pair.state.color.get(), "orange");
  EXPECT_FALSE(pair.sense_a.value.get());
  EXPECT_FALSE(pair.sense_b.value.get());
  EXPECT_FALSE(pair.contactsDisagree());
  EXPECT_TRUE(pair.weld_detect_interlock.isNone());

  // One contact read high, the other never read: low, so a disagreement.
  a.value.set(true);
  EXPECT_EQ(pair.state.value.get(), "fault");
  EXPECT_TRUE(pair.contactsDisagree());
}

TEST_F(RelayPair, StateTableColoursAndTheWeldDetectInterlock) {
  EKURelayPair pair(test::named(&top, "pair"), a, b);
  top.init();
  struct Case {
    bool a, b;
    const char* state;
    const char* colour;
  };
  for (const Case& c : {Case{true, true, "closed", "green"}, Case{false, false, "open", "orange"},
                        Case{true, false, "fault", "red"}, Case{false, true, "fault", "red"},
                        Case{true, true, "closed", "green"}}) {
    SCOPED_TRACE(std::string(c.a ? "A high" : "A low") + (c.b ? ", B high" : ", B low"));
    a.value.set(c.a);
    b.value.set(c.b);
    EXPECT_EQ(pair.state.value.get(), c.state);
    EXPECT_EQ(pair.state.color.get(), c.colour);
    EXPECT_EQ(pair.sense_a.value.get(), c.a);
    EXPECT_EQ(pair.sense_b.value.get(), c.b);
    EXPECT_EQ(pair.contactsDisagree(), c.a != c.b);
    // A disagreement shorter than the condition time leaves no fault.
    EXPECT_FALSE(pair.weld_detect_interlock.isFault());
    advance(0.5);
    top.evaluate();
    EXPECT_FALSE(pair.weld_detect_interlock.isFault());
  }

  // A high, B low for more than one second: the interlock faults.
  b.value.set(false);
  EXPECT_EQ(pair.state.value.get(), "fault");
  advance(0.9);
  top.evaluate();
  EXPECT_FALSE(pair.weld_detect_interlock.isFault());
  advance(0.2);
  top.evaluate();
  EXPECT_TRUE(pair.weld_detect_interlock.isFault());
  // The contacts agree again: the state clears at once, the interlock as its
  // latching says (not latching by default).
  b.value.set(true);
  EXPECT_EQ(pair.state.value.get(), "closed");
  top.evaluate();
  EXPECT_FALSE(pair.weld_detect_interlock.isFault());
}

TEST_F(RelayPair, OnlyContactBChangingReEvaluatesAtOnce) {
  EKURelayPair pair(test::named(&top, "pair"), a, b);
  top.init();
  a.value.set(true);
  b.value.set(true);
  ASSERT_EQ(pair.state.value.get(), "closed");
  // No owner and no control loop: the change of B alone moves the pair.
  b.value.set(false);
  EXPECT_EQ(pair.state.value.get(), "fault");
  EXPECT_EQ(pair.state.color.get(), "red");
  EXPECT_FALSE(pair.sense_b.value.get());
}

TEST_F(RelayPair, AnEvaluationThatFindsTheSameStateWritesNothing) {
  EKURelayPair pair(test::named(&top, "pair"), a, b);
  top.init();
  a.value.set(true);
  b.value.set(true);
  int changes = 0;
  auto counted = [&changes](FieldBase& field) { return field.get(EVENT_VALUE_CHANGED).connect([&changes] { ++changes; }); };
  Disconnector keep[] = {counted(pair.state.value), counted(pair.state.color), counted(pair.sense_a.value),
                         counted(pair.sense_b.value)};
  const std::uint64_t stamp = pair.state.value.timestamp();
  tick();
  for (int i = 0; i < 3; ++i) {
    pair.onEvaluate();
    top.evaluate();
  }
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(pair.state.value.timestamp(), stamp);
  for (auto& disconnect : keep) disconnect();
}

TEST_F(RelayPair, AnEvaluationOnAnotherThreadNeverLeavesAnOlderState) {
  // The owner's evaluation runs while the driver changes both contacts: once
  // both are done the state is that of the contacts as they stand.
  EKURelayPair pair(test::named(&top, "pair"), a, b);
  top.init();
  int stale = 0;
  for (int round = 0; round < 3000 && stale == 0; ++round) {
    const bool closed = round % 2 == 0;
    std::thread owner([&pair] { pair.onEvaluate(); });
    a.value.set(closed);
    b.value.set(closed);
    owner.join();
    if (pair.state.value.get() != (closed ? "closed" : "open")) {
      ++stale;
      ADD_FAILURE() << "round " << round << ": " << pair.state.value.get() << " with both contacts " << closed;
    }
  }
}

}  // namespace
