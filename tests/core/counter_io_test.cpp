// The counter IO: add and reset, the rate between the last two changes, the
// rate's label and units, the reset button and the inline rendering.

#include "core/CounterIO.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"

namespace {

// One second in: steps of the clock, back as well as forward, stay clear of zero.
class CounterIOTest : public test::ClockedTest {
 protected:
  CounterIOTest() : ClockedTest(1'000'000'000) {}
};

int count_changes(IOBase& io, int& counter) {
  io.get(EVENT_VALUE_CHANGED).connect([&counter] { ++counter; });
  return counter;
}

TEST_F(CounterIOTest, RateFromTheLastTwoChanges) {
  CounterIO bytes(VTree().set("name", "bytes"));
  bytes.init();
  int rate_changes = 0;
  count_changes(bytes.rate, rate_changes);
  bytes.add(100);
  EXPECT_EQ(bytes.value.get(), 100u);
  EXPECT_EQ(rate_changes, 0);  // one change: no rate yet
  xtime::cached_ns += 500'000'000;
  bytes.add(100);
  EXPECT_DOUBLE_EQ(bytes.rate.value.get(), 200.0);
  EXPECT_EQ(rate_changes, 1);
  bytes.add(1);  // same cached time: no span
  EXPECT_EQ(bytes.rate.value.get(), 0.0);
  xtime::cached_ns += 1'000'000'000;
  bytes.add(50);
  EXPECT_DOUBLE_EQ(bytes.rate.value.get(), 50.0);
  xtime::cached_ns += 1'000'000'000;
  bytes.add(50);  // an equal rate is announced all the same
  EXPECT_EQ(rate_changes, 4);
  xtime::cached_ns += 1'000'000'000;
  bytes.reset();  // a drop shows no absurd rate
  EXPECT_EQ(bytes.rate.value.get(), 0.0);
}

TEST_F(CounterIOTest, AddZeroResetAndWrap) {
  CounterIO cycles(VTree().set("name", "cycles"));
  cycles.init();
  int changes = 0;
  count_changes(cycles, changes);
  cycles.reset();  // never set: stores 0
  EXPECT_EQ(changes, 1);
  cycles.reset();
  cycles.add(0);
  EXPECT_EQ(changes, 1);

  CounterIO fresh(VTree().set("name", "fresh"));
  fresh.init();
  int fresh_changes = 0;
  count_changes(fresh, fresh_changes);
  fresh.add(0);
  EXPECT_FALSE(fresh.value.isUnset());
  EXPECT_EQ(fresh_changes, 1);

  cycles.value.set(std::numeric_limits<unsigned long long>::max());
  xtime::cached_ns += 1'000'000'000;
  cycles.add(1);
  EXPECT_EQ(cycles.value.get(), 0u);
  EXPECT_DOUBLE_EQ(cycles.rate.value.get(), 1.0);  // the true increase across the wrap

  cycles.value.set(5);
  cycles.reset_button.value.set(true);
  EXPECT_EQ(cycles.value.get(), 0u);
  EXPECT_FALSE(cycles.reset_button.value.get());
}

TEST_F(CounterIOTest, RateLabelAndUnits) {
  CounterIO bytes(VTree().set("name", "bytes").set("label", "Bytes Read").set("units", "B"));
  bytes.init();
  EXPECT_EQ(bytes.rate.label.get(), "Bytes Read Rate");
  EXPECT_EQ(bytes.rate.units.get(), "B/s");
  EXPECT_TRUE(bytes.rate.readonly.get());
  EXPECT_EQ(bytes.reset_button.getLabel(), "Reset");
  EXPECT_EQ(bytes.reset_button.detail.get(), "Resets the counter back to zero.");
  EXPECT_TRUE(bytes.reset_button.confirm.value.get());

  CounterIO plain(VTree().set("name", "errors").set("label", "Errors").set("rate/label", "Error Frequency"));
  plain.init();
  EXPECT_EQ(plain.rate.label.get(), "Error Frequency");
  EXPECT_EQ(plain.rate.units.get(), "Hz");
  EXPECT_EQ(NodeFactory::create("counter_io", VTree().set("name", "x")), nullptr);
}

TEST_F(CounterIOTest, InlineRenderingHoldsTheResetButtonUnlessHidden) {
  CounterIO shown(VTree().set("name", "shown"));
  shown.init();
  HTML page;
  HTML& group = shown.renderInlineHTML(page);
  const std::string* cls = group.attribute("class");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(*cls, "bp5-control-group");
  ASSERT_EQ(group.childCount(), 2u);
  EXPECT_EQ(group.child(0).tag(), "x-input");
  EXPECT_EQ(group.child(1).tag(), "x-button");

  CounterIO hidden(VTree().set("name", "hidden").set("reset_button/hidden", "true"));
  hidden.init();
  HTML other;
  EXPECT_EQ(hidden.renderInlineHTML(other).childCount(), 1u);
}

}  // namespace
