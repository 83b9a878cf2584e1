#include "core/StateInterlockIO.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalInterlockIO.h"
#include "core/DigitalMatchInterlockIO.h"
#include "core/SelectIO.h"
#include "support/ClockedTest.h"

namespace {

using test::named;

class DiscreteInterlockTest : public test::ClockedTest {};

int discrete_state(const InterlockIO& lock) { return lock.value.isUnset() ? -1 : lock.value.get(); }

TEST_F(DiscreteInterlockTest, StateAgainstSafeAndUnsafeTexts) {
  const struct {
    const char* safe;    // nullptr: not configured
    const char* unsafe;  // nullptr: not configured
    const char* state;   // nullptr: the observed IO stays unset
    int expected;
  } cases[] = {
      {"ready", nullptr, "Ready", 0},
      {"ready", nullptr, "running", 1},
      {"ready", nullptr, "", 1},
      {nullptr, "medical", "develop", 0},
      {nullptr, "medical", "MEDICAL", 1},
      {nullptr, "medical", "medical ", 0},
      {"ready", "ready", "ready", 1},
      {"ready", "stopped", "running", 1},
      {"ready", "stopped", "stopped", 1},
      {"ready", "stopped", "READY", 0},
      {"", "", "anything", 0},
      {nullptr, nullptr, "anything", 0},
      {"", "medical", "medical", 1},
      {"ready", nullptr, nullptr, 0},
      {nullptr, "medical", nullptr, 0},
  };
  for (const auto& c : cases) {
    Component top(named(nullptr, "top"));
    StringIO status(named(&top, "status"));
    VTree tree = named(&top, "lock");
    if (c.safe) tree.set("safe_state/value", c.safe);
    if (c.unsafe) tree.set("unsafe_state/value", c.unsafe);
    StateInterlockIO lock(tree, status);
    top.init();
    if (c.state) status.value.set(c.state);
    EXPECT_EQ(discrete_state(lock), c.expected)
        << (c.safe ? c.safe : "-") << " " << (c.unsafe ? c.unsafe : "-") << " '" << (c.state ? c.state : "unset")
        << "'";
  }
}

TEST_F(DiscreteInterlockTest, StateFollowsASelectAndItsTexts) {
  Component top(named(nullptr, "top"));
  SelectIO mode(named(&top, "mode").set("label", "Operation Mode").set("value", "develop"));
  ButtonIO develop(named(&mode, "develop"));
  ButtonIO medical(named(&mode, "medical"));
  StateInterlockIO lock(named(&top, "lock").set("unsafe_state/value", "medical"), mode);
  top.init();
  EXPECT_EQ(discrete_state(lock), 0);
  medical.value.set(true);  // pressing the option selects it
  EXPECT_EQ(mode.value.get(), "medical");
  EXPECT_EQ(discrete_state(lock), 1);
  EXPECT_EQ(lock.conditionText(), "Operation Mode == medical");

  lock.safe_state.value.set("develop");
  EXPECT_EQ(lock.conditionText(), "Operation Mode != develop or == medical");
  lock.unsafe_state.value.set("");
  EXPECT_EQ(lock.conditionText(), "Operation Mode != develop");
  EXPECT_EQ(discrete_state(lock), 1);
  mode.value.set("develop");
  EXPECT_EQ(discrete_state(lock), 0);
  lock.safe_state.value.set("");
  EXPECT_EQ(lock.conditionText(), "Operation Mode");

  lock.permission_policy.value.set("develop");
  EXPECT_EQ(lock.safe_state.permissions.get(), "develop");
  EXPECT_EQ(lock.unsafe_state.permissions.get(), "develop");
  EXPECT_EQ(lock.safe_state.store.get(), "interlocks");
}

TEST_F(DiscreteInterlockTest, DigitalFaultPolarity) {
  Component top(named(nullptr, "top"));
  DigitalIO door(named(&top, "door").set("label", "Door Closed"));
  DigitalInterlockIO lock(named(&top, "lock"), door);
  top.init();
  EXPECT_TRUE(lock.fault_polarity.isFalse());
  EXPECT_EQ(discrete_state(lock), 0);  // unset
  door.value.set(false);
  EXPECT_EQ(discrete_state(lock), 1);
  door.value.set(true);
  EXPECT_EQ(discrete_state(lock), 0);
  EXPECT_EQ(lock.conditionText(), "Door Closed == false");

  // A new polarity rebuilds the condition and evaluates at once.
  lock.fault_polarity.value.set(true);
  EXPECT_EQ(discrete_state(lock), 1);
  EXPECT_EQ(lock.conditionText(), "Door Closed == true");
  lock.permission_policy.value.set("prescription");
  EXPECT_EQ(lock.fault_polarity.permissions.get(), "prescription");

  DigitalIO unset(named(&top, "unset"));
  DigitalInterlockIO on_true(named(&top, "on_true").set("fault_polarity/value", "true"), unset);
  on_true.init();
  EXPECT_EQ(discrete_state(on_true), 0);
  unset.value.set(true);
  EXPECT_EQ(discrete_state(on_true), 1);
}

TEST_F(DiscreteInterlockTest, MatchOfTwoDigitals) {
  Component top(named(nullptr, "top"));
  DigitalIO command(named(&top, "relay_command").set("label", "Relay Command"));
  DigitalIO sense(named(&top, "relay_sense").set("label", "Relay Sense"));
  DigitalMatchInterlockIO lock(named(&top, "lock"), command, sense);
  top.init();
  EXPECT_EQ(discrete_state(lock), 0);  // both unset read false
  command.value.set(true);
  EXPECT_EQ(discrete_state(lock), 1);
  EXPECT_EQ(lock.conditionText(), "Relay Command != Relay Sense");
  lock.inverted.value.set(true);  // only evaluates; the condition reads it
  EXPECT_EQ(discrete_state(lock), 0);
  EXPECT_EQ(lock.conditionText(), "Relay Command == Relay Sense");
  sense.value.set(true);
  EXPECT_EQ(discrete_state(lock), 1);
  lock.permission_policy.value.set("develop");
  EXPECT_EQ(lock.inverted.permissions.get(), "develop");
}

}  // namespace
