// A Gaussian fit runs on the product's acquisition cycle: it allocates
// nothing, on success or on failure. Here, where the allocation functions
// are counted.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/AllocationCount.h"
#include "products/GaussianFit.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"

namespace {

TEST(GaussianFitAllocation, AFitAllocatesNothing) {
  test::TestRoot root;
  GaussianFit fit{test::named(&root, "fit"), 256};
  root.init();
  std::vector<float> profile(256);
  for (unsigned i = 0; i < profile.size(); ++i)
    profile[i] = static_cast<float>(80.0 * std::exp(-0.5 * std::pow((i - 100.0) / 4.0, 2)));
  std::vector<float> edge(profile.rbegin(), profile.rend());
  edge[0] = 90.0f;
  ASSERT_TRUE(fit.compute(profile.data(), 80.0f));  // the first run may size the histories
  ASSERT_FALSE(fit.compute(edge.data(), 90.0f));
  const long before = test::thread_allocations();
  EXPECT_TRUE(fit.compute(profile.data(), 80.0f));
  EXPECT_FALSE(fit.compute(edge.data(), 90.0f));
  EXPECT_EQ(test::thread_allocations(), before);
}

}  // namespace
