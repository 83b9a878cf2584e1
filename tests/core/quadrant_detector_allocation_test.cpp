// The quadrant detector's position runs on every evaluation of the control
// loop: it allocates nothing. It is shown here because this test program
// counts the allocations of each thread (allocation_count.cpp).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/AllocationCount.h"
#include "products/QuadrantDetector.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"

namespace {

using test::named;

class QuadrantDetectorAllocation : public test::ClockedTest {
 protected:
  test::TestRoot root;
  AnalogInIO a{named(&root, "channel_1")};
  AnalogInIO b{named(&root, "channel_2")};
  AnalogInIO c{named(&root, "channel_3")};
  AnalogInIO d{named(&root, "channel_4")};
  AnalogInIO sum{named(&root, "channel_sum")};
};

TEST_F(QuadrantDetectorAllocation, ComputingThePositionAllocatesNothing) {
  QuadrantDetector detector(named(&root, "quadrant_detector"), a, b, c, d, sum);
  root.init();
  // New values on every round, a round with no current among them, so that
  // every field write stores, stamps and notifies.
  const float rounds[][4] = {{1, 2, 3, 4}, {0.5f, -1, 2, 0}, {0, 0, 0, 0}, {3, 3, 3, 3}, {-2, 1, 0.25f, 7}};
  long during = 0;
  for (int pass = 0; pass < 20; ++pass)
    for (const auto& r : rounds) {
      a.value.set(r[0]);
      b.value.set(r[1]);
      c.value.set(r[2]);
      d.value.set(r[3]);
      tick();
      const long before = test::thread_allocations();
      detector.computePosition();
      during += test::thread_allocations() - before;
    }
  EXPECT_EQ(during, 0);
  EXPECT_EQ(detector.position_x.value.get(),
            (-0.70710678118 * 7 - 0.70710678118 * -2 + 0.70710678118 * (1 + 0.25)) / 10.25 * 3);
  // The counter counts.
  const long before = test::thread_allocations();
  { auto probe = std::make_unique<std::string>(64, 'x'); }
  EXPECT_GT(test::thread_allocations(), before);
}

}  // namespace
