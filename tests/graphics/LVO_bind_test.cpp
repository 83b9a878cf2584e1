/*
 * Checks that callbacks bound with LVO::bind run at update() and not when a ValueField is set,
 * with children served before their parent. The fields and update() share the cached clock, which
 * nextPass() moves on so that changes in different passes carry different time stamps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ValueField.h"
#include "graphics/LVO.h"
#include "std/xtime.h"

namespace {

// Each pass of work carries its own time stamp, as the routine threads give it.
void nextPass() {
  // Static, so time keeps rising across the tests of one run.
  static std::uint64_t now = 1000;
  now += 1000;
  xtime::cached_ns.store(now);
}

TEST(LVOBinding, ACallbackRunsOncePerUpdateInWhichItsFieldChanged) {
  nextPass();
  LVO root;  // bindings work without an object
  ValueField<double> value;
  std::vector<double> seen;
  root.bind(value, [&](LVO&) { seen.push_back(value.get()); });

  root.update();
  EXPECT_TRUE(seen.empty()) << "a field that was never set runs nothing";

  value.set(1.5);
  EXPECT_TRUE(seen.empty()) << "callbacks run at the next update, not at the set";
  root.update();
  EXPECT_EQ(seen, std::vector<double>{1.5});
  root.update();
  EXPECT_EQ(seen.size(), 1u) << "no change, no callback";

  nextPass();
  value.set(2.0);
  nextPass();
  value.set(3.0);
  root.update();
  // The callback reads the field when it runs, so the 2.0 in between is never seen.
  EXPECT_EQ(seen, (std::vector<double>{1.5, 3.0})) << "two changes between updates run it once";
}

TEST(LVOBinding, BindingAFieldTwiceRunsBothCallbacksForEachSubscription) {
  nextPass();
  LVO root;
  ValueField<std::string> text;
  int first = 0, second = 0;
  root.bind(text, [&](LVO&) { ++first; }).bind(text, [&](LVO&) { ++second; });
  text.set(std::string("x"));
  root.update();
  // Each bind adds a subscription, and each of the two runs both callbacks: 2 * 2 = 4 calls for
  // one change.
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 2);
}

TEST(LVOBinding, ChildrenUpdateBeforeTheirParent) {
  nextPass();
  LVO root;
  root.object();  // on a wrapper without an object this makes the screen itself
  LVO& child = root.object();
  ASSERT_NE(&child, &root);
  ValueField<int> a, b;
  std::vector<std::string> order;
  root.bind(a, [&](LVO& w) { order.push_back(&w == &root ? "root" : "other"); });
  child.bind(b, [&](LVO& w) { order.push_back(&w == &child ? "child" : "other"); });
  // The root's field is set first, so the order below cannot come from the order of the changes.
  a.set(1);
  b.set(1);
  root.update();
  EXPECT_EQ(order, (std::vector<std::string>{"child", "root"}));
  root.destroy();
}

}  // namespace
