// The timer IO on a clock of the test's own, its clock text, and the state
// IO's state time.

#include "core/TimerIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "core/SelectIO.h"
#include "core/StateIO.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"

namespace {

using test::named;

// Time in nanoseconds, kept at namespace scope because the timer's clock is swapped by function
// address and fake_clock can't carry state of its own.
std::atomic<std::int64_t> fake_ns{0};
std::int64_t fake_clock() { return fake_ns.load(); }

// Replaces the timers' clock before each test body and puts the former one back afterwards. Timers
// built in a body therefore count in fake time, which moves only through advance().
class TimerIOTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    saved_clock_ = TimerIO::clock.exchange(&fake_clock);
    // Each test restarts at the same reading, 5000 seconds, whatever the previous test added.
    fake_ns = 5'000'000'000'000;
  }
  void TearDown() override {
    TimerIO::clock.store(saved_clock_);
    ClockedTest::TearDown();
  }
  // Rounds to the nearest nanosecond, since a product such as 7.0004 * 1e9 may fall just short of
  // the whole number and a plain cast would cut it down by one.
  static void advance(double seconds) { fake_ns += static_cast<std::int64_t>(std::llround(seconds * 1e9)); }

 private:
  TimerIO::Clock saved_clock_ = nullptr;
};

TEST_F(TimerIOTest, DefaultsChildrenAndRegistration) {
  std::unique_ptr<Node> made(NodeFactory::create("timer_io", named("t")));
  // A failed creation is caught here as well, because dynamic_cast of a null pointer yields null.
  EXPECT_NE(dynamic_cast<TimerIO*>(made.get()), nullptr);
  std::unique_ptr<Node> by_class(NodeFactory::create("TimerIO", named("t2")));
  EXPECT_NE(dynamic_cast<TimerIO*>(by_class.get()), nullptr);

  TimerIO timer(named("session_time"));
  timer.init();
  EXPECT_EQ(timer.value.get(), 0.0);
  EXPECT_FALSE(timer.isUnset());
  EXPECT_TRUE(timer.readonly.get());
  EXPECT_EQ(timer.units.get(), "s");
  EXPECT_EQ(timer.string_format.value.get(), "{:%H:%M:%S}");
  EXPECT_EQ(timer.string_format.getLabel(), "String Format");
  EXPECT_TRUE(timer.string_formatted.readonly.get());
  EXPECT_EQ(timer.string_formatted.detail.get(), "The string representation of the timer value.");
  // The first format text formatted nothing.
  EXPECT_TRUE(timer.string_formatted.isUnset());
  // The text takes the timer's label.
  EXPECT_EQ(timer.string_formatted.getLabel(), "Session time");

  // A label configured for the text takes precedence over the one it would otherwise take from the
  // timer.
  TimerIO labelled(VTree().set("name", "t").set("string_formatted/label", "Clock"));
  labelled.init();
  EXPECT_EQ(labelled.string_formatted.getLabel(), "Clock");
}

TEST_F(TimerIOTest, CountsFromConstructionAndFromEachStart) {
  TimerIO timer(named("t"));
  timer.init();
  advance(2.5);
  // No start() has been called: the 2.5 seconds count from the constructor.
  timer.update();
  EXPECT_DOUBLE_EQ(timer.value.get(), 2.5);
  EXPECT_EQ(timer.string_formatted.value.get(), "00:00:02.500");

  advance(1.0);
  // Starting discards the second just added and resets both the value and its text at once,
  // without an update().
  timer.start();
  EXPECT_EQ(timer.value.get(), 0.0);
  EXPECT_EQ(timer.string_formatted.value.get(), "00:00:00");
  advance(65.25);
  timer.update();
  EXPECT_DOUBLE_EQ(timer.value.get(), 65.25);
  EXPECT_EQ(timer.string_formatted.value.get(), "00:01:05.250");
}

TEST_F(TimerIOTest, HasElapsedIsStrict) {
  TimerIO timer(named("t"));
  timer.init();
  timer.start();
  advance(5.0);
  EXPECT_FALSE(timer.hasElapsed(5.0));
  EXPECT_TRUE(timer.hasElapsed(4.999));
  // Every ordered comparison with NaN is false, so such a limit never counts as elapsed.
  EXPECT_FALSE(timer.hasElapsed(std::nan("")));
  advance(1e-9);
  EXPECT_TRUE(timer.hasElapsed(5.0));
  // Nothing here calls update(), so the new value shows that hasElapsed() itself refreshes the
  // timer.
  EXPECT_DOUBLE_EQ(timer.value.get(), 5.000000001);
}

TEST_F(TimerIOTest, EveryUpdateIsAnnouncedAndRecorded) {
  TimerIO timer(named("t"));
  timer.init();
  int announced = 0;
  timer.get(EVENT_VALUE_CHANGED).connect([&] { ++announced; });
  timer.value.history().addReader(16);
  // The writes are counted from this baseline, so anything recorded during init doesn't matter.
  const std::uint64_t before = timer.value.history().writeCount();
  timer.update();
  // The clock hasn't moved, so the value is the same 0.0 again; it must still be announced and
  // recorded rather than skipped as unchanged.
  timer.update();  // same elapsed time
  EXPECT_EQ(announced, 2);
  EXPECT_EQ(timer.value.history().writeCount(), before + 2);
  timer.value.history().removeReader();
}

