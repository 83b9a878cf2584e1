/*
 * Checks how a range interlock turns an observed number, its limits and its warnings into a state
 * and into text. The tests build a small component tree with one observed IO and one lock,
 * configure the lock through its tree or its parameter IOs, then set the observed value and read
 * the state straight after. The expected states are 0 for inside the range, 1 for beyond a limit
 * and 2 for beyond a warning only. Two fixtures hold the trees: one for the plain interlock, and
 * one for the variant that also depends on an enable IO.
 */
#include "core/RangeInterlockIO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/Component.h"
#include "core/IntegralIO.h"
#include "core/TimerIO.h"
#include "support/ClockedTest.h"

namespace {

using test::named;

class RangeInterlockTest : public test::ClockedTest {};

// An unset state reads as -1, which no test expects, so a lock that was never evaluated cannot
// pass for one that is OK (0).
int range_state(const InterlockIO& lock) { return lock.value.isUnset() ? -1 : lock.value.get(); }

// A range interlock on an analog IO of a component, configured through the
// interlock's own tree as owners do.
struct RangeFixture {
  // The settings are written into the lock's tree before the lock is constructed, so they act as
  // configuration and not as later changes. Without observed_units the current gets no units at
  // all, which is a case of its own for the unit factors.
  explicit RangeFixture(std::vector<std::pair<const char*, const char*>> settings,
                        const char* observed_units = nullptr)
      : top(named(nullptr, "top")),
        current(observed_units ? named(&top, "current").set("units", observed_units) : named(&top, "current")),
        lock(configured(named(&top, "lock"), settings), current, {std::ref<Vertex>(current)}) {
    // The start comes last, when the whole tree exists. Tests that set a parameter afterwards
    // therefore exercise a running lock.
    top.init();
  }
  // Returns the tree so that it can be used inside the member initialiser list. A key is a path
  // below the lock, such as "upper_limit/value".
  static VTree configured(VTree tree, const std::vector<std::pair<const char*, const char*>>& settings) {
    for (const auto& [key, value] : settings) tree.set(key, value);
    return tree;
  }
  // The order matters: members are built from top to bottom and destroyed in reverse, and the lock
  // is given references to the current, which in turn is named under top.
  Component top;
  AnalogIO current;
  RangeInterlockIO lock;
};

// The limits themselves still count as inside: with an upper limit of 5 the value 5 gives 0 and
// 5.0001 gives 1. A fault outranks a warning, so 6 with a limit of 5 and a warning at 4 gives 1,
// while 4.5 gives 2.
TEST_F(RangeInterlockTest, LimitsWarningsAndAbsoluteValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // With absolute set, only the value loses its sign, not the limits. For a lower limit of 1, -0.5
  // becomes 0.5 and faults, while -3 becomes 3 and passes; without absolute -3 faults. NaN is
  // neither below nor above a limit, so it gives 0, as does a lock without settings.
  const struct {
    std::vector<std::pair<const char*, const char*>> settings;
    double value;
    int expected;
  } cases[] = {
      {{{"lower_limit/value", "1"}, {"upper_limit/value", "5"}}, 5, 0},
      {{{"lower_limit/value", "1"}, {"upper_limit/value", "5"}}, 1, 0},
      {{{"lower_limit/value", "1"}, {"upper_limit/value", "5"}}, 5.0001, 1},
      {{{"lower_limit/value", "1"}, {"upper_limit/value", "5"}}, 0.9999, 1},
      {{{"lower_limit/value", "1"}, {"upper_limit/value", "5"}, {"upper_warning/value", "4"}}, 4.5, 2},
      {{{"lower_limit/value", "1"}, {"upper_limit/value", "5"}, {"upper_warning/value", "4"}}, 6, 1},
      {{{"lower_warning/value", "2"}}, 1, 2},
      {{{"lower_warning/value", "2"}}, -1e9, 2},
      {{{"lower_warning/value", "2"}}, 3, 0},
      {{{"upper_limit/value", "5"}}, -1e9, 0},
      {{{"absolute/value", "true"}, {"lower_limit/value", "-5"}, {"upper_limit/value", "5"}}, -6, 1},
      {{{"absolute/value", "true"}, {"lower_limit/value", "-5"}, {"upper_limit/value", "5"}}, -4, 0},
      {{{"absolute/value", "true"}, {"lower_limit/value", "1"}}, -0.5, 1},
      {{{"absolute/value", "true"}, {"lower_limit/value", "1"}}, -3, 0},
      {{{"absolute/value", "false"}, {"lower_limit/value", "1"}}, -3, 1},
      {{{"lower_limit/value", "1"}, {"upper_limit/value", "5"}}, nan, 0},
      {{}, 1e9, 0},
  };
  for (const auto& c : cases) {
    RangeFixture f(c.settings);
    // The lock must already have a state of 0 here, not an unset one, whatever limits the row
    // configures.
    EXPECT_EQ(range_state(f.lock), 0) << "unset observed value";
    f.current.value.set(c.value);
    EXPECT_EQ(range_state(f.lock), c.expected)
        << "value " << c.value << " with " << (c.settings.empty() ? "no settings" : c.settings[0].first);
  }
}

// No evaluation is triggered by hand between a change and its check. The value 7 passes without
// limits, faults at a limit of 5, passes at 8 and warns at 6. Then -7 is below both upper bounds
// and passes, until absolute turns it into 7, which is over the warning but under the limit.
TEST_F(RangeInterlockTest, ParameterChangesRebuildTheConditionAtOnce) {
  RangeFixture f({});
  f.current.value.set(7);
  EXPECT_EQ(range_state(f.lock), 0);
  f.lock.upper_limit.value.set(5);
  EXPECT_EQ(range_state(f.lock), 1);
  f.lock.upper_limit.value.set(8);
  EXPECT_EQ(range_state(f.lock), 0);
  f.lock.upper_warning.value.set(6);
  EXPECT_EQ(range_state(f.lock), 2);
  f.current.value.set(-7);
  EXPECT_EQ(range_state(f.lock), 0);
  f.lock.absolute.value.set(true);
  EXPECT_EQ(range_state(f.lock), 2);
}

// The current has its value of 9 from the tree and the limit is set before init. Nothing changes
// afterwards, so the state of 1 has to come from the start itself.
TEST_F(RangeInterlockTest, LimitsSetBeforeTheStartHoldFromTheStart) {
  Component top(named(nullptr, "top"));
  AnalogIO current(named(&top, "current").set("value", "9"));
  RangeInterlockIO lock(named(&top, "lock"), current, {std::ref<Vertex>(current)});
  lock.upper_limit.value.set(5);
  top.init();
  EXPECT_EQ(range_state(lock), 1);
}

// Each numeric IO type an owner may watch.
template <typename ObservedIO>
int range_state_of(double value) {
  // Each call builds a tree of its own, so no state carries over between types. The upper limit is
  // 5 for every type.
  Component top(named(nullptr, "top"));
  ObservedIO observed(named(&top, "observed"));
  RangeInterlockIO lock(named(&top, "lock").set("upper_limit/value", "5"), observed, {std::ref<Vertex>(observed)});
  top.init();
  // The cast goes to the type that the IO's own getter returns, so one double parameter serves
  // floating-point and integer IOs alike.
  observed.value.set(static_cast<decltype(observed.value.get())>(value));
  return range_state(lock);
}

// For the float IO 5.5 is chosen on purpose close to the limit: cut down to an integer on its way
// to the lock, it would be 5 and no longer over the limit.
TEST_F(RangeInterlockTest, WatchesEveryNumericIOType) {
  EXPECT_EQ(range_state_of<AnalogIO>(6), 1);
  EXPECT_EQ(range_state_of<AnalogIO>(4), 0);
  EXPECT_EQ(range_state_of<IO<float>>(5.5), 1);
  EXPECT_EQ(range_state_of<IO<float>>(4.5), 0);
  EXPECT_EQ(range_state_of<IntegralIO>(6), 1);
  EXPECT_EQ(range_state_of<TimerIO>(6), 1);
  EXPECT_EQ(range_state_of<TimerIO>(1), 0);
}

// The value is shown with three decimals, rounded: 12.34567 becomes 12.346. An observed value that
// was never set shows as 0.000.
TEST_F(RangeInterlockTest, StateTextCarriesTheValueAndItsUnits) {
  RangeFixture f({{"upper_limit/value", "10"}}, "nA");
  EXPECT_EQ(f.lock.stateText(), "OK (0.000 nA)");
  f.current.value.set(12.34567);
  EXPECT_EQ(f.lock.stateText(), "Fault (12.346 nA)");
  f.lock.absolute.value.set(true);
  f.current.value.set(-12.34567);  // the getter's value, not its magnitude
  EXPECT_EQ(f.lock.stateText(), "Fault (-12.346 nA)");
}

// The factor converts a limit into the units of the observed IO. 500 mV times 0.001 is 0.5 V, so
// 0.6 V faults and 0.4 V passes.
TEST_F(RangeInterlockTest, LimitsInTheirOwnUnitsAreScaledFromTheStart) {
  RangeFixture f({{"upper_limit/units", "mV"},
                  {"upper_limit/value", "500"},
                  {"lower_limit/units", "mV"},
                  {"lower_limit/value", "-500"},
                  {"upper_warning/units", "mV"},
                  {"lower_warning/units", "mV"}},
                 "V");
  // The two warnings have units but no value here, and their factors must be right all the same.
  for (double factor : {f.lock.upperFactor(), f.lock.lowerFactor(), f.lock.upperWarningFactor(),
                        f.lock.lowerWarningFactor()})
    EXPECT_DOUBLE_EQ(factor, 0.001);
  f.current.value.set(0.6);  // 600 mV
  EXPECT_EQ(range_state(f.lock), 1);
  f.current.value.set(0.4);
  EXPECT_EQ(range_state(f.lock), 0);

  // The observed IO now reads in millivolts: 0.4 mV is inside, 600 is not.
  f.current.units.set("mV");
  // Changing the units rescales the limits, not the value: the number 0.4 stays and is now
  // compared with 500.
  EXPECT_DOUBLE_EQ(f.lock.upperFactor(), 1.0);
  EXPECT_EQ(range_state(f.lock), 0);
  f.current.value.set(600);
  EXPECT_EQ(range_state(f.lock), 1);

  // A limit moved to volts.
  f.lock.upper_limit.units.set("V");
  // The limit is now 500 V, which is 500 times 1000 or 500000 mV, so the value of 600 that faulted
  // a moment ago is inside again.
  EXPECT_DOUBLE_EQ(f.lock.upperFactor(), 1000.0);
  EXPECT_EQ(range_state(f.lock), 0);

  // Without units on either side the factor is 1.
  RangeFixture plain({{"upper_limit/units", "mV"}, {"upper_limit/value", "5"}});
  EXPECT_DOUBLE_EQ(plain.lock.upperFactor(), 1.0);
  plain.current.value.set(6);
  EXPECT_EQ(range_state(plain.lock), 1);
}

// The text names limits only; a lone warning leaves just the label. A limit appears with its own
// number and units, unscaled, so 5 uA on a current in nA stays "5uA". A condition time is appended
// at the end.
TEST_F(RangeInterlockTest, ConditionTextNamesTheLimitsInTheirOwnUnits) {
  const struct {
    std::vector<std::pair<const char*, const char*>> settings;
    const char* text;
  } cases[] = {
      {{{"lower_limit/value", "1"}, {"upper_limit/value", "5"}}, "Beam Current < 1nA or > 5nA"},
      {{{"lower_limit/value", "1.5"}}, "Beam Current < 1.5nA"},
      {{{"upper_limit/value", "5"}, {"upper_warning/value", "4"}}, "Beam Current > 5nA"},
      {{{"upper_limit/value", "5"}, {"upper_limit/units", "uA"}}, "Beam Current > 5uA"},
      {{{"lower_warning/value", "1"}}, "Beam Current"},
      {{{"upper_limit/value", "5"}, {"condition_time/value", "0.5"}}, "Beam Current > 5nA for 0.5sec"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<const char*, const char*>> settings = c.settings;
    // Fills in "nA" only for the units that a row leaves out, so that the row with "uA" keeps its
    // own.
    for (const char* key : {"lower_limit/units", "upper_limit/units"}) {
      bool given = false;
      // One side is made a std::string because comparing two const char pointers would compare
      // addresses, not text.
      for (const auto& setting : settings) given = given || std::string(setting.first) == key;
      if (!given) settings.emplace_back(key, "nA");
    }
    RangeFixture f(settings, "nA");
    f.current.label.set("Beam Current");
    EXPECT_EQ(f.lock.conditionText(), c.text);
  }
}

// Setting the policy once must reach the permissions of each listed parameter, without a restart.
TEST_F(RangeInterlockTest, ParametersFollowTheSelectedPolicy) {
  RangeFixture f({});
  f.lock.permission_policy.value.set("develop");
  for (const IOBase* parameter : std::vector<const IOBase*>{&f.lock.lower_limit, &f.lock.upper_limit,
                                                            &f.lock.lower_warning, &f.lock.upper_warning,
                                                            &f.lock.absolute, &f.lock.latching})
    EXPECT_EQ(parameter->permissions.get(), "develop") << parameter->name.get();
  EXPECT_EQ(f.lock.upper_limit.store.get(), "interlocks");
  EXPECT_EQ(f.lock.upper_limit.icon.get(), "less-than");
  EXPECT_EQ(f.lock.lower_warning.icon.get(), "greater-than");
}

// An enabled range interlock on a current, the enable IO observed or not.
struct RangeEnableFixture {
  // The current starts at 7, above the limit of 5, so the enable IO alone decides the state. The
  // lock gets the enable IO in both cases; the flag only decides whether it is also in the list of
  // observed vertices.
  explicit RangeEnableFixture(bool observe_enable)
      : top(named(nullptr, "top")),
        enable(named(&top, "beam_on").set("label", "Beam On").set("value", "false")),
        current(named(&top, "current").set("value", "7")),
        lock(named(&top, "lock").set("upper_limit/value", "5"), enable, current,
             observe_enable ? InterlockIO::Observed{std::ref<Vertex>(enable), std::ref<Vertex>(current)}
                            : InterlockIO::Observed{std::ref<Vertex>(current)}) {
    top.init();
  }
  Component top;
  DigitalIO enable;
  AnalogIO current;
  RangeEnableInterlockIO lock;
};

// The range counts only while the enable IO equals the polarity. With polarity true the value 100
// is ignored until the enable turns true; with polarity false the same enable silences the lock,
// and it faults again once the enable turns false.
TEST_F(RangeInterlockTest, EnableVariantChecksOnlyAtItsPolarity) {
  RangeEnableFixture f(true);
  EXPECT_TRUE(f.lock.enable_polarity.isTrue());
  EXPECT_TRUE(f.lock.enable_polarity.hidden.get());
  EXPECT_TRUE(f.lock.enable_polarity.readonly.get());
  EXPECT_EQ(range_state(f.lock), 0);  // enable false: whatever the value
  f.current.value.set(100);
  EXPECT_EQ(range_state(f.lock), 0);
  f.enable.value.set(true);
  EXPECT_EQ(range_state(f.lock), 1);
  // The readonly flag checked above does not stop code from setting the value: the state follows
  // at once.
  f.lock.enable_polarity.value.set(false);
  EXPECT_EQ(range_state(f.lock), 0);
  f.enable.value.set(false);
  EXPECT_EQ(range_state(f.lock), 1);
  EXPECT_EQ(f.lock.conditionText(), "Beam On == false and Current > 5");
  f.lock.permission_policy.value.set("prescription");
  EXPECT_EQ(f.lock.enable_polarity.permissions.get(), "prescription");
}

// An unobserved enable is still read when the lock evaluates, but its change does not start an
// evaluation. The state stays 0 until the component evaluates its tree.
TEST_F(RangeInterlockTest, EnableChangesEvaluateOnlyWhenObserved) {
  RangeEnableFixture unobserved(false);
  unobserved.enable.value.set(true);
  EXPECT_EQ(range_state(unobserved.lock), 0);
  unobserved.top.evaluate();
  EXPECT_EQ(range_state(unobserved.lock), 1);

  RangeEnableFixture observed(true);
  observed.enable.value.set(true);
  EXPECT_EQ(range_state(observed.lock), 1);
}

}  // namespace
