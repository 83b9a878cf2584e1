/*
 * Exercises the simulated physical memory: mappings, the contiguous pool, register models and the
 * clock that drives them. Calls that can fail return null or false and leave an errno value in the
 * shared error field, which each test reads before the next call overwrites it. The fixture's
 * machine runs on manual time, so a model sees register writes when advance() ticks. The last test
 * builds its own machine and lets a clock thread do the ticking.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sim/Machine.h"

namespace {

using sim::PhysicalMemory;

struct Memory : testing::Test {
  sim::Machine machine{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  PhysicalMemory& memory = machine.memory();
  // Starts at -1 so that a 0 after a mapping shows that the call set it.
  int error = -1;

  // Null when the mapping fails, with the reason in error, so check the pointer before reading
  // through it.
  std::uint32_t* word(std::uint64_t physical, std::size_t length = 4) {
    return static_cast<std::uint32_t*>(memory.map(physical, length, error));
  }
};

TEST_F(Memory, SameAddressSameMemoryAndOverlappingMappingsAgree) {
  std::uint32_t* pad = word(0x44E10800);
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(*pad, 0u);  // zero-filled
  *pad = 0x2F;
  EXPECT_EQ(word(0x44E10800), pad);
  // The window starts 0x800 below the pad, so its byte 0x800 must be the same storage and not a
  // copy.
  auto* window = static_cast<std::uint8_t*>(memory.map(0x44E10000, 0x2000, error));
  ASSERT_NE(window, nullptr);
  std::uint32_t seen;
  std::memcpy(&seen, window + 0x800, 4);
  EXPECT_EQ(seen, 0x2Fu);
  EXPECT_EQ(memory.read32(0x44E10800), 0x2Fu);
}

TEST_F(Memory, UnknownAddressesMapUnlessStrict) {
  std::uint32_t* stray = word(0x12345678);
  ASSERT_NE(stray, nullptr);
  EXPECT_EQ(*stray, 0u);
  *stray = 7;
  EXPECT_EQ(memory.read32(0x12345678), 7u);

  // Strict mode refuses new addresses outside the profile's blocks; what was mapped earlier stays
  // reachable.
  memory.setStrict(true);
  EXPECT_EQ(word(0x23456000), nullptr);
  EXPECT_EQ(error, ENXIO);
  EXPECT_NE(word(0x12345678), nullptr);  // already in use before strict mode
  EXPECT_NE(word(0x4A10100C), nullptr);  // a register block of the profile
}

TEST_F(Memory, InvalidRangesAndInjectedFaults) {
  EXPECT_EQ(memory.map(0x1000, 0, error), nullptr);
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(memory.map(0xFFFFFFFE, 4, error), nullptr);  // runs past the 32-bit bus
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(memory.map(1ull << 32, 4, error), nullptr);
  EXPECT_EQ(error, EINVAL);

  // Two failures are armed, so the third try at the same address succeeds.
  memory.mapFaults().failNext(2, EAGAIN);
  EXPECT_EQ(word(0x44E07000), nullptr);
  EXPECT_EQ(error, EAGAIN);
  EXPECT_EQ(word(0x44E07000), nullptr);
  EXPECT_NE(word(0x44E07000), nullptr);

  // The fault belongs to an address, not to a call: 0x4A101000 with length 0x100 covers 0x4A10100C
  // and fails, while the word at 0x4A101010 begins just past it and maps.
  memory.failMappingsOf(0x4A10100C, ENOMEM);
  EXPECT_EQ(word(0x4A101000, 0x100), nullptr);  // a range that covers the address
  EXPECT_EQ(error, ENOMEM);
  EXPECT_NE(word(0x4A101010), nullptr);

  auto log = memory.mappings();
  // Refused mappings are logged too: three invalid ranges, three tries at 0x44E07000, then the two
  // around the faulty address at index 6 and 7.
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[6].physical, 0x4A101000u);
  EXPECT_EQ(log[6].length, 0x100u);
  EXPECT_EQ(log[6].error, ENOMEM);
  EXPECT_EQ(log[7].error, 0);
}

TEST_F(Memory, ContiguousBuffersHaveFakePhysicalAddressesThatMapBack) {
  void* a = memory.allocContiguous(100, error);
  void* b = memory.allocContiguous(5000, error);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::uint64_t pa = 0, pb = 0;
  ASSERT_TRUE(memory.physicalAddress(a, pa, error));
  ASSERT_TRUE(memory.physicalAddress(b, pb, error));
  EXPECT_EQ(pa, PhysicalMemory::kPoolBase);
  EXPECT_EQ(pb, PhysicalMemory::kPoolBase + 0x1000);  // page-granular
  // 100 bytes take one 0x1000 page and 5000 bytes take two, 0x3000 together.
  EXPECT_EQ(memory.poolInUse(), 0x3000u);

  std::memset(b, 0xAB, 5000);
  auto* again = static_cast<std::uint8_t*>(memory.map(pb + 4096, 4, error));
  EXPECT_EQ(again, static_cast<std::uint8_t*>(b) + 4096);
  EXPECT_EQ(again[0], 0xAB);

  // A released address comes back zero-filled for the next owner.
  ASSERT_TRUE(memory.releaseContiguous(b, 5000, error));
  // 8192 bytes fill exactly the two pages that b gave back, so the same address returns; byte 10
  // held 0xAB before the release.
  void* c = memory.allocContiguous(8192, error);
  EXPECT_EQ(c, b);
  EXPECT_EQ(static_cast<std::uint8_t*>(c)[10], 0);
  // A release must name the start of a block; a pointer 8 bytes into it is refused.
  EXPECT_FALSE(memory.releaseContiguous(static_cast<std::uint8_t*>(c) + 8, 8, error));
  EXPECT_EQ(error, EINVAL);
  int local;
  EXPECT_FALSE(memory.physicalAddress(&local, pa, error));
}

TEST_F(Memory, PoolCapAndFaults) {
  memory.setPoolCapacity(0x4000);
  void* a = memory.allocContiguous(0x3000, error);
  ASSERT_NE(a, nullptr);
  // One page of the four is left: 0x1001 bytes round up to two pages and do not fit, 0x1000 bytes
  // do.
  EXPECT_EQ(memory.allocContiguous(0x1001, error), nullptr);
  EXPECT_EQ(error, ENOMEM);
  EXPECT_NE(memory.allocContiguous(0x1000, error), nullptr);
  EXPECT_EQ(memory.allocContiguous(0, error), nullptr);
  EXPECT_EQ(error, EINVAL);
  ASSERT_TRUE(memory.releaseContiguous(a, 0x3000, error));
  memory.allocFaults().failNext(1, ENOMEM);
  EXPECT_EQ(memory.allocContiguous(16, error), nullptr);
  EXPECT_NE(memory.allocContiguous(16, error), nullptr);
  // The one-page block and the last 16-byte block remain; a was released and the failed requests
  // left nothing behind.
  EXPECT_EQ(memory.poolBlocks(), 2u);
}

// A set/clear register pair as GPIO banks have it.
struct SetClearModel : sim::RegisterModel {
  // Offset, old value and new value of each reported write, in order.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> writes;
  std::uint64_t last_tick = 0;
  void reset(sim::RegisterBlock& block) override { block.write(0x0, 0x50600801); }
  void written(sim::RegisterBlock& block, std::uint32_t offset, std::uint32_t old_value,
               std::uint32_t new_value) override {
    writes.emplace_back(offset, old_value, new_value);
    // Bits written to the set register are ORed into the output register, then the set register is
    // cleared, so the next write starts again from an old value of 0.
    if (offset == 0x194) {
      block.write(0x13C, block.read(0x13C) | new_value);
      block.write(0x194, 0);
    }
  }
  void tick(sim::RegisterBlock&, std::uint64_t now_ns) override { last_tick = now_ns; }
};

TEST_F(Memory, ModelsSeeTheProgramsWritesOnTheTick) {
  auto model = std::make_shared<SetClearModel>();
  ASSERT_TRUE(memory.attach("gpio1", model));
  EXPECT_FALSE(memory.attach("no such block", model));
  // 0x198 bytes reach just past the set register at 0x194, the highest one used here.
  auto* bank = static_cast<std::uint32_t*>(memory.map(0x4804C000, 0x198, error));
  ASSERT_NE(bank, nullptr);
  EXPECT_EQ(bank[0], 0x50600801u);  // reset value, not reported as a write

  bank[0x194 / 4] = 0x8;
  EXPECT_TRUE(model->writes.empty());  // nothing happens between ticks
  machine.advance(1);
  // One entry, although the model itself wrote two registers while handling it: its own writes are
  // not reported back.
  ASSERT_EQ(model->writes.size(), 1u);
  EXPECT_EQ(model->writes[0], std::make_tuple(0x194u, 0u, 0x8u));
  EXPECT_EQ(bank[0x13C / 4], 0x8u);
  EXPECT_EQ(bank[0x194 / 4], 0u);
  EXPECT_EQ(model->last_tick, 1000000u);

  memory.write32(0x4804C000 + 0x138, 0xFF);  // the hardware's side: an input level
  bank[0x194 / 4] = 0x10;
  machine.advance(2);
  // Only the set register's write was added; the input level written through write32 is not
  // reported as the program's.
  ASSERT_EQ(model->writes.size(), 2u);
  EXPECT_EQ(std::get<0>(model->writes[1]), 0x194u);
  // 0x8 from the first round stays and 0x10 joins it.
  EXPECT_EQ(bank[0x13C / 4], 0x18u);
  EXPECT_EQ(model->last_tick, 3000000u);
  EXPECT_EQ(machine.nowNs(), 3000000u);
}

TEST(MachineClock, RealTimeTicksOnItsOwnThread) {
  sim::Machine machine(sim::Profile::for_machine("x"));
  // The block must exist before attach(), which refuses a name it does not know.
  machine.memory().addBlock({"probe", 0x10000000, 0x1000});
  struct Counter : sim::RegisterModel {
    // Atomic because the clock thread counts while the test thread polls.
    std::atomic<int> ticks{0};
    void tick(sim::RegisterBlock&, std::uint64_t) override { ++ticks; }
  };
  auto counter = std::make_shared<Counter>();
  machine.memory().attach("probe", counter);
  machine.startRealTime();
  EXPECT_TRUE(machine.realTime());
  machine.advance(1000);  // ignored in real time
  // Polls up to 2000 times with a 1 ms sleep, so a clock that never ticks fails the check below
  // instead of hanging the test.
  for (int i = 0; i < 2000 && counter->ticks < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  machine.stopRealTime();
  EXPECT_GE(counter->ticks.load(), 5);
  EXPECT_FALSE(machine.realTime());
  EXPECT_GT(machine.nowNs(), 0u);
  EXPECT_LT(machine.nowNs(), 1000000000000ull);
}

}  // namespace
