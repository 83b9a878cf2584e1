/*
 * Checks how a permit follows its interlocks and how a permit command turns an operator's command
 * into an output. A faulted interlock, condition state 1, revokes the permit at once, and clearing
 * or disabling it grants again. A revocation also drives the output to its safe polarity and takes
 * back the command, so a later grant leaves the output safe until a new command comes, unless
 * "automatic" is set. The tests initialise the whole tree through its top component before they
 * rely on any of this. One test lets a command and a revocation race on two threads.
 */
#include "core/PermitIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/Component.h"
#include "core/InterlockIO.h"
#include "core/PermitCommandIO.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::collect;
using test::named;

class PermitTest : public test::ClockedTest {};

struct PermitEvents {
  // The callbacks hold the address of this object, so it must stay in place for as long as the
  // permit can send events.
  explicit PermitEvents(PermitIO& permit) {
    permit.get(PermitIO::EVENT_GRANTED).connect([this] { ++granted; });
    permit.get(PermitIO::EVENT_REVOKED).connect([this] { ++revoked; });
  }
  int granted = 0;
  int revoked = 0;
};

TEST_F(PermitTest, WithoutInterlocksGrantedAtInitialisation) {
  Component top(named(nullptr, "top"));
  PermitIO permit(named(&top, "permit"));
  PermitEvents events(permit);
  // A permit without a value counts as revoked, so nothing is allowed before initialisation.
  EXPECT_FALSE(permit.isGranted());  // unset
  EXPECT_TRUE(permit.isRevoked());
  top.init();
  EXPECT_TRUE(permit.isGranted());
  EXPECT_EQ(permit.color.get(), "green");
  EXPECT_EQ(permit.icon.get(), "key");
  // Going from unset to granted sends one event, and there is no revocation before it.
  EXPECT_EQ(events.granted, 1);
  EXPECT_EQ(events.revoked, 0);
}

TEST_F(PermitTest, OnlyAFaultRevokesAndClearingItGrantsAtOnce) {
  Component top(named(nullptr, "top"));
  PermitIO permit(named(&top, "permit"));
  InterlockIO a(named(&permit, "a"));
  InterlockIO b(named(&permit, "b"));
  InterlockIO c(named(&permit, "c"));
  PermitEvents events(permit);
  top.init();
  EXPECT_EQ(permit.interlocks(), (std::vector<InterlockIO*>{&a, &b, &c}));

  // State 2 does not count as a fault: two interlocks in it leave the permit granted, and only
  // state 1 on b revokes it.
  a.setConditionState(2);
  c.setConditionState(2);
  EXPECT_TRUE(permit.isGranted());
  b.setConditionState(1);
  EXPECT_TRUE(permit.isRevoked());
  EXPECT_EQ(permit.color.get(), "red");
  // Neither another evaluation nor setting the same state again sends an event, since events mark
  // changes of the permit.
  top.evaluate();
  b.setConditionState(1);
  EXPECT_EQ(events.revoked, 1);
  b.setConditionState(0);  // no tick needed
  EXPECT_TRUE(permit.isGranted());
  // The first grant came from the initialisation, this one from the cleared fault.
  EXPECT_EQ(events.granted, 2);

  // Disabling a faulted interlock grants.
  b.setConditionState(1);
  b.enabled.value.set(false);
  EXPECT_TRUE(permit.isGranted());
  EXPECT_EQ(events.revoked, 2);
  EXPECT_EQ(events.granted, 3);

  // An interlock started after initialisation joins the list at once, and
  // leaves it when destroyed.
  {
    // The top component is already initialised, so the late interlock is started by itself. It is
    // destroyed while still faulted.
    InterlockIO late(named(&permit, "late"));
    late.init();
    EXPECT_EQ(permit.interlocks(), (std::vector<InterlockIO*>{&a, &b, &c, &late}));
    late.setConditionState(1);
    EXPECT_TRUE(permit.isRevoked());
  }
  EXPECT_EQ(permit.interlocks(), (std::vector<InterlockIO*>{&a, &b, &c}));
  // The fault went away with its interlock, and the permit is evaluated again before the grant is
  // checked.
  permit.evaluate();
  EXPECT_TRUE(permit.isGranted());
}

