/*
 * A test model attached to one register bank records the stores, reads and tick-time changes that
 * the simulated memory hands it, and the tests compare those records with the memory's contents.
 * Stores through the reg:: functions arrive at once, while writes through a bare pointer arrive on
 * the next board tick. The same stores also enter a write log of bounded length. The last two
 * tests leave the model aside and check that overlapping mappings share storage and that named
 * blocks have the expected base and size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "sim/Machine.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/SimulatedBoard.h"

namespace {

using sim::PhysicalMemory;

// A set/clear pair where every store counts, and a counter computed on read.
struct HookedBank : sim::RegisterModel {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stores;  // offset, value
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> tick_writes;
  std::uint32_t reads = 0;
  void stored(sim::RegisterBlock& block, const sim::RegisterStore& store) override {
    stores.emplace_back(store.offset, store.value);
    // Offset 0x194 sets bits in 0x13C and 0x190 clears them, so storing 0x1 then 0x4 to 0x194
    // leaves 0x5. Both update the word by read, modify and write, which needs the hook calls to
    // run one at a time.
    if (store.offset == 0x194) block.write(0x13C, block.read(0x13C) | store.value);
    if (store.offset == 0x190) block.write(0x13C, block.read(0x13C) & ~store.value);
    // Forwarding only this offset keeps the other stores out of tick_writes, so a test can tell
    // the two paths apart.
    if (store.offset == 0x8) sim::RegisterModel::stored(block, store);  // the default: as a written word
  }
  void written(sim::RegisterBlock&, std::uint32_t offset, std::uint32_t old_value, std::uint32_t new_value) override {
    tick_writes.emplace_back(offset, old_value, new_value);
  }
  void read(sim::RegisterBlock& block, std::uint32_t offset, unsigned) override {
    // The hook puts the new count into the register itself, and the load that follows picks it up.
    if (offset == 0x3C) block.write(0x3C, ++reads);
  }
};

struct RegisterHooks : testing::Test {
  test::SimulatedBoard board;
  PhysicalMemory& memory = board->memory();
  // The test keeps its own shared pointer so it can look at the records after the memory has been
  // given the model.
  std::shared_ptr<HookedBank> model = std::make_shared<HookedBank>();
  mio::Address bank = 0;

  void SetUp() override {
    ASSERT_TRUE(memory.attach("gpio1", model));
    // 0x198 bytes is just enough to reach the word at 0x194, the highest offset used here.
    ASSERT_TRUE(mio::map(0x198, 0x4804C000, bank));
    // Starting from an empty log lets a test compare the whole log with its own stores.
    memory.clearWriteLog();
  }
};

TEST_F(RegisterHooks, EveryStoreReachesTheModelAtOnceAndInOrder) {
  reg::write32(bank + 0x194, 0x1);
  reg::write32(bank + 0x194, 0x4);  // the same tick: both count
  EXPECT_EQ(memory.read32(0x4804C13C), 0x5u);
  reg::write32(bank + 0x190, 0x1);
  EXPECT_EQ(memory.read32(0x4804C13C), 0x4u);
  ASSERT_EQ(model->stores.size(), 3u);
  EXPECT_EQ(model->stores[1], std::make_pair(0x194u, 0x4u));

  // The shadow followed the stores: the tick reports none of them again.
  board->advance(1);
  EXPECT_TRUE(model->tick_writes.empty());

  // A plain-pointer write still reaches the model on the tick.
  *reinterpret_cast<volatile std::uint32_t*>(bank + 0x20) = 7;
  // Nothing intercepts a bare pointer write, so the model cannot know of it until the tick.
  EXPECT_TRUE(model->tick_writes.empty());
  board->advance(1);
  ASSERT_EQ(model->tick_writes.size(), 1u);
  EXPECT_EQ(model->tick_writes[0], std::make_tuple(0x20u, 0u, 7u));

  // The default store hook hands a changed word over at once.
  reg::write16(bank + 0x8, 0xBEEF);
  // One entry came from the tick and one from this store, without a further advance. The 16-bit
  // store is reported as the whole word, 0xBEEF.
  ASSERT_EQ(model->tick_writes.size(), 2u);
  EXPECT_EQ(model->tick_writes[1], std::make_tuple(0x8u, 0u, 0xBEEFu));
}

TEST_F(RegisterHooks, ReadHookRunsBeforeTheLoad) {
  EXPECT_EQ(reg::read32(bank + 0x3C), 1u);
  EXPECT_EQ(reg::read32(bank + 0x3C), 2u);
  // A narrow read counts like a full one. The byte read at 0x40 also calls the hook, but the
  // offset test leaves the counter at 3.
  EXPECT_EQ(reg::read16(bank + 0x3C), 3u);
  EXPECT_EQ(reg::read8(bank + 0x40), 0u);
  EXPECT_EQ(model->reads, 3u);
}

TEST_F(RegisterHooks, WriteLogKeepsEveryStoreInOrder) {
  reg::write32(bank + 0x134, 0xFFFFFFFE);
  reg::write16(bank + 0x10, 0x1234);
  reg::write8(bank + 0x11, 0xAB);
  mio::Address pad = 0;
  ASSERT_TRUE(mio::map(4, 0x44E10800, pad));  // a block without a model is logged too
  reg::write32(pad, 0x2F);
  std::vector<PhysicalMemory::Write> expected = {
      {0x4804C134, 4, 0xFFFFFFFE}, {0x4804C010, 2, 0x1234}, {0x4804C011, 1, 0xAB}, {0x44E10800, 4, 0x2F}};
  EXPECT_EQ(memory.writeLog(), expected);
  // The byte at 0x11 is the upper half of the little-endian halfword 0x1234, so 0xAB replaces 0x12
  // and 0x34 stays.
  EXPECT_EQ(memory.read32(0x4804C010), 0xAB34u);

  memory.clearWriteLog();
  EXPECT_TRUE(memory.writeLog().empty());
  memory.setWriteLogCapacity(2);
  for (std::uint32_t i = 0; i < 5; ++i) reg::write32(pad, i);
  expected = {{0x44E10800, 4, 3}, {0x44E10800, 4, 4}};
  EXPECT_EQ(memory.writeLog(), expected);  // the newest entries
}

TEST_F(RegisterHooks, ConcurrentSetWritesAreNeverLost) {
  constexpr int kRounds = 2000;
  // Each thread toggles its own bit in the shared word and ends with a set. If the two updates
  // interleaved, one thread could write back a stale copy of the other's bit.
  auto writer = [this](std::uint32_t bit) {
    for (int i = 0; i < kRounds; ++i) {
      reg::write32(bank + 0x194, bit);
      reg::write32(bank + 0x190, bit);
    }
    reg::write32(bank + 0x194, bit);
  };
  std::thread a(writer, 0x8u), b(writer, 0x80u);
  // Ticks run while the writers are storing, so the tick's comparison is exercised against stores
  // in progress.
  for (int i = 0; i < 50; ++i) board->advance(1);
  a.join();
  b.join();
  EXPECT_EQ(memory.read32(0x4804C13C), 0x88u);
  // Each writer makes 2 x 2000 stores plus the final one, 4001, so 8002 must be recorded in all.
  EXPECT_EQ(model->stores.size(), std::size_t(2 * (2 * kRounds + 1)));
}

TEST(RegisterMap, OverlappingMappingsOfTheClockModuleSeeOneWord) {
  test::SimulatedBoard board;
  mio::Address dpll = 0, prcm = 0;
  ASSERT_TRUE(mio::map(256, 0x44E00500, dpll));
  ASSERT_TRUE(mio::map(0x3000, 0x44E00000, prcm));
  reg::write32(dpll + 0x1C, 0x2);
  // Both views reach physical address 0x44E0051C: 0x44E00500 + 0x1C and 0x44E00000 + 0x51C.
  EXPECT_EQ(reg::read32(prcm + 0x500 + 0x1C), 0x2u);
}

TEST(RegisterMap, ProfileRegionsTheBoardsAddress) {
  struct Case {
    const char* machine;
    const char* block;
    std::uint64_t base;
    std::uint32_t size;
  } cases[] = {
      {sim::Profile::kAm335xMachine, "pwmss0", 0x48300000, 0x2000},
      {sim::Profile::kAm335xMachine, "pwmss2", 0x48304000, 0x2000},
      {sim::Profile::kAm335xMachine, "ocmc_ram", 0x40300000, 0x10000},
      {sim::Profile::kAm335xMachine, "control_module", 0x44E10000, 0x20000},
      {sim::Profile::kAm572xMachine, "timer10", 0x48086000, 0x1000},
      {sim::Profile::kAm572xMachine, "pruss2", 0x4B280000, 0x80000},
      {sim::Profile::kAm572xMachine, "ocmc_ram1", 0x40300000, 0x80000},
  };
  for (const auto& c : cases) {
    sim::Machine machine(sim::Profile::for_machine(c.machine));
    sim::RegisterBlock* block = machine.memory().block(c.block);
    ASSERT_NE(block, nullptr) << c.block;
    EXPECT_EQ(block->base(), c.base) << c.block;
    EXPECT_EQ(block->size(), c.size) << c.block;
  }
  // The eQEP window of the last PWM subsystem stays inside its block.
  sim::Machine machine(sim::Profile::for_machine(sim::Profile::kAm335xMachine));
  // The window's last byte is 0x4830517F, and the block runs to 0x48305FFF.
  EXPECT_EQ(machine.memory().blockAt(0x48304180 + 0xFFF)->name(), "pwmss2");
  EXPECT_EQ(machine.memory().block("ocmc_ram")->kind(), sim::RegionKind::ram);
  EXPECT_EQ(PhysicalMemory::kDefaultPoolCapacity, 256u << 20);
}

}  // namespace
