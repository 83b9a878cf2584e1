// Relays, relays with sense and valves: their states and colours, the
// permit's rule over their commands, the automatic close, the cycle count,
// the sense agreement interlock, outputs that only the permit switches, and
// their renderings.

#include "devices/Relay.h"

#include <gtest/gtest.h>

#include <string>

#include "core/subs/JSONSubscriptionSession.h"
#include "devices/RelaySense.h"
#include "devices/Valve.h"
#include "formats/HTML.h"
#include "support/ChildProcess.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "support/TimerClock.h"

namespace {

using test::named;

// Tests move the clock themselves with tick and step, so interlock delays pass without real
// waiting.
class RelayTest : public test::TimerClockedTest {
 protected:
  // Revokes or grants a permit through an interlock of its own.
  static void revoke(PermitIO& permit, InterlockIO& lock, bool revoked) {
    // The permit is updated last, once the lock has its new condition and, for a grant, its fault
    // is cleared; updated earlier it would still see the old lock.
    lock.setConditionState(revoked ? 1 : 0);
    if (!revoked) lock.clearFault();
    permit.update();
  }
};

// Gives an unset state a printable text, so a failed comparison shows "<unset>" and the value is
// not read while unset.
std::string relay_state(const Component& component) {
  return component.state.value.isUnset() ? "<unset>" : component.state.value.get();
}

TEST_F(RelayTest, NeverCommandedStates) {
  Component top(named(nullptr, "top"));
  // None of the four signals is given a value, so this test sees the devices with neither a
  // command nor a sense reading.
  DigitalIO relay_out(named(&top, "relay_out"));
  DigitalIO sense_out(named(&top, "sense_out"));
  DigitalIO sense(named(&top, "sense"));
  DigitalIO valve_out(named(&top, "valve_out"));
  Relay relay(named(&top, "relay"), relay_out);
  RelaySense relay_sense(named(&top, "relay_sense"), sense_out, sense);
  Valve valve(named(&top, "valve"), valve_out);
  top.init();
  EXPECT_TRUE(relay.permit.user_command.value.isUnset());
  EXPECT_EQ(relay_state(relay), "opened");
  EXPECT_EQ(relay.state.color.get(), "red");
  // With no sense reading to confirm the open contacts, this relay stays at "opening", while the
  // plain relay already shows "opened".
  EXPECT_EQ(relay_state(relay_sense), "opening");
  EXPECT_EQ(relay_sense.state.color.get(), "red");
  EXPECT_EQ(relay_state(valve), "closed");
  EXPECT_EQ(valve.state.color.get(), "gray");
  // The predicates are stricter than the state text: without a command the relay is neither closed
  // nor opened, although its state may read "opened". Code that needs a confirmed position cannot
  // treat isNotClosed as isOpened.
  for (const Relay* r : {static_cast<const Relay*>(&relay), static_cast<const Relay*>(&relay_sense)}) {
    EXPECT_FALSE(r->isClosed());
    EXPECT_FALSE(r->isOpened());
    EXPECT_TRUE(r->isNotClosed());
    EXPECT_TRUE(r->isNotOpened());
  }
  // The same holds for the valve, whose state text reads "closed" here.
  EXPECT_FALSE(valve.isClosed());
  EXPECT_FALSE(valve.isOpened());
  EXPECT_EQ(relay.icon.get(), "switch");
  EXPECT_EQ(relay.detail.get(), "A relay control component.");
  EXPECT_EQ(valve.icon.get(), "flow-linear");
  EXPECT_EQ(relay.permit.label.get(), "Relay Permit");
  EXPECT_EQ(valve.permit.label.get(), "Valve Permit");
  EXPECT_EQ(relay_sense.sense_agreement_interlock.condition_time.value.get(), 0.5);
  EXPECT_EQ(relay.cycle_count.store.get(), "hourmeter");
  EXPECT_EQ(relay.automatically_close.permissions.get(), "protected");
}

// The relay's commands, its states and the closures it counts.
TEST_F(RelayTest, CommandsStatesAndCycleCount) {
  Component top(named(nullptr, "top"));
  DigitalIO out(named(&top, "out").set("value", "false"));
  // The permit takes its label from the relay's, "Pump" giving "Pump Permit"; without a label it
  // is "Relay Permit".
  Relay relay(named(&top, "relay").set("label", "Pump"), out);
  InterlockIO lock(named(&relay.permit, "lock"));
  top.init();
  EXPECT_EQ(relay.permit.label.get(), "Pump Permit");
  EXPECT_TRUE(relay.isPermitted());
  EXPECT_TRUE(relay.close());
  EXPECT_TRUE(out.value.get());
  EXPECT_EQ(relay_state(relay), "closed");
  EXPECT_EQ(relay.state.color.get(), "green");
  EXPECT_EQ(relay.cycle_count.value.get(), 1u);

  // Evaluations that find the same state write nothing.
  int changes = 0;
  auto keep = relay.state.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  // Event count and timestamp are both kept, because rewriting an equal value could move the stamp
  // without counting as a change. The tick that follows ensures such a rewrite would get a
  // different stamp.
  const std::uint64_t stamp = relay.state.value.timestamp();
  tick();
  for (int i = 0; i < 3; ++i) top.evaluate();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(relay.state.value.timestamp(), stamp);
  EXPECT_EQ(relay.cycle_count.value.get(), 1u);
  // Repeating a command is accepted but is no new closure, so the count stays at 1 until the relay
  // has opened and closed again.
  EXPECT_TRUE(relay.close());  // already closed
  EXPECT_EQ(relay.cycle_count.value.get(), 1u);

  relay.open();
  EXPECT_FALSE(out.value.get());
  EXPECT_EQ(relay_state(relay), "opened");
  EXPECT_TRUE(relay.close());
  EXPECT_EQ(relay.cycle_count.value.get(), 2u);

  // Revoked: opening still works, closing is refused and changes nothing.
  revoke(relay.permit, lock, true);
  EXPECT_TRUE(relay.isPermitLocked());
  // Revocation alone has switched the output off, before any open command is given.
  EXPECT_FALSE(out.value.get());
  EXPECT_EQ(relay_state(relay), "locked");
  EXPECT_EQ(relay.state.color.get(), "red");
  relay.open();
  EXPECT_FALSE(relay.close());
  // The refused close must not stay behind as a command that could take effect at a later grant.
  EXPECT_TRUE(relay.permit.user_command.isFalse());
  EXPECT_FALSE(out.value.get());
  EXPECT_EQ(relay.cycle_count.value.get(), 2u);
}

TEST_F(RelayTest, LockedWhileStillCommandedShowsTheCommandsColour) {
  Component top(named(nullptr, "top"));
  DigitalIO relay_out(named(&top, "relay_out").set("value", "false"));
  DigitalIO valve_out(named(&top, "valve_out").set("value", "false"));
  Relay relay(named(&top, "relay"), relay_out);
  Valve valve(named(&top, "valve"), valve_out);
  top.init();
  // Safe polarities that keep the commands: the permit's revocation then
  // leaves the relay commanded closed and the valve commanded open.
  relay.permit.safe_polarity.value.set(true);
  valve.permit.safe_polarity.value.set(true);
  ASSERT_TRUE(relay.close());
  ASSERT_TRUE(valve.open());
  // Writing the permit's value revokes it without an interlock. The state text then comes from the
  // permit and the colour from the surviving command: green for the closed relay, blue for the
  // open valve. Where the command falls back to false, a locked relay is red instead.
  relay.permit.value.set(false);
  valve.permit.value.set(false);
  EXPECT_EQ(relay_state(relay), "locked");
  EXPECT_EQ(relay.state.color.get(), "green");
  EXPECT_EQ(relay_state(valve), "locked");
  EXPECT_EQ(valve.state.color.get(), "blue");
}

TEST_F(RelayTest, AutomaticallyClose) {
  Component top(named(nullptr, "top"));
  DigitalIO out(named(&top, "out").set("value", "false"));
  Relay relay(named(&top, "relay"), out);
  InterlockIO lock(named(&relay.permit, "lock"));
  top.init();
  EXPECT_TRUE(relay.automatically_close.isFalse());

  // Set while revoked: nothing until the grant.
  revoke(relay.permit, lock, true);
  relay.automatically_close.value.set(true);
  // Asking for "not true" accepts a command that is false as well as one that is unset.
  EXPECT_FALSE(relay.permit.user_command.isTrue());
  // No close command is given here: the grant itself has to issue it.
  revoke(relay.permit, lock, false);
  EXPECT_TRUE(relay.permit.user_command.isTrue());
  EXPECT_TRUE(out.value.get());
  EXPECT_EQ(relay_state(relay), "closed");

  // Set while granted and open: closes at once.
  relay.automatically_close.value.set(false);
  relay.open();
  EXPECT_EQ(relay_state(relay), "opened");
  relay.automatically_close.value.set(true);
  EXPECT_EQ(relay_state(relay), "closed");
}

TEST_F(RelayTest, ValveCommandsFollowThePermitsRule) {
  Component top(named(nullptr, "top"));
  DigitalIO out(named(&top, "out").set("value", "false"));
  Valve valve(named(&top, "valve"), out);
  InterlockIO lock(named(&valve.permit, "lock"));
  top.init();
  EXPECT_TRUE(valve.open());
  // For a valve a true output means open, the reverse of a relay, where true means closed.
  EXPECT_TRUE(out.value.get());
  EXPECT_EQ(relay_state(valve), "opened");
  EXPECT_EQ(valve.state.color.get(), "blue");
  EXPECT_TRUE(valve.close());
  EXPECT_EQ(relay_state(valve), "closed");

  revoke(valve.permit, lock, true);
  EXPECT_FALSE(valve.open());  // against the safe polarity (false)
  // Closing asks for false, which is the safe polarity, so it is accepted although the permit is
  // revoked.
  EXPECT_TRUE(valve.close());
  EXPECT_EQ(relay_state(valve), "locked");
  EXPECT_EQ(valve.state.color.get(), "gray");
  // Changing the safe polarity swaps the two answers: now closing is refused and opening accepted.
  valve.permit.safe_polarity.value.set(true);
  EXPECT_FALSE(valve.close());
  EXPECT_TRUE(valve.open());
}

// A relay with a feedback contact, starting open and in agreement. With inverted set, a true sense
// level means open contacts, so the sense starts at the level equal to inverted.
struct SensedRelay {
  explicit SensedRelay(bool inverted = false)
      : top(named(nullptr, "top")),
        out(named(&top, "out").set("value", "false")),
        sense(named(&top, "sense").set("value", inverted ? "true" : "false")),
        relay(named(&top, "relay"), out, sense) {
    top.init();
    relay.sense_agreement_interlock.inverted.value.set(inverted);
  }
  // Construction follows this order, not that of the initializer list: the signals need top, and
  // the relay needs both signals.
  Component top;
  DigitalIO out;
  DigitalIO sense;
  RelaySense relay;
};

TEST_F(RelayTest, SenseConfirmsTheClosureAndCountsIt) {
  for (const bool inverted : {false, true}) {
    SCOPED_TRACE(inverted);
    SensedRelay r(inverted);
    EXPECT_EQ(relay_state(r.relay), "opened");
    EXPECT_TRUE(r.relay.senseOpened());
    ASSERT_TRUE(r.relay.close());
    // The command alone gives only "closing", still red and not counted; the state and the count
    // wait for the sense.
    EXPECT_EQ(relay_state(r.relay), "closing");
    EXPECT_EQ(r.relay.state.color.get(), "red");
    EXPECT_EQ(r.relay.cycle_count.value.get(), 0u);
    // 0.3 s of disagreement is below the interlock's 0.5 s, so the contacts make in time.
    step(0.3);
    r.top.evaluate();
    // Closed contacts read as the opposite of inverted: true on a normal sense, false on an
    // inverted one.
    r.sense.value.set(!inverted);  // the contacts made
    EXPECT_TRUE(r.relay.senseClosed());
    EXPECT_EQ(relay_state(r.relay), "closed");
    EXPECT_EQ(r.relay.state.color.get(), "green");
    EXPECT_EQ(r.relay.cycle_count.value.get(), 1u);
    // A further second in agreement, well past the limit, shows that the earlier disagreement is
    // not carried on.
    step(1.0);
    r.top.evaluate();
    EXPECT_FALSE(r.relay.sense_agreement_interlock.isFault());
    EXPECT_TRUE(r.relay.isPermitted());

    r.relay.open();
    // The contacts still read closed at this point, so the relay waits in "opening" until the
    // sense changes back. Opening adds nothing to the count.
    EXPECT_EQ(relay_state(r.relay), "opening");
    r.sense.value.set(inverted);
    EXPECT_EQ(relay_state(r.relay), "opened");
    EXPECT_EQ(r.relay.cycle_count.value.get(), 1u);
  }
}

// Contacts that do not follow: after 0.5 s the interlock faults, the permit
// is revoked, the output goes to its safe polarity and the relay is welded.
// Contacts welded closed keep disagreeing with the open command; contacts
// that never close agree again once the command falls back, so the relay
// stays welded only while the interlock latches.
TEST_F(RelayTest, SenseThatDisagreesHalfASecondIsWelded) {
  for (const bool inverted : {false, true}) {
    SCOPED_TRACE(inverted);
    for (const bool welded_closed : {true, false}) {
      SCOPED_TRACE(welded_closed ? "welded closed" : "never closes");
      SensedRelay r(inverted);
      if (!welded_closed) r.relay.sense_agreement_interlock.latching.value.set(true);
      int revoked = 0;
      auto keep = r.relay.permit.get(PermitIO::EVENT_REVOKED).connect([&] { ++revoked; });
      ASSERT_TRUE(r.relay.close());
      EXPECT_TRUE(r.out.value.get());
      if (welded_closed) {
        // The contacts first close properly, so the disagreement starts only with the open command
        // that follows. In the other case it starts with the close command.
        r.sense.value.set(!inverted);
        EXPECT_EQ(relay_state(r.relay), "closed");
        r.relay.open();  // the contacts stay closed
        EXPECT_EQ(relay_state(r.relay), "opening");
      }
      // The limit is 0.5 s. At 0.4 s the relay is still in transit and the permit stands; the next
      // 0.2 s bring the total to 0.6 s and exactly one revocation.
      step(0.4);
      r.top.evaluate();
      EXPECT_EQ(relay_state(r.relay), welded_closed ? "opening" : "closing");
      EXPECT_EQ(revoked, 0);
      step(0.2);
      r.top.evaluate();
      EXPECT_EQ(revoked, 1);
      EXPECT_TRUE(r.relay.sense_agreement_interlock.isFault());
      EXPECT_TRUE(r.relay.isPermitLocked());
      EXPECT_FALSE(r.out.value.get());
      // The command has fallen back too, not just the output, and a new close is refused while the
      // permit is locked.
      EXPECT_FALSE(r.relay.permit.user_command.value.get());
      EXPECT_EQ(relay_state(r.relay), "welded");
      EXPECT_EQ(r.relay.state.color.get(), "red");
      EXPECT_FALSE(r.relay.close());
    }
  }
}

// Outside writers cannot switch the output past the permit; program code,
// the relay's commands among it, still can.
TEST_F(RelayTest, OutputIsReadOnlyForOutsideWriters) {
  // The session finds the output by its path, "/out/value", so the devices hang under a root here.
  test::TestRoot root;
  DigitalIO out(named(&root, "out").set("value", "false"));
  DigitalIO enable(named(&root, "enable").set("value", "true"));
  // A channel rule that makes the output writable with its driver.
  enable.get(EVENT_VALUE_CHANGED).connect([&] { out.readonly.set(!enable.value.get()); });
  // Created after the rule is connected, so the relay has to hold the output read-only against a
  // handler that was there first.
  Relay relay(named(&root, "relay"), out);
  root.init();
  EXPECT_FALSE(out.isWritable());

  JSONSubscriptionSession session;
  session.writer_lambda = [](StringView, bool) {};
  // The enable starts true, so false is a change that makes the rule set read-only, and the next
  // true makes it clear read-only again. The last round writes an unchanged level. After each, the
  // outside write must have no effect.
  for (const bool level : {false, true, true}) {
    enable.value.set(level);
    session.parseIncomingMessage(R"({"event":"set","data":{"/out/value":true}})");
    EXPECT_FALSE(out.value.get());
    EXPECT_FALSE(out.isWritable());
  }
  EXPECT_TRUE(relay.close());
  EXPECT_TRUE(out.value.get());
}

TEST_F(RelayTest, Renderings) {
  Component top(named(nullptr, "top"));
  DigitalIO out(named(&top, "out").set("value", "false"));
  Relay relay(named(&top, "relay").set("label", "Relay A"), out);
  top.init();

  HTML group("div");
  relay.renderFormGroupHTML(group, "Relay A");
  // Asserted first because child(0) is read next.
  ASSERT_EQ(group.childCount(), 1u);
  const HTML& row = group.child(0);
  EXPECT_EQ(test::attr(row, "class"), "row align-center gaps");
  std::string html;
  row.write(html, "\"");
  EXPECT_NE(html.find("width: 5rem;"), std::string::npos) << html;
  EXPECT_NE(html.find("grow-1"), std::string::npos) << html;

  HTML summary("div");
  relay.renderSummaryHTML(summary);
  std::string summary_html;
  summary.write(summary_html, "\"");
  EXPECT_NE(summary_html.find("bp5-large"), std::string::npos) << summary_html;

  HTML content("div");
  relay.renderContentHTML(content);
  std::string content_html;
  content.write(content_html, "\"");
  EXPECT_EQ(test::count_of(content_html, "bp5-inline compact"), 2) << content_html;
  EXPECT_NE(content_html.find("Relay A Permit"), std::string::npos) << content_html;
}

}  // namespace