TEST_F(PermitTest, ContentShowsTheDetailAndEachInterlock) {
  Component top(named(nullptr, "top"));
  PermitIO permit(named(&top, "permit"));
  InterlockIO a(named(&permit, "a"));
  InterlockIO b(named(&permit, "b"));
  top.init();
  HTML out("div");
  permit.renderContentHTML(out);
  // One paragraph with the detail text, then one section for each of the two interlocks.
  ASSERT_EQ(out.childCount(), 3u);
  EXPECT_EQ(out.child(0).tag(), "p");
  EXPECT_EQ(*out.child(0).attribute("class"), "bp5-text-small bp5-text-muted");
  EXPECT_EQ(out.child(0).text(), "A permit defined by a set of interlocks.");
  EXPECT_EQ(out.child(1).tag(), "details");
  EXPECT_EQ(out.child(2).tag(), "details");

  markdown::Document cls;
  permit.describeClass(cls);
  EXPECT_NE(cls.str().find("`PermitIO` monitors the state of all child interlocks. The permit is only true (granted) "
                           "if all child interlocks are not faulted. Otherwise it is false (revoked)."),
            std::string::npos)
      << cls.str();
  markdown::Document type;
  permit.describeType(type);
  EXPECT_NE(type.str().find("`PermitIO` is a state IO that monitors"), std::string::npos) << type.str();
}

// A permit command under a component, one interlock under it, an output.
struct CommandFixture {
  // A null output value leaves the relay without any value, which is not the same as "false". The
  // key may name a setting of a child, such as "automatic/value", and takes effect before
  // initialisation.
  explicit CommandFixture(const char* output_value = "false", const char* permit_key = nullptr,
                   const char* permit_value = nullptr)
      : top(named(nullptr, "top")),
        output(output_value ? named(&top, "relay").set("value", output_value) : named(&top, "relay")),
        permit(permit_key ? named(&top, "permit").set(permit_key, permit_value) : named(&top, "permit"), output),
        lock(named(&permit, "lock")) {}
  void revoke() { lock.setConditionState(1); }
  void grant() { lock.setConditionState(0); }
  bool out() const { return output.value.get(); }
  bool command() const { return permit.user_command.value.get(); }

  // The order matters: each member is built with a pointer or reference to ones above it, and
  // destruction runs the other way round.
  Component top;
  DigitalIO output;
  PermitCommandIO permit;
  InterlockIO lock;
};

TEST_F(PermitTest, PermitCommandCases) {
  // The two flags are the output and the user command expected right after the action, so a step
  // can show one changing without the other.
  struct Step {
    const char* what;
    void (*act)(CommandFixture&);
    bool output;
    bool command;
  };
  struct Case {
    const char* name;
    bool inverted;
    std::vector<Step> steps;
  };
  // Inversion applies to the output alone. A true command gives a false output there, and the
  // revocation, which resets the command to false, gives true. The gate differs from a revocation
  // in that it switches the output off but leaves the command true, even after an update of the
  // outputs.
  const std::vector<Case> cases = {
      {"plain",
       false,
       {{"command", [](CommandFixture& c) { c.permit.user_command.value.set(true); }, true, true},
        {"revoke", [](CommandFixture& c) { c.revoke(); }, false, false},
        {"grant again", [](CommandFixture& c) { c.grant(); }, false, false},
        {"command again", [](CommandFixture& c) { c.permit.user_command.value.set(true); }, true, true}}},
      {"inverted",
       true,
       {{"command", [](CommandFixture& c) { c.permit.user_command.value.set(true); }, false, true},
        {"revoke", [](CommandFixture& c) { c.revoke(); }, true, false}}},
      {"gate",
       false,
       {{"command", [](CommandFixture& c) { c.permit.user_command.value.set(true); }, true, true},
        {"gate", [](CommandFixture& c) { c.permit.gate_command.value.set(true); }, false, true},
        {"tick", [](CommandFixture& c) { c.top.updateOutputs(); }, false, true},
        {"safe command", [](CommandFixture& c) { c.permit.user_command.value.set(false); }, false, false},
        {"command", [](CommandFixture& c) { c.permit.user_command.value.set(true); }, true, true}}},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so no command or gate is carried over from the one before.
    CommandFixture fixture("false", "inverted_output/value", c.inverted ? "true" : "false");
    fixture.top.init();
    for (const Step& step : c.steps) {
      step.act(fixture);
      EXPECT_EQ(fixture.out(), step.output) << c.name << ": " << step.what;
      EXPECT_EQ(fixture.command(), step.command) << c.name << ": " << step.what;
    }
    if (std::string(c.name) == "gate") {
      // The user commands given after the gate have cleared it; otherwise the last command could
      // not have switched the output on.
      EXPECT_FALSE(fixture.permit.gate_command.isTrue());
    }
  }
}

TEST_F(PermitTest, SetUserCommandIsRefusedOnlyAwayFromSafetyWhileRevoked) {
  CommandFixture c;
  c.top.init();
  c.revoke();
  EXPECT_FALSE(c.permit.setUserCommand(true));
  EXPECT_FALSE(c.command());
  EXPECT_FALSE(c.out());
  // Commanding the safe polarity is accepted even while the permit is revoked.
  EXPECT_TRUE(c.permit.setUserCommand(false));
  c.grant();
  EXPECT_TRUE(c.permit.setUserCommand(true));
  EXPECT_TRUE(c.out());

  // With a true safe polarity the refused command is false.
  c.permit.safe_polarity.value.set(true);
  c.revoke();
  // The safe polarity is now true, so the revocation leaves the output on instead of switching it
  // off.
  EXPECT_TRUE(c.out());
  EXPECT_FALSE(c.permit.setUserCommand(false));
  EXPECT_TRUE(c.permit.setUserCommand(true));
}

