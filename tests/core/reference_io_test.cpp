/*
 * Checks that a reference IO resolves the path in its value to another IO, passes on that IO's
 * changes and lets go of it when the path changes. Event counters show each step, and the target
 * pointer is compared with the real IO.
 */
#include "core/ReferenceIO.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/AnalogIO.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"

namespace {

using test::named;

class ReferenceIOTest : public test::ClockedTest {
 protected:
  test::TestRoot root;
};

TEST_F(ReferenceIOTest, FollowsItsTargetAndPassesOnItsChanges) {
  AnalogIO a(named(&root, "a").set("value", "1"));
  AnalogIO b(named(&root, "b").set("value", "2"));
  ReferenceIO<double> ref(named(&root, "ref").set("value", "/a"));
  int found = 0, lost = 0, changed = 0;
  ref.get(PointerIO<IO<double>>::EVENT_POINTER_FOUND).connect([&] { ++found; });
  ref.get(PointerIO<IO<double>>::EVENT_POINTER_LOST).connect([&] { ++lost; });
  ref.get(ReferenceIO<double>::EVENT_REFERENCE_CHANGED).connect([&] { ++changed; });
  // The path is not resolved before init.
  EXPECT_EQ(ref.target(), nullptr);
  root.init();
  EXPECT_EQ(ref.target(), &a);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(changed, 1);
  a.value.set(5.0);
  EXPECT_EQ(changed, 2);

  ref.value.set("/b");
  EXPECT_EQ(ref.target(), &b);
  EXPECT_EQ(found, 2);
  EXPECT_EQ(changed, 3);
  a.value.set(6.0);  // the old target no longer counts
  EXPECT_EQ(changed, 3);
  b.value.set(7.0);
  EXPECT_EQ(changed, 4);

  ref.value.set("/nothing");
  EXPECT_EQ(ref.target(), nullptr);
  EXPECT_EQ(lost, 1);
  // Losing the target counts as a change too.
  EXPECT_EQ(changed, 5);
  b.value.set(8.0);
  EXPECT_EQ(changed, 5);
  ref.value.set("/root_text");  // names no IO of doubles either
  // There was no target left to lose, so the count stays at 1.
  EXPECT_EQ(lost, 1);
}

// A path that names no node yet waits for a node of exactly that path.
TEST_F(ReferenceIOTest, WaitsForTheNodeItNames) {
  ReferenceIO<double> ref(named(&root, "ref").set("value", "/late"));
  root.init();
  EXPECT_EQ(ref.target(), nullptr);
  // This name starts with "late", so a lookup by prefix would wrongly take it.
  AnalogIO other(named(&root, "later"));
  other.init();
  EXPECT_EQ(ref.target(), nullptr);
  AnalogIO late(named(&root, "late"));
  late.init();
  EXPECT_EQ(ref.target(), &late);
}

}  // namespace
