// The programmable-gain amplifier clocked out on simulated GPIO lines and
// decoded by the amplifier's model.

#include "devices/PGA11X.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "devices/GPIOModule.h"
#include "sim/GpioBank.h"
#include "sim/PgaModel.h"
#include "support/ClockedTest.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

constexpr std::uint64_t kPgaBank = 0x4804C000;
constexpr unsigned kChipSelect = 12, kClock = 13, kData = 14;

struct PGA11XTest : test::ClockedTest {
  test::SimulatedBoard board;
  sim::GpioBank& bank = *board->memory().model<sim::GpioBank>("gpio1");
  test::TestRoot root;
  GPIOModule gpio{VTree(&root).set("name", "gpio_1").set("register_offset/value", kPgaBank)};
  sim::PgaModel model{{&bank, kChipSelect}, {&bank, kClock}, {&bank, kData}};
  std::vector<std::pair<unsigned, bool>> edges;
  int listener = bank.addListener([this](unsigned line, bool level) { edges.emplace_back(line, level); });
  PGA11X pga{VTree(&root).set("name", "pga"), gpio[kChipSelect], gpio[kClock], gpio[kData]};

  ~PGA11XTest() override { bank.removeListener(listener); }

  // The data level at every rising clock edge while chip select is low.
  std::vector<bool> clockedBits() const {
    std::vector<bool> bits;
    bool data = false;
    for (const auto& [line, level] : edges) {
      if (line == kData) data = level;
      if (line == kClock && level) bits.push_back(data);
    }
    return bits;
  }
};

TEST_F(PGA11XTest, StartUpSendsTheDefaultCommandAndLeavesTheLinesIdle) {
  root.init();
  EXPECT_EQ(pga.channel.label.get(), "Channel");
  EXPECT_EQ(pga.gain.detail.get(), "The selected gain setting for the PGA.");
  ASSERT_EQ(model.commands(), (std::vector<std::uint16_t>{0x2A01}));
  EXPECT_EQ(model.rejected(), 0u);
  const std::vector<bool> expected{0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(clockedBits(), expected);
  // Framed by chip select low, then high.
  std::vector<bool> select;
  for (const auto& [line, level] : edges)
    if (line == kChipSelect) select.push_back(level);
  ASSERT_GE(select.size(), 2u);
  EXPECT_FALSE(select[select.size() - 2]);
  EXPECT_TRUE(select.back());
  EXPECT_TRUE(bank.level(kChipSelect));
  EXPECT_FALSE(bank.level(kClock));
  for (unsigned line : {kChipSelect, kClock, kData}) EXPECT_TRUE(bank.outputEnabled(line)) << line;
}

TEST_F(PGA11XTest, EveryChangeSendsItsFourBitCodes) {
  root.init();
  pga.gain.value.set(17);
  EXPECT_EQ(model.commands().back(), 0x2A11);
  EXPECT_EQ(model.gain(), 1);
  pga.channel.value.set(17);
  EXPECT_EQ(model.commands().back(), 0x2A11);
  EXPECT_EQ(model.channel(), 1);
  pga.gain.value.set(3);
  pga.channel.value.set(2);
  EXPECT_EQ(model.commands().back(), 0x2A32);
  const std::size_t sent = model.commands().size();
  pga.channel.value.set(2);
  EXPECT_EQ(model.commands().size(), sent);
  EXPECT_EQ(model.rejected(), 0u);
}

// Two threads changing channel and gain at once: every command the chip
// sees is whole.
TEST_F(PGA11XTest, ConcurrentChangesSendOnlyWholeCommands) {
  root.init();
  bank.removeListener(listener);  // the edge list is not for two threads
  std::thread channels([this] {
    for (int i = 0; i < 200; ++i) pga.channel.value.set(static_cast<unsigned char>(i % 16));
  });
  std::thread gains([this] {
    for (int i = 0; i < 200; ++i) pga.gain.value.set(static_cast<unsigned char>(i % 16));
  });
  channels.join();
  gains.join();
  EXPECT_EQ(model.rejected(), 0u);
  EXPECT_GT(model.commands().size(), 300u);
  for (std::uint16_t command : model.commands()) EXPECT_EQ(command >> 8, 0x2A);
  EXPECT_EQ(model.commands().back(), pga.command());
}

}  // namespace
