// The analog IO's value operations, its live expression symbol and its
// labelled value block.

#include "core/AnalogIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::attr;
using test::named;

class AnalogIOTest : public test::ClockedTest {
 protected:
  // Counts the value's announcements.
  void watch(AnalogIO& io) {
    io.get(EVENT_VALUE_CHANGED).connect([this] { ++notified; });
  }

  int notified = 0;
};

TEST_F(AnalogIOTest, RegisteredWithDefaultIcon) {
  std::unique_ptr<Vertex> made(NodeFactory::create("analog_io", named("a")));
  ASSERT_NE(dynamic_cast<AnalogIO*>(made.get()), nullptr);
  std::unique_ptr<Vertex> by_class(NodeFactory::create("AnalogIO", named("b")));
  EXPECT_NE(dynamic_cast<AnalogIO*>(by_class.get()), nullptr);

  AnalogIO io(named("gain"));
  io.init();
  EXPECT_EQ(io.icon.get(), "numerical");
  EXPECT_TRUE(io.isUnset());
  EXPECT_TRUE(io.isNumeric());

  AnalogIO configured(VTree().set("name", "limit").set("value", "2.5").set("icon", "flash"));
  configured.init();
  EXPECT_EQ(configured.value.get(), 2.5);
  EXPECT_EQ(configured.icon.get(), "flash");
}

TEST_F(AnalogIOTest, AddChangesOnlyWhenTheSumDiffersOrTheValueWasNeverSet) {
  AnalogIO io(named("charge"));
  watch(io);
  io.add(0);  // never set: 0.0 is a first value
  EXPECT_FALSE(io.isUnset());
  EXPECT_EQ(io.value.timestamp(), 1000u);
  EXPECT_EQ(notified, 1);

  xtime::cached_ns.store(2000);
  io.add(0);  // set and unchanged: no stamp, no announcement
  io.subtract(0);
  EXPECT_EQ(io.value.timestamp(), 1000u);
  EXPECT_EQ(notified, 1);

  io.add(1.5);
  io.subtract(0.5);
  EXPECT_EQ(io.value.get(), 1.0);
  EXPECT_EQ(io.value.timestamp(), 2000u);
  EXPECT_EQ(notified, 3);
}

TEST_F(AnalogIOTest, ClampedResults) {
  struct Case {
    double start, amount, min, max, expected;
    bool subtract;
  };
  const Case cases[] = {
      {0, 5, 0, 3, 3, false},    // above max
      {0, -5, 0, 3, 0, false},   // below min
      {0, 2, 0, 3, 2, false},    // inside
      {0, 3, 0, 3, 3, false},    // at max gives max
      {0, 1, 3, 0, 3, false},    // min > max: below min gives min
      {0, 4, 3, 0, 0, false},    // min > max: anything else gives max
      {2, 5, 0, 3, 0, true},     // 2 - 5 below min
      {2, -5, 0, 3, 3, true},    // 2 + 5 above max
      {2, 1, 0, 3, 1, true},
  };
  for (const Case& c : cases) {
    AnalogIO io(named("level"));
    io.value.set(c.start);
    if (c.subtract)
      io.subtractClamped(c.amount, c.min, c.max);
    else
      io.addClamped(c.amount, c.min, c.max);
    EXPECT_EQ(io.value.get(), c.expected) << c.start << (c.subtract ? " - " : " + ") << c.amount << " in [" << c.min
                                          << ", " << c.max << "]";
  }

  // The clamped result equal to the value is no change.
  AnalogIO io(named("level"));
  watch(io);
  io.value.set(3.0);
  io.addClamped(5, 0, 3);
  EXPECT_EQ(notified, 1);
}

TEST_F(AnalogIOTest, SmoothAndRandomizeAnnounceEveryCall) {
  AnalogIO io(named("filtered"));
  watch(io);
  io.value.set(10.0);
  io.smooth(20.0, 0.25);
  EXPECT_DOUBLE_EQ(io.value.get(), 12.5);
  io.smooth(99.0, 0.0);  // keeps the value, still announced
  EXPECT_DOUBLE_EQ(io.value.get(), 12.5);
  io.smooth(7.0, 1.0);
  EXPECT_DOUBLE_EQ(io.value.get(), 7.0);
  EXPECT_EQ(notified, 4);

  notified = 0;
  io.randomize(0.0, 0.5);  // nominal 0: always 0, still announced
  io.randomize(0.0, 0.5);
  EXPECT_EQ(io.value.get(), 0.0);
  io.randomize(4.0, 0.0);  // fraction 0: the nominal
  EXPECT_EQ(io.value.get(), 4.0);
  EXPECT_EQ(notified, 3);
}

