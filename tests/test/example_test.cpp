// The example node built through the node factory: its three children, the
// counter's first value from the initialisation, one change line per
// increment, the analog value at half the counter and the writability of
// the analog value from outside.
#include "test/Example.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "support/BareRoot.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/FactoryNode.h"
#include "support/StopAndDestroy.h"

namespace {

std::vector<std::string> change_lines(const std::vector<std::string>& messages) {
  std::vector<std::string> out;
  for (const std::string& message : messages)
    if (message.rfind("[my_counter] changed", 0) == 0) out.push_back(message);
  return out;
}

struct ExampleNode : test::FactoryNode {
  // Configured, without its service's thread: the tests run the service's
  // cycles and the initialisation themselves.
  Example& made(VTree configuration = VTree()) {
    configuration.setParent(root.get());
    configuration.set("name", "example");
    Example& example = factoryMade<Example>("example", configuration);
    example.init0();
    example.init1();
    example.init2();
    return example;
  }
  void initialise(Example& example) { example.get(EVENT_NODE_INITIALIZED).emit(); }
  void cycle(Example& example) {
    tick();
    example.my_service.get(Service::EVENT_PROCESS).emit();
  }
};

TEST_F(ExampleNode, ItsChildrenAndTheirSettings) {
  Example& example = made();
  EXPECT_TRUE(example.my_counter.isUnset());
  EXPECT_EQ(example.my_analog.getLabel(), "My Analog");
  EXPECT_EQ(example.my_analog.value.get(), 0.0);
  EXPECT_FALSE(example.my_analog.isUnset());
  EXPECT_EQ(example.my_analog.units.get(), "V");
  EXPECT_EQ(example.my_service.rate.value.get(), 1.0);
}

TEST_F(ExampleNode, EachCycleCountsUpWithOneLineAndTheAnalogValueFollowsAtHalf) {
  Example& example = made();
  test::CapturedOutput output;
  // A cycle before the initialisation counts nothing.
  cycle(example);
  EXPECT_TRUE(example.my_counter.isUnset());
  initialise(example);
  EXPECT_EQ(example.my_counter.value.get(), 1);
  EXPECT_EQ(example.my_analog.value.get(), 0.0);
  const double halves[] = {1.0, 1.5, 2.0, 2.5};
  for (int i = 0; i < 4; ++i) {
    cycle(example);
    EXPECT_EQ(example.my_counter.value.get(), i + 2);
    EXPECT_EQ(example.my_analog.value.get(), halves[i]);
  }
  EXPECT_EQ(change_lines(output.messages()),
            (std::vector<std::string>{"[my_counter] changed 1", "[my_counter] changed 2", "[my_counter] changed 3",
                                      "[my_counter] changed 4", "[my_counter] changed 5"}))
      << output.text();
}

TEST_F(ExampleNode, ACounterConfiguredTo1SeesNoChangeFromTheInitialisation) {
  test::CapturedOutput output;
  Example& example = made(VTree().set("my_counter/value", "1"));
  EXPECT_EQ(change_lines(output.messages()), std::vector<std::string>{"[my_counter] changed 1"});
  test::CapturedOutput after;
  tick();
  initialise(example);
  EXPECT_EQ(example.my_counter.value.get(), 1);
  EXPECT_TRUE(change_lines(after.messages()).empty()) << after.text();
}

TEST_F(ExampleNode, TheAnalogValueIsReadOnlyFromOutside) {
  Example& example = made();
  initialise(example);
  EXPECT_FALSE(example.my_analog.isWritable());
  EXPECT_TRUE(example.my_counter.isWritable());
  cycle(example);
  EXPECT_EQ(example.my_analog.value.get(), 1.0);
}

}  // namespace