TEST_F(PermitTest, AutomaticCommandsAwayFromSafetyAtEachGrant) {
  CommandFixture c("false", "automatic/value", "true");
  c.top.init();
  // Nobody has given a command: the grant at initialisation alone sets it to true, the opposite of
  // the safe polarity.
  EXPECT_TRUE(c.command());
  EXPECT_TRUE(c.out());
  c.revoke();
  EXPECT_FALSE(c.out());
  EXPECT_FALSE(c.command());
  c.grant();
  // Here the command returns with the grant, while without "automatic" it stays false until it is
  // given again.
  EXPECT_TRUE(c.command());
  EXPECT_TRUE(c.out());
}

TEST_F(PermitTest, AnUnsetOutputIsNeverWrittenAndSeedsTheCommand) {
  CommandFixture c(nullptr);
  c.top.init();
  c.top.updateOutputs();
  // Neither the initialisation nor an update of the outputs may give the relay a value it never
  // had.
  EXPECT_TRUE(c.output.value.isUnset());
  EXPECT_TRUE(c.permit.user_command.value.isUnset());
  // The first value comes from outside the permit. Since the command adopts it, a relay found
  // switched on stays on.
  c.output.value.set(true);
  EXPECT_TRUE(c.command());  // taken from the output, not inverted
  EXPECT_TRUE(c.out());
}

TEST_F(PermitTest, ARevocationDuringACommandLeavesTheOutputSafe) {
  // An operator's command and an interlock's revocation at the same moment,
  // each on its own thread, started together round after round: once both
  // are done the permit is revoked, so the output is at the safe polarity at
  // once, not only at the next tick.
  CommandFixture c;
  c.top.init();
  constexpr int kRounds = 20000;
  std::atomic<int> round{0}, done{0};
  // A short spin keeps the two threads close together; then they give way.
  const auto await = [](const std::atomic<int>& value, int wanted) {
    for (int spin = 0; value.load() != wanted; ++spin)
      if (spin > 2000) std::this_thread::yield();
  };
  const auto await_round = [&](int r) { await(round, r); };
  std::thread command([&] {
    // Each thread waits for exactly this round. None can be missed, because the main loop moves on
    // only after both have reported.
    for (int r = 1; r <= kRounds; ++r) {
      await_round(r);
      c.permit.user_command.value.set(true);
      ++done;
    }
  });
  std::thread revocation([&] {
    for (int r = 1; r <= kRounds; ++r) {
      await_round(r);
      c.revoke();
      ++done;
    }
  });
  int energised = 0;
  for (int r = 1; r <= kRounds; ++r) {
    // Every round starts granted and with a false command, so that both threads really change
    // something.
    c.grant();
    c.permit.user_command.value.set(false);
    // The count must be reset before the round is published, or a quick thread's report could be
    // wiped out and the wait below would never end.
    done = 0;
    round = r;
    await(done, 2);
    // Either order must end the same way: a command that comes first is taken back by the
    // revocation, and one that comes second finds the permit revoked.
    if (c.permit.isRevoked() && c.out()) ++energised;
  }
  // Both threads use the fixture, so they are joined before it is destroyed at the end of the
  // test.
  command.join();
  revocation.join();
  EXPECT_EQ(energised, 0) << "rounds of " << kRounds << " that left the output energised after the revocation";
}

TEST_F(PermitTest, PermitCommandPreviewIsTheStateAndTheCommand) {
  CommandFixture c;
  c.top.init();
  HTML out("div");
  HTML& row = c.permit.renderPreviewHTML(out);
  EXPECT_EQ(*row.attribute("class"), "row align-center gaps");
  ASSERT_EQ(row.childCount(), 2u);
  EXPECT_EQ(row.child(0).tag(), "x-state-tag");
  EXPECT_EQ(*row.child(0).attribute("iconic"), "true");
  // The path does not contain "top", the component without a parent.
  EXPECT_EQ(*row.child(1).attribute("path"), "/permit/user_command");
  EXPECT_EQ(*row.child(1).attribute("label"), "Permit");
  EXPECT_EQ(*row.child(1).attribute("style"), "margin: 0; font-size: 14px;");
  EXPECT_NE(row.child(1).attribute("class")->find("bp5-large grow-1"), std::string::npos);
}

}  // namespace
