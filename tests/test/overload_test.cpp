// The load node built through the node factory: its two idle services, and
// its two load threads, which start with the node and end at its first stop
// pass.
#include "test/Overload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "support/BareRoot.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "std/xtime.h"
#include "support/StopAndDestroy.h"

namespace {

TEST(OverloadNode, ItsLoadStartsWithTheNodeAndEndsAtItsFirstStopPass) {
  xtime::now(xtime::cached_ns);
  std::unique_ptr<Root> root = test::bare_root();
  ASSERT_NE(root, nullptr);
  test::CapturedOutput output;
  std::unique_ptr<Node> node(NodeFactory::create("overload", test::named(root.get(), "overload")));
  auto* overload = dynamic_cast<Overload*>(node.get());
  ASSERT_NE(overload, nullptr);
  overload->init();
  EXPECT_EQ(overload->my_thinker.rate.value.get(), 10.0);
  EXPECT_EQ(overload->my_thinker1.rate.value.get(), 10.0);
  EXPECT_TRUE(overload->isInitialized());
  // Returns once both threads are joined.
  overload->stop();
  node.reset();
  const std::vector<std::string> messages = output.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Starting Overload"), 2) << output.text();
}

}  // namespace
