// The hardware time counter IO: the system page's nanoseconds since boot on
// a press, the shared record, and a failed physical-address lookup.

#include "core/QTimeIO.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/Node.h"
#include "sim/SystemPage.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/SimulatedBoard.h"

namespace {

using test::named;

class QTimeIOTest : public test::ClockedTest {
 protected:
  test::SimulatedBoard board;
};

TEST_F(QTimeIOTest, PressSamplesTheBootRelativeCount) {
  for (const char* units : {"", "ns"}) {
    SCOPED_TRACE(units);
    VTree tree = named("qtime");
    if (*units) tree.set("units", units);
    QTimeIO io(tree);
    io.arm_button.value.set(true);  // before the start: nothing
    EXPECT_TRUE(io.isUnset());
    const std::uint64_t before = sim::SystemPage::bootNs();
    io.init();
    board->advance(1);  // a clock tick after `before`
    io.arm_button.value.set(true);
    const std::uint64_t first = io.value.get();
    EXPECT_GE(first, before);
    EXPECT_LE(first, sim::SystemPage::bootNs());
    board->advance(1);
    io.arm_button.value.set(true);
    EXPECT_GT(io.value.get(), first);
  }
  QTimeIO micro(VTree().set("name", "micro").set("units", "us"));
  micro.init();
  micro.sample();
  const std::uint64_t now_us = sim::SystemPage::bootNs() / 1000;
  EXPECT_LE(micro.value.get(), now_us);
  EXPECT_GT(micro.value.get(), now_us - 1000000);  // within a second
}

TEST_F(QTimeIOTest, BoundRecordGetsTheAddressAndIsCleared) {
  QTimeIO io(named("qtime"));
  alignas(8) std::uint8_t record[16];
  std::memset(record, 0xAB, sizeof record);
  io.bind(record);  // before the start: the address is not known
  EXPECT_EQ(record[0], 0xAB);
  io.init();
  const std::uint32_t expected = static_cast<std::uint32_t>(sim::SystemPage::kBase + sim::SystemPage::kQtimeEntry +
                                                            sim::SystemPage::kNsecAt);
  EXPECT_EQ(io.counterPhysicalAddress(), expected);
  io.bind(record);
  std::uint32_t address = 0;
  std::memcpy(&address, record, sizeof address);
  EXPECT_EQ(address, expected);

  const std::uint64_t captured = 123456789012ull;
  std::memcpy(record + 4, &captured, sizeof captured);
  io.readCaptured();
  EXPECT_EQ(io.value.get(), captured);
  io.clear();
  for (int i = 4; i < 12; ++i) EXPECT_EQ(record[i], 0) << i;
  EXPECT_EQ(record[12], 0xAB);
  EXPECT_EQ(io.value.get(), 0u);
  io.readCaptured();
  EXPECT_EQ(io.value.get(), 0u);
}

TEST_F(QTimeIOTest, FailedLookupLogsAndLeavesBindButNotSampling) {
  board->memory().offsetFaults().failNext(1);
  Node top(named("top"));
  QTimeIO io(named(&top, "qtime"));
  test::CapturedOutput output;
  io.init();
  EXPECT_TRUE(output.contains("Error: /qtime: mem_offset failed"));
  EXPECT_EQ(io.counterPhysicalAddress(), 0u);
  alignas(8) std::uint8_t record[16] = {};
  record[0] = 7;
  io.bind(record);
  EXPECT_EQ(record[0], 7);
  io.sample();
  EXPECT_GT(io.value.get(), 0u);
}

}  // namespace