TEST_F(TimerIOTest, ClockTexts) {
  struct Case {
    double seconds;
    const char* text;
  };
  // The fraction appears whenever the seconds aren't whole, even if it prints as zeros: 7.0004
  // gives .000, while 7 has no fraction at all. 90000 seconds are 25 hours, shown as 01.
  const Case cases[] = {
      {65.25, "00:01:05.250"}, {7.0004, "00:00:07.000"}, {7.12, "00:00:07.120"},
      {7, "00:00:07"},         {3600, "01:00:00"},       {90000, "01:00:00"},  // hours wrap at 24
  };
  for (const Case& c : cases) {
    TimerIO timer(named("t"));
    timer.init();
    timer.start();
    advance(c.seconds);
    timer.update();
    EXPECT_EQ(timer.string_formatted.value.get(), c.text) << c.seconds;
  }
}

TEST_F(TimerIOTest, FormatChangesReformatAtOnce) {
  TimerIO timer(named("t"));
  timer.init();
  advance(7.0);
  timer.update();
  EXPECT_EQ(timer.string_formatted.value.get(), "00:00:07");

  // An empty format stops the formatting but not the counting: the timer goes on to 8 seconds
  // while the text stays at 7.
  timer.string_format.value.set("");
  advance(1.0);
  timer.update();
  EXPECT_EQ(timer.string_formatted.value.get(), "00:00:07");  // kept

  timer.string_format.value.set("{:%M:%S}");
  // The text already shows the 8 seconds, although no update() followed the change of format.
  EXPECT_EQ(timer.string_formatted.value.get(), "00:08");

  // A configured format of the timer's tree re-formats in the first pass.
  TimerIO configured(VTree().set("name", "c").set("value", "90").set("string_format/value", "{:%T}"));
  // The text must come from init() alone. An update() would replace the configured 90 with the
  // time elapsed on the fake clock.
  configured.init();
  EXPECT_EQ(configured.string_formatted.value.get(), "00:01:30");
}

TEST_F(TimerIOTest, RejectedFormatIsReportedOnceAndNeverThrows) {
  // A date field, and a width that would pad the text to 300 MB.
  for (const char* rejected : {"{:%Y}", "{:>300000000%H}"}) {
    TimerIO timer(named("t"));
    timer.init();
    advance(3.0);
    timer.update();
    // Capturing starts before the format is set, so the count below covers the report made on
    // setting it and any repeats from the five updates.
    test::CapturedOutput output;
    timer.string_format.value.set(rejected);
    for (int i = 0; i < 5; ++i) {
      advance(1.0);
      EXPECT_NO_THROW(timer.update());
    }
    // The value runs on from 3 to 8 seconds while the text keeps the last one that could be
    // formatted.
    EXPECT_DOUBLE_EQ(timer.value.get(), 8.0);
    EXPECT_EQ(timer.string_formatted.value.get(), "00:00:03") << rejected;
    std::size_t errors = 0;
    for (const std::string& message : output.messages())
      if (message.find("Format error !") != std::string::npos) ++errors;
    EXPECT_EQ(errors, 1u) << rejected;

    // A rejected format doesn't disable the text for good: the next valid one formats the current
    // 8 seconds at once.
    timer.string_format.value.set("{:%S}");
    EXPECT_EQ(timer.string_formatted.value.get(), "08");
  }
}

TEST_F(TimerIOTest, StateTimeRestartsAtEveryChangeBeforeOtherSubscribers) {
  StateIO<std::string> state(named("state"));
  EXPECT_EQ(state.state_time.getName(), std::string("state_time"));
  state.init();
  EXPECT_TRUE(state.state_time.hidden.get());
  EXPECT_EQ(state.state_time.getLabel(), "State Time");
  EXPECT_EQ(state.state_time.detail.get(), "The time since the state last changed.");
  EXPECT_TRUE(state.getVisibleChildIOs().empty());

  // Starts at a value no timer gives, so a callback that never ran can't pass for a restart at
  // zero.
  double seen = -1;
  // The callback copies the state time as it finds it. Reading 0.0 rather than the earlier 4.0
  // means that the restart came before this subscriber was called.
  state.get(EVENT_VALUE_CHANGED).connect([&] { seen = state.state_time.value.get(); });
  advance(4.0);
  // The state time doesn't follow the clock by itself; its value moves only when updated, so each
  // advance() here is followed by an update().
  state.state_time.update();
  EXPECT_DOUBLE_EQ(state.state_time.value.get(), 4.0);
  state.value.set("");  // a first set, even of the empty text
  EXPECT_EQ(seen, 0.0);
  advance(2.0);
  state.state_time.update();
  state.value.set("");  // unchanged: nothing restarts
  EXPECT_DOUBLE_EQ(state.state_time.value.get(), 2.0);
  state.value.set("running");
  EXPECT_EQ(state.state_time.value.get(), 0.0);

  // A configured attribute of the timer reaches it through the child key.
  StateIO<int> configured(VTree().set("name", "s").set("state_time/label", "Since"));
  configured.init();
  EXPECT_EQ(configured.state_time.getLabel(), "Since");

  // A select's timer is no option.
  SelectIO select(named("mode"));
  select.init();
  EXPECT_TRUE(select.options().empty());
}

}  // namespace
