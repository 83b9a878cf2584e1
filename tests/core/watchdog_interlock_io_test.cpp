/*
 * Drives the time-based and the count-based watchdog interlock against a clock that the tests step
 * by hand. Time passes through step(), an evaluation of the parent component turns the elapsed
 * time into a state, and a tickle or a proper next count brings the state back to 0. The states
 * seen here are 0 for OK, 1 for fault and 2 for warning. CountedWatchdog and the tickles() helper
 * carry the setup that the counter tests share.
 */
#include "core/WatchdogInterlockIO.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Component.h"
#include "support/CapturedOutput.h"
#include "support/TimerClock.h"

namespace {

using test::named;

class WatchdogInterlockTest : public test::TimerClockedTest {};

// An unset state becomes -1, which no test expects, so a lock that was never evaluated fails the
// comparison instead of passing as OK.
int watchdog_state(const InterlockIO& lock) { return lock.value.isUnset() ? -1 : lock.value.get(); }

TEST_F(WatchdogInterlockTest, LapsesWarnThenFault) {
  Component top(named(nullptr, "top"));
  WatchdogInterlockIO lock(named(&top, "lock").set("time_limit/value", "2").set("time_warning/value", "1"));
  top.init();
  EXPECT_EQ(watchdog_state(lock), 0);
  const struct {
    double step;
    int expected;
  } moments[] = {{0.5, 0}, {0.6, 2}, {0.8, 2}, {0.2, 1}, {5, 1}};
  // The steps add up to 0.5, 1.1, 1.9, 2.1 and 7.1 seconds: past 1 the state is 2, past 2 it is 1.
  for (const auto& moment : moments) {
    step(moment.step);
    top.evaluate();
    EXPECT_EQ(watchdog_state(lock), moment.expected) << lock.tickle_timer.value.get();
  }
  // Every evaluation moved the timer's value on.
  EXPECT_DOUBLE_EQ(lock.tickle_timer.value.get(), 7.1);

  // A tickle while in fault: OK at once, and at the next evaluations.
  lock.tickle();
  EXPECT_EQ(watchdog_state(lock), 0);
  // Half a second is below both times only because the tickle restarted the timer; counting on
  // from 7.1 would give a fault.
  step(0.5);
  top.evaluate();
  EXPECT_EQ(watchdog_state(lock), 0);
}

TEST_F(WatchdogInterlockTest, LatchingWatchdogKeepsItsFaultAfterATickle) {
  Component top(named(nullptr, "top"));
  WatchdogInterlockIO lock(named(&top, "lock").set("time_limit/value", "2").set("latching/value", "true"));
  top.init();
  step(3);
  top.evaluate();
  EXPECT_EQ(watchdog_state(lock), 1);
  lock.tickle();
  EXPECT_EQ(watchdog_state(lock), 1);
}

TEST_F(WatchdogInterlockTest, WithoutTimesItNeverLeavesOk) {
  Component top(named(nullptr, "top"));
  WatchdogInterlockIO lock(named(&top, "lock"));
  top.init();
  step(1e6);
  top.evaluate();
  EXPECT_EQ(watchdog_state(lock), 0);
  // Setting a time evaluates at once.
  lock.time_warning.value.set(10);
  // The timer stands at 1e6 seconds, far above 10, so the warning shows without another
  // evaluation.
  EXPECT_EQ(watchdog_state(lock), 2);
}

TEST_F(WatchdogInterlockTest, ChildrenTextsAndPolicy) {
  Component top(named(nullptr, "top"));
  WatchdogInterlockIO lock(named(&top, "lock").set("time_limit/value", "2"));
  top.init();
  EXPECT_EQ(lock.conditionText(), "Time since last tickle > 2s");
  lock.condition_time.value.set(0.5);
  EXPECT_EQ(lock.conditionText(), "Time since last tickle > 2s for 0.5sec");
  EXPECT_EQ(lock.time_limit.units.get(), "s");
  EXPECT_TRUE(lock.time_limit.store.isUnset() || lock.time_limit.store.get().empty());
  EXPECT_EQ(lock.tickle_timer.label.get(), "Tickle Timer");
  lock.permission_policy.value.set("develop");
  EXPECT_EQ(lock.time_limit.permissions.get(), "develop");
  EXPECT_EQ(lock.time_warning.permissions.get(), "develop");
}

// top comes before lock because lock is built as its child, and init() runs once both exist. A
// null overflow_limit leaves the lock's default in place.
struct CountedWatchdog {
  explicit CountedWatchdog(const char* overflow_limit = nullptr)
      : top(named(nullptr, "top")),
        lock(overflow_limit
                 ? named(&top, "lock").set("time_limit/value", "1").set("overflow_limit/value", overflow_limit)
                 : named(&top, "lock").set("time_limit/value", "1")) {
    top.init();
  }
  Component top;
  WatchdogCounterInterlockIO lock;
};

class WatchdogCounterTest : public test::TimerClockedTest {
 protected:
  // Lets the watchdog lapse into fault, then counts: true when the count
  // tickled it (back to 0 at once), false when it was ignored.
  bool tickles(CountedWatchdog& w, unsigned long long count) {
    // Two seconds exceed the limit of 1, so a state of 0 afterwards can only come from the count.
    step(2);
    w.top.evaluate();
    EXPECT_EQ(watchdog_state(w.lock), 1);
    w.lock.counter.value.set(count);
    return watchdog_state(w.lock) == 0;
  }
};

TEST_F(WatchdogCounterTest, EveryNextCountTicklesOthersAreIgnored) {
  CountedWatchdog w;
  EXPECT_EQ(w.lock.counter.value.get(), 0u);
  EXPECT_EQ(w.lock.overflow_limit.value.get(), 1000000u);
  EXPECT_EQ(w.lock.overflow_limit.store.get(), "interlocks");
  // An ignored count does not move the expected one: after 1, the 3 is refused and 2 still
  // tickles; after 3, the 0 is refused and 4 still tickles.
  const struct {
    unsigned long long count;
    bool tickles;
  } counts[] = {{1, true}, {3, false}, {2, true}, {2, false}, {3, true}, {0, false}, {4, true}};
  for (const auto& c : counts) EXPECT_EQ(tickles(w, c.count), c.tickles) << c.count;
}

TEST_F(WatchdogCounterTest, ZeroRightAfterTheStartDoesNothing) {
  CountedWatchdog w;
  w.lock.counter.value.set(5);  // a change away from 0, not a count
  EXPECT_FALSE(tickles(w, 0));
  EXPECT_TRUE(tickles(w, 1));
}

TEST_F(WatchdogCounterTest, CountsWrapAtTheOverflowLimit) {
  CountedWatchdog w("5");
  // With a limit of 5 the count after 4 is 0, so 5 itself is refused.
  for (unsigned long long count : {1, 2, 3, 4}) EXPECT_TRUE(tickles(w, count)) << count;
  EXPECT_FALSE(tickles(w, 5));
  EXPECT_TRUE(tickles(w, 0));
  EXPECT_TRUE(tickles(w, 1));
}

TEST_F(WatchdogCounterTest, AnOverflowLimitOfZeroIgnoresEveryCountAndIsLogged) {
  // The capture starts before the watchdog is built, so messages from its construction and init()
  // are included.
  test::CapturedOutput output;
  CountedWatchdog w("0");
  std::vector<std::string> errors;
  for (const std::string& line : output.messages())
    if (line.rfind("Error: ", 0) == 0) errors.push_back(line);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("/lock"), std::string::npos) << errors[0];
  EXPECT_FALSE(tickles(w, 1));
  w.lock.overflow_limit.value.set(3);
  w.lock.counter.value.set(0);  // the client starts over: 1 is the next count again
  EXPECT_TRUE(tickles(w, 1));
}

}  // namespace