TEST_F(AnalogIOTest, RandomizeDrawsFromTheHalfOpenBandInSteps) {
  for (double nominal : {100.0, -100.0}) {
    AnalogIO io(named("noise"));
    const double d = 10.0;  // |nominal| x 0.1
    const double low = nominal - d;
    const double step = 2 * d / 32768;
    double lowest = 1e300, highest = -1e300;
    for (int i = 0; i < 50000; ++i) {
      io.randomize(nominal, 0.1);
      const double v = io.value.get();
      ASSERT_GE(v, low) << nominal;
      ASSERT_LT(v, nominal + d) << nominal;
      const double k = (v - low) / step;
      ASSERT_NEAR(k, std::round(k), 1e-6) << "not on a 1/32768 step: " << v;
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
    }
    // The band is covered on both sides of the nominal.
    EXPECT_LT(lowest, nominal - 0.9 * d);
    EXPECT_GT(highest, nominal + 0.9 * d);
    EXPECT_LE(highest, nominal + d - step);
  }
}

TEST_F(AnalogIOTest, EqualsUsesAnAbsoluteEpsilon) {
  AnalogIO io(named("x"));
  io.value.set(1.0);
  EXPECT_TRUE(io.equals(1.0));
  EXPECT_TRUE(io.equals(1.0 + 1e-17));
  EXPECT_FALSE(io.equals(1.0 + 1e-15));
  io.value.set(1e6);
  EXPECT_FALSE(io.equals(1e6 + 1e-9));  // relative error tiny, absolute not
}

TEST_F(AnalogIOTest, SnapshotIsTheLiveValue) {
  AnalogIO io(named("beam"));
  double* live = io.snapshot();
  EXPECT_EQ(live, io.snapshot());  // fixed for the IO's life
  io.value.set(3.5);
  io.takeSnapshot();  // nothing to take
  EXPECT_EQ(std::atomic_ref<double>(*live).load(), 3.5);

  // A writer on another thread is seen at once, read whole.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= 20000; ++i) io.value.set(i % 2 ? 1.25 : -8.5);
    done = true;
  });
  while (!done) {
    const double seen = std::atomic_ref<double>(*live).load(std::memory_order_relaxed);
    ASSERT_TRUE(seen == 3.5 || seen == 1.25 || seen == -8.5) << seen;
  }
  writer.join();
  EXPECT_EQ(std::atomic_ref<double>(*live).load(), -8.5);
}

TEST_F(AnalogIOTest, ValueBlockWithAndWithoutColour) {
  Node top(named("top"));
  AnalogIO plain(VTree(&top).set("name", "current"));
  plain.value.set(1.0);
  HTML page;
  HTML& block = plain.renderValue(page);
  EXPECT_EQ(block.tag(), "fieldset");
  EXPECT_EQ(attr(block, "class"), "");
  ASSERT_EQ(block.childCount(), 2u);
  const HTML& legend = block.child(0);
  EXPECT_EQ(legend.tag(), "legend");
  EXPECT_EQ(attr(legend, "class"), "row gaps");
  ASSERT_EQ(legend.childCount(), 1u);
  EXPECT_EQ(legend.child(0).tag(), "a");  // the link straight in the legend
  EXPECT_EQ(attr(legend.child(0), "href"), "/io/current");
  const HTML& body = block.child(1);
  EXPECT_EQ(attr(body, "class"), "column gaps");
  ASSERT_EQ(body.childCount(), 1u);
  EXPECT_EQ(body.child(0).tag(), "x-input");
  EXPECT_EQ(attr(body.child(0), "numeric"), "true");

  AnalogIO coloured(VTree().set("name", "dose").set("color", "#ff8800"));
  coloured.init();
  HTML other;
  const HTML& legend2 = coloured.renderValue(other).child(0);
  ASSERT_EQ(legend2.childCount(), 1u);
  const HTML& tag = legend2.child(0);
  EXPECT_EQ(tag.tag(), "div");
  EXPECT_EQ(attr(tag, "class"), "bp5-tag io-background-color");
  EXPECT_EQ(attr(tag, "color"), "#ff8800");
  ASSERT_EQ(tag.childCount(), 1u);
  EXPECT_EQ(tag.child(0).tag(), "a");

  // An explicit colour wins over the IO's own.
  HTML third;
  EXPECT_EQ(attr(plain.renderValueWithColor(third, "red").child(0).child(0), "color"), "red");
}

}  // namespace
