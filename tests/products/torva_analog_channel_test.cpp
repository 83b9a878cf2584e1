// The simulator's DAC channel: its children and their defaults, and the
// offset register that follows the offset.
#include "products/TORVAAnalogChannel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/ClockedTest.h"
#include "support/TestRoot.h"

namespace {

using test::named;

// Builds one channel under a test root and checks it through its public values, with no board or
// DAC behind it. The tests first fix the defaults, then write the offset and read the offset
// register, which recomputes when the offset changes. Setting the offset to the value it already
// holds leaves the register alone. SetUp attaches the channel to root before root.init(), and root
// is declared first so that it outlives the channel.
class TORVAAnalogChannelTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    channel = std::make_unique<TORVAAnalogChannel>(named(&root, "strip_current_1"));
    root.init();
  }

  test::TestRoot root;
  std::unique_ptr<TORVAAnalogChannel> channel;
};

TEST_F(TORVAAnalogChannelTest, ANewChannelShowsTheFactoryValues) {
  EXPECT_EQ(channel->label.get(), "Analog Out Channel");
  EXPECT_EQ(channel->offset.value.get(), 0);
  EXPECT_EQ(channel->offset_register.value.get(), 32768);
  EXPECT_EQ(channel->gain_register.value.get(), 65535);
  EXPECT_DOUBLE_EQ(channel->gain.value.get(), 1.0);
  EXPECT_EQ(channel->binary.value.get(), 0u);
  EXPECT_EQ(channel->binary.units.get(), "bits");
  EXPECT_EQ(channel->offset.units.get(), "bits");
  EXPECT_EQ(channel->offset_register.label.get(), "Offset Register");
  EXPECT_EQ(channel->gain_register.detail.get(), "M register value write to DAC chip for calibration-gain");
  EXPECT_EQ(channel->offset.detail.get(), "Offset apply on binary");
  EXPECT_EQ(channel->gain.detail.get(), "Gain apply on binary");
  const std::vector<const IOBase*> stored_ios{&channel->gain_register, &channel->offset_register, &channel->offset,
                                              &channel->gain};
  for (const IOBase* stored : stored_ios)
    EXPECT_EQ(stored->store.get(), "config") << stored->getName();
  EXPECT_EQ(channel->binary.store.get(), "");
  // The children in the order the chips' tables list them.
  std::vector<std::string> names;
  channel->forEachChildNode<IOBase>([&](IOBase* child) { names.push_back(child->getName()); });
  const std::vector<std::string> expected{"binary", "gain_register", "offset_register", "offset", "gain"};
  // Only the last five names are compared, so children that a base class adds ahead of them don't
  // disturb the check. Their order matters as well as their presence.
  EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()), expected);
}

TEST_F(TORVAAnalogChannelTest, TheOffsetRegisterIsTheOffsetAbove32768Modulo65536) {
  const struct {
    std::int32_t offset;
    // Register = (offset + 32768) mod 65536. For 40000 the sum 72768 wraps to 7232; for -40000 the
    // sum -7232 wraps to 58304.
    std::uint16_t reg;
  } cases[] = {{-32768, 0}, {32767, 65535}, {40000, 7232}, {-5, 32763}, {0, 32768}, {-40000, 58304}};
  for (const auto& c : cases) {
    tick();
    channel->offset.value.set(c.offset);
    EXPECT_EQ(channel->offset_register.value.get(), c.reg) << c.offset;
  }
}

TEST_F(TORVAAnalogChannelTest, TheSameOffsetAgainNotifiesNobody) {
  // Set before the listeners connect, so this real change from 0 is not counted and only the
  // repeat could raise the counters.
  channel->offset.value.set(12);
  int offset_calls = 0, register_calls = 0;
  channel->offset.get(EVENT_VALUE_CHANGED).connect([&] { ++offset_calls; });
  channel->offset_register.get(EVENT_VALUE_CHANGED).connect([&] { ++register_calls; });
  tick();
  channel->offset.value.set(12);
  EXPECT_EQ(offset_calls, 0);
  EXPECT_EQ(register_calls, 0);
  EXPECT_EQ(channel->offset_register.value.get(), 32780);
}

TEST_F(TORVAAnalogChannelTest, ADirectlySetRegisterHoldsUntilTheOffsetChanges) {
  channel->offset_register.value.set(1000);
  tick();
  channel->offset.value.set(0);  // unchanged: the register keeps its own value
  EXPECT_EQ(channel->offset_register.value.get(), 1000);
  channel->offset.value.set(3);
  // Computed afresh as 32768 + 3; the 1000 written directly plays no part.
  EXPECT_EQ(channel->offset_register.value.get(), 32771);
}

}  // namespace
