// What the interlock kinds share: their conditions are built and run without
// allocating, and their pages and describe texts name what they watch.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/Component.h"
#include "core/DigitalInterlockIO.h"
#include "core/DigitalMatchInterlockIO.h"
#include "core/RangeInterlockIO.h"
#include "core/StateInterlockIO.h"
#include "core/ToleranceInterlockIO.h"
#include "core/WatchdogInterlockIO.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "core/AllocationCount.h"
#include "support/HtmlElements.h"
#include "support/TimerClock.h"

namespace {

using test::named;

// Adds nothing of its own; the base supplies step(), which moves the time that the watchdog kinds
// measure.
class InterlockKindsTest : public test::TimerClockedTest {};

// One interlock of every kind, each on IOs of its own, under one component.
struct EveryKind {
  // Units are mixed here. The range's lower warning of 0.002 uA is 2 nA against a current in nA,
  // so a reading trips below 1, warns from there up to 2, is fine up to 4, warns up to 5 and trips
  // above. The tolerance minimum of 100 mV likewise stands beside a command in V.
  EveryKind()
      : top(named(nullptr, "top")),
        current(named(&top, "current").set("units", "nA")),
        enable(named(&top, "enable")),
        command(named(&top, "command").set("units", "V")),
        readback(named(&top, "readback")),
        mode(named(&top, "mode")),
        door(named(&top, "door")),
        sense(named(&top, "sense")),
        range(named(&top, "range")
                  .set("lower_limit/value", "1")
                  .set("upper_limit/value", "5")
                  .set("upper_warning/value", "4")
                  .set("lower_warning/units", "uA")
                  .set("lower_warning/value", "0.002"),
              current, {std::ref<Vertex>(current)}),
        range_enable(named(&top, "range_enable").set("upper_limit/value", "5"), enable, current,
                     {std::ref<Vertex>(current)}),
        tolerance(named(&top, "tolerance")
                      .set("minimum/value", "100")
                      .set("minimum/units", "mV")
                      .set("tolerance_limit/value", "5")
                      .set("tolerance_warning/value", "2"),
                  command, readback),
        tolerance_enable(named(&top, "tolerance_enable").set("tolerance_limit/value", "5"), enable, command,
                         readback),
        state(named(&top, "state").set("safe_state/value", "develop").set("unsafe_state/value", "medical"), mode),
        digital(named(&top, "digital"), door),
        match(named(&top, "match"), door, sense),
        watchdog(named(&top, "watchdog").set("time_limit/value", "2").set("time_warning/value", "1")),
        counter(named(&top, "counter").set("time_limit/value", "2")) {
    // Runs in the constructor body, when the members are built and attached below top, so the
    // start finds the complete tree.
    top.init();
  }
  // The position in this array is the index of a kind's tally and of its row in the expected table
  // of the first test, so a kind added or moved here needs the same change there.
  std::array<InterlockIO*, 9> all() {
    return {&range, &range_enable, &tolerance, &tolerance_enable, &state, &digital, &match, &watchdog, &counter};
  }
  // Declared first and so destroyed last: the other members name it as their parent.
  Component top;
  AnalogIO current;
  DigitalIO enable;
  AnalogIO command;
  AnalogIO readback;
  StringIO mode;
  DigitalIO door;
  DigitalIO sense;
  // The interlocks stand after the IOs because they take references to them. Members are destroyed
  // in reverse order, so an interlock is gone before the IO it watches.
  RangeInterlockIO range;
  RangeEnableInterlockIO range_enable;
  ToleranceInterlockIO tolerance;
  ToleranceEnableInterlockIO tolerance_enable;
  StateInterlockIO state;
  DigitalInterlockIO digital;
  DigitalMatchInterlockIO match;
  WatchdogInterlockIO watchdog;
  WatchdogCounterInterlockIO counter;
};

// Warms up the interlocks, then runs four rounds of new values, rebuilt conditions and one
// evaluation while this thread's allocations are counted. The outcomes are tallied as well, since
// a condition that never ran would also allocate nothing.
TEST_F(InterlockKindsTest, BuildingAndEvaluatingConditionsAllocatesNothing) {
  EveryKind k;
  // Both enable kinds share this IO. It stays true through the rounds, so their outcomes depend on
  // the readings alone.
  k.enable.value.set(true);
  // The tolerances are percentages of this command: a readback of 10.3 is off by 3, between the
  // warning at 2 and the limit at 5, and 11 is off by 10 and trips. Taken as volts, neither would
  // reach the warning.
  k.command.value.set(10);
  const std::array<InterlockIO*, 9> locks = k.all();
  // The kinds that rebuild their condition; the match and watchdog kinds keep
  // the one they were built with.
  const std::array<InterlockIO*, 6> rebuilt = {&k.range, &k.range_enable, &k.tolerance, &k.tolerance_enable,
                                               &k.state, &k.digital};
  // Unit converters are made once per pair of units and kept for the life of
  // the process: the first build may make one. The first tick builds the
  // walk's plan.
  for (InterlockIO* lock : rebuilt) lock->setCondition();
  k.top.evaluate();

  const struct {
    double current, readback;
    const char* mode;
    bool door;
    double seconds;
  } rounds[] = {{0.5, 10, "develop", true, 0.5},
                {3, 10.3, "product", false, 0.7},
                {4.5, 11, "MEDICAL", true, 1.0},
                {6, 10, "develop", false, 0.1}};
  std::array<std::array<int, 3>, 9> seen{};  // per kind, how often 0, 1 and 2
  // Taken after the warm-up and after the tables are built, so their cost stays out of the count.
  const long before = test::thread_allocations();
  for (const auto& round : rounds) {
    k.current.value.set(round.current);
    k.readback.value.set(round.readback);
    k.mode.value.set(round.mode);
    k.door.value.set(round.door);
    // The steps add up to 0.5, 1.2, 2.2 and 2.3 s. With a warning at 1 and a limit at 2 the
    // watchdog gives 0, 2, 1, 1, and the counter, with a limit alone, gives 0, 0, 1, 1.
    step(round.seconds);
    for (InterlockIO* lock : rebuilt) lock->setCondition();
    k.top.evaluate();
    // The value serves as the index, so it has to be 0, 1 for tripped or 2 for a warning; the
    // array does not check its bounds.
    for (std::size_t i = 0; i < locks.size(); ++i) ++seen[i][locks[i]->value.get()];
  }
  // Read before the first expectation, so that work done by the test macros is not counted.
  const long during = test::thread_allocations() - before;
  EXPECT_EQ(during, 0);
  // The counter counts.
  { auto probe = std::make_unique<std::string>(64, 'x'); }
  // One block is for the string object and one for its 64 characters, which do not fit a string's
  // inline buffer. A counter stuck at zero would pass the check above but not this one.
  EXPECT_GE(test::thread_allocations() - before, 2);

  // The conditions did their work meanwhile.
  const std::array<std::array<int, 3>, 9> expected = {{{1, 2, 1},    // range: 1, 0, 2, 1
                                                       {3, 1, 0},    // range enabled: 0, 0, 0, 1
                                                       {2, 1, 1},    // tolerance: 0, 2, 1, 0
                                                       {3, 1, 0},    // tolerance enabled
                                                       {2, 2, 0},    // state: develop, product, MEDICAL, develop
                                                       {2, 2, 0},    // digital
                                                       {2, 2, 0},    // match
                                                       {1, 2, 1},    // watchdog: 0.5, 1.2, 2.2, 2.3 s
                                                       {2, 2, 0}}};  // counter watchdog
  for (std::size_t i = 0; i < locks.size(); ++i)
    EXPECT_EQ(seen[i], expected[i]) << locks[i]->name.get();
}

TEST_F(InterlockKindsTest, PagesShowTheObservedIOsAndDescribeTheKind) {
  EveryKind k;
  // The enable kinds list the IOs they measure but not the enable IO, and the exact comparison of
  // the child count below holds them to that.
  const struct {
    InterlockIO* lock;
    std::vector<const IOBase*> observed;
    const char* describe_class;  // nullptr: the base's text only
  } cases[] = {
      {&k.range, {&k.current}, "This interlock checks that a given value is within an acceptable range of values. "},
      {&k.range_enable, {&k.current}, "within an acceptable range of values. "},
      {&k.tolerance, {&k.command, &k.readback}, "within an acceptable tolerance of it's corresponding command value. "},
      {&k.tolerance_enable, {&k.command, &k.readback}, "acceptable tolerance"},
      {&k.state, {&k.mode}, "This interlock checks that a given state IO is in a specific state. "},
      {&k.digital, {&k.door}, "This interlock checks that a given digital IO is in a specific state. "},
      {&k.match, {&k.door, &k.sense}, nullptr},
      {&k.watchdog, {}, nullptr},
      {&k.counter, {}, nullptr},
  };
  for (const auto& c : cases) {
    HTML out("div");
    c.lock->renderObservedIO(out);
    // Stops the test on a mismatch, because the loop below indexes the children by the expected
    // count.
    ASSERT_EQ(out.childCount(), c.observed.size()) << c.lock->name.get();
    for (std::size_t i = 0; i < c.observed.size(); ++i) {
      const std::string html = test::written(out.child(i));
      EXPECT_NE(test::attr(out.child(i), "class").find("bp5-inline compact"), std::string::npos) << html;
      EXPECT_NE(html.find(c.observed[i]->getPath()), std::string::npos) << html;
    }
    markdown::Document cls, type;
    c.lock->describeClass(cls);
    c.lock->describeType(type);
    EXPECT_NE(cls.str().find("This type of IO is used to configure"), std::string::npos);
    // A kind without a text of its own must not show another kind's opening words. The if and else
    // can do without braces because the test macros are written to be used that way.
    if (c.describe_class) EXPECT_NE(cls.str().find(c.describe_class), std::string::npos) << c.lock->name.get();
    else EXPECT_EQ(cls.str().find("This interlock checks"), std::string::npos) << c.lock->name.get();
  }
  markdown::Document type;
  k.range.describeType(type);
  EXPECT_NE(type.str().find("This interlock condition will be true if the observed value exceeds the configured "
                            "limits. "),
            std::string::npos);
}

}  // namespace
