/*
 * Compares a readback with a command through two interlocks, one that checks at any time and one
 * that checks only while a digital input matches its polarity. The tolerances are percentages of
 * the command, and a command no larger than the minimum is not checked. The state is 1 past the
 * limit, 2 past the warning alone and 0 otherwise. Most tests change an input, a unit or a
 * parameter and read the state on the next line, so they rely on the interlock evaluating within
 * the setter.
 */
#include "core/ToleranceInterlockIO.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/Component.h"
#include "support/ClockedTest.h"

namespace {

using test::named;

class ToleranceInterlockTest : public test::ClockedTest {};

// Maps a state that was never set to -1, so that it can't be mistaken for an evaluated 0.
int tolerance_state(const InterlockIO& lock) { return lock.value.isUnset() ? -1 : lock.value.get(); }

// The members are built in declaration order: top first, as parent of the rest, then the two
// signals, which the lock takes as arguments. init() runs in the constructor's body, once the
// whole tree exists.
struct ToleranceFixture {
  explicit ToleranceFixture(std::vector<std::pair<const char*, const char*>> settings)
      : top(named(nullptr, "top")),
        command(named(&top, "command").set("units", "V")),
        readback(named(&top, "readback").set("units", "V")),
        lock(configured(named(&top, "lock"), settings), command, readback) {
    top.init();
  }
  // Works on its own copy of the tree and adds the settings before the lock is constructed from
  // it.
  static VTree configured(VTree tree, const std::vector<std::pair<const char*, const char*>>& settings) {
    for (const auto& [key, value] : settings) tree.set(key, value);
    return tree;
  }
  Component top;
  AnalogIO command;
  AnalogIO readback;
  ToleranceInterlockIO lock;
};

TEST_F(ToleranceInterlockTest, ReadbackAgainstAPercentageOfTheCommand) {
  // At a command of 10, a limit of 5% allows 0.5 either way: 10.6 and 9.4 trip, 10.4 doesn't. A
  // warning of 2% allows 0.2, so 10.3 only warns. The minimum applies to the magnitude and is
  // strict: 10 and -10 are skipped at a minimum of 10, 10.5 is checked. At a command of 0 the
  // allowance is 0, so a deviation of 0.001 trips and an equal readback doesn't. With neither
  // tolerance set, nothing trips.
  const struct {
    std::vector<std::pair<const char*, const char*>> settings;
    double command, readback;
    int expected;
  } cases[] = {
      {{{"tolerance_limit/value", "5"}}, 10, 10.6, 1},
      {{{"tolerance_limit/value", "5"}}, 10, 10.4, 0},
      {{{"tolerance_limit/value", "5"}}, 10, 9.4, 1},
      {{{"tolerance_limit/value", "5"}, {"tolerance_warning/value", "2"}}, 10, 10.3, 2},
      {{{"tolerance_limit/value", "5"}, {"tolerance_warning/value", "2"}}, 10, 10.1, 0},
      {{{"tolerance_limit/value", "5"}, {"minimum/value", "10"}}, 10, 20, 0},
      {{{"tolerance_limit/value", "5"}, {"minimum/value", "10"}}, -10, 20, 0},
      {{{"tolerance_limit/value", "5"}, {"minimum/value", "10"}}, 10.5, 20, 1},
      {{{"tolerance_limit/value", "5"}}, 0, 0.001, 1},
      {{{"tolerance_warning/value", "5"}}, 0, 0.001, 2},
      {{{"tolerance_limit/value", "5"}}, 0, 0, 0},
      {{{"minimum/value", "1"}}, 10, 100, 0},
      {{}, 10, 100, 0},
  };
  for (const auto& c : cases) {
    // A new fixture for each row keeps the state of one case out of the next.
    ToleranceFixture f(c.settings);
    f.command.value.set(c.command);
    f.readback.value.set(c.readback);
    EXPECT_EQ(tolerance_state(f.lock), c.expected) << c.command << " " << c.readback;
  }
}

TEST_F(ToleranceInterlockTest, MinimumIsConvertedIntoTheCommandsUnits) {
  ToleranceFixture f({{"tolerance_limit/value", "5"}, {"minimum/value", "500"}, {"minimum/units", "mV"}});
  f.command.value.set(0.4);  // 400 mV: too small to check
  // The readback is 0.6 V off where 0.02 V is allowed, so only the minimum can hold the state at
  // 0.
  f.readback.value.set(1);
  EXPECT_EQ(tolerance_state(f.lock), 0);
  f.command.value.set(0.6);
  EXPECT_EQ(tolerance_state(f.lock), 1);
  // Only the unit changes, not the number, and that alone has to trigger a new evaluation.
  f.command.units.set("mV");  // now 0.6 mV, below the minimum
  EXPECT_EQ(tolerance_state(f.lock), 0);
}

TEST_F(ToleranceInterlockTest, ParametersRebuildAndFollowThePolicy) {
  ToleranceFixture f({});
  f.command.value.set(10);
  f.readback.value.set(11);
  EXPECT_EQ(tolerance_state(f.lock), 0);
  // 5% of 10 allows 0.5 and the readback is 1 off, so setting the limit trips the lock without
  // another init().
  f.lock.tolerance_limit.value.set(5);
  EXPECT_EQ(tolerance_state(f.lock), 1);
  // The command of 10 is now below the minimum, which ends the check although the deviation
  // remains.
  f.lock.minimum.value.set(20);
  EXPECT_EQ(tolerance_state(f.lock), 0);

  EXPECT_EQ(f.lock.tolerance_limit.units.get(), "%");
  EXPECT_EQ(f.lock.tolerance_warning.units.get(), "%");
  f.lock.permission_policy.value.set("develop");
  for (const IOBase* parameter :
       std::vector<const IOBase*>{&f.lock.minimum, &f.lock.tolerance_warning, &f.lock.tolerance_limit})
    EXPECT_EQ(parameter->permissions.get(), "develop") << parameter->name.get();
}

TEST_F(ToleranceInterlockTest, ConditionText) {
  ToleranceFixture f({{"tolerance_limit/value", "5"}, {"minimum/value", "10"}, {"minimum/units", "V"}});
  EXPECT_EQ(f.lock.conditionText(), "|command| > 10V and |readback - command| > |command * 5%|");
  ToleranceFixture warning_only({{"tolerance_warning/value", "2"}, {"condition_time/value", "1.5"}});
  // Without a limit there is no comparison to print, and the warning adds none; the text is just
  // the time part with its leading space.
  EXPECT_EQ(warning_only.lock.conditionText(), " for 1.5sec");
}

TEST_F(ToleranceInterlockTest, EnableVariantChecksOnlyAtItsPolarity) {
  Component top(named(nullptr, "top"));
  DigitalIO enable(named(&top, "output_on").set("value", "false"));
  AnalogIO command(named(&top, "command").set("value", "10"));
  AnalogIO readback(named(&top, "readback").set("value", "12"));
  ToleranceEnableInterlockIO lock(named(&top, "lock").set("tolerance_limit/value", "5"), enable, command, readback);
  top.init();
  // The readback is 2 off where 0.5 is allowed; the enable, still false, is what keeps the state
  // at 0.
  EXPECT_EQ(tolerance_state(lock), 0);
  enable.value.set(true);  // observed: evaluates at once
  EXPECT_EQ(tolerance_state(lock), 1);
  readback.value.set(10.1);
  EXPECT_EQ(tolerance_state(lock), 0);
  readback.value.set(9);
  EXPECT_EQ(tolerance_state(lock), 1);
  // The enable is still true and no longer matches the polarity, so the check stops although the
  // readback of 9 is out of tolerance.
  lock.enable_polarity.value.set(false);
  EXPECT_EQ(tolerance_state(lock), 0);
  // The text names the enable by its label and shows the polarity as it is now, not as it was at
  // construction.
  EXPECT_EQ(lock.conditionText(), "Output on == false and |readback - command| > |command * 5%|");
  lock.permission_policy.value.set("develop");
  EXPECT_EQ(lock.enable_polarity.permissions.get(), "develop");
}

}  // namespace
