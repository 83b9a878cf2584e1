// The heap record and the heap monitor node: when a report writes and what,
// the growth figure in units of 1000 bytes, the monitor's heap test at its
// initialisation, its one-second line and its last report.
#include "test/MallocMonitor.h"
#include "test/MemMonitor.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "std/platform/malloc_stats.h"
#include "support/BareRoot.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/FactoryNode.h"
#include "support/StopAndDestroy.h"

namespace {

using heap::MallocStats;

// Makes a snapshot with chosen figures. The three call counters get fixed values, so a test that
// wants a difference overwrites them in its later snapshot: 103 against 100 reads as 3
// allocations.
MallocStats heap_block(std::uint32_t in_use, std::uint32_t small, std::uint32_t core_allocations,
                       std::uint32_t core_frees) {
  MallocStats stats;
  // Words the record does not read hold values it must not show.
  for (std::size_t word = 0; word < MallocStats::kWords; ++word) stats[word] = 7777;
  stats[MallocStats::kInUse] = in_use;
  stats[MallocStats::kSmallBlocksInUse] = small;
  stats[MallocStats::kCoreAllocations] = core_allocations;
  stats[MallocStats::kCoreFrees] = core_frees;
  stats[MallocStats::kAllocations] = 100;
  stats[MallocStats::kReallocations] = 10;
  stats[MallocStats::kFrees] = 50;
  return stats;
}

// Reports into a string, so that a report which writes nothing can be recognised as an empty text.
std::string report(MallocMonitor& record, const MallocStats& now) {
  std::ostringstream out;
  record.report(now, out);
  return out.str();
}

TEST(MallocMonitorRecord, WithoutCoreActivityAReportWritesNothing) {
  MallocMonitor record;
  record.start("quiet", heap_block(50000, 100, 3, 2));
  // Bytes in use, small blocks and call counters all grow, but the core counters stay at 3 and 2.
  // Those two alone decide whether a report is written.
  MallocStats later = heap_block(900000, 5000, 3, 2);
  later[MallocStats::kAllocations] = 5000;
  later[MallocStats::kFrees] = 4000;
  EXPECT_EQ(report(record, later), "");
}

TEST(MallocMonitorRecord, AReportWritesTheSevenLinesOfTheGrowth) {
  MallocMonitor record;
  record.start("leakMemFunc", heap_block(50000, 100, 3, 2));
  // Both kinds of memory count: 10050000 + 1100 less 50000 + 100 is 10001000 bytes, shown as
  // 10001.
  MallocStats later = heap_block(10050000, 1100, 4, 2);
  later[MallocStats::kAllocations] = 103;
  later[MallocStats::kReallocations] = 11;
  later[MallocStats::kFrees] = 52;
  EXPECT_EQ(report(record, later),
            "Malloc monitor: leakMemFunc\n"
            "   Memory used: 10001\n"
            "   Allocations performed: 3\n"
            "   Realloc performed: 1\n"
            "   Frees performed: 2\n"
            "   *Core allocations performed: 1\n"
            "   *Core de-allocations performed: 0\n");
  // A de-allocation alone is core activity too.
  record.start("shrink", heap_block(50000, 0, 4, 2));
  // The same record was started again, so the figures are measured from the new baseline: core
  // frees go from 2 to 3 while core allocations stay at 4.
  EXPECT_NE(report(record, heap_block(40000, 0, 4, 3)).find("   *Core de-allocations performed: 1\n"),
            std::string::npos);
}

TEST(MallocMonitorRecord, TheGrowthIsInWholeThousandsOfBytesAndMayBeNegative) {
  struct Case {
    std::uint32_t in_use, small;
    std::int64_t kbytes;
  };
  // The division cuts towards zero: 50500 + 499 is 999 above the baseline and gives 0, and 49500
  // is 500 below it and gives 0, not -1. The last case grows by 3999950000 bytes, more than a
  // signed 32-bit number can hold.
  for (const Case& c : {Case{50999, 0, 0}, Case{50500, 499, 0}, Case{51000, 0, 1}, Case{49500, 0, 0},
                        Case{45000, 0, -5}, Case{0, 0, -50}, Case{4000000000u, 0, 3999950}}) {
    SCOPED_TRACE(c.in_use);
    MallocMonitor record;
    record.start("system", heap_block(50000, 0, 0, 0));
    // sample() is used in place of a report because the core counters do not move here, and a
    // report would write nothing.
    record.sample(heap_block(c.in_use, c.small, 0, 0));
    EXPECT_EQ(record.memoryUsedKBytes(), c.kbytes);
  }
}

// This host's allocator maps large blocks on their own, unless a freed one
// raised its threshold (the tests share one process): fixed here, a block of
// 10,000,000 bytes is always core memory taken and given back.
void map_large_blocks_on_their_own() { ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 128 * 1024), 1); }

TEST(MallocStatsOfThisHost, ABlockMappedOnItsOwnIsMemoryInUseAndCoreActivity) {
  map_large_blocks_on_their_own();
  const MallocStats before = heap::malloc_stats();
  // Far above the threshold of 128 * 1024 bytes set before, so the allocator maps the block on its
  // own.
  auto* block = static_cast<char*>(std::malloc(20000000));
  ASSERT_NE(block, nullptr);
  block[0] = '1';
  // Tells the compiler that the block may be read here. Otherwise it could drop the allocation
  // together with its free, and the counters would not move.
  asm volatile("" : : "r"(block) : "memory");
  const MallocStats holding = heap::malloc_stats();
  std::free(block);
  const MallocStats after = heap::malloc_stats();
  // At least, not exactly: the mapping also holds the allocator's own header and is rounded up to
  // whole pages.
  EXPECT_GE(static_cast<std::int64_t>(holding[MallocStats::kInUse]) - before[MallocStats::kInUse], 20000000);
  EXPECT_EQ(holding[MallocStats::kCoreAllocations], before[MallocStats::kCoreAllocations] + 1);
  EXPECT_EQ(after[MallocStats::kCoreFrees], holding[MallocStats::kCoreFrees] + 1);
  // Not counted on this host.
  EXPECT_EQ(holding[MallocStats::kAllocations], 0u);
  EXPECT_EQ(holding[MallocStats::kFrees], 0u);
  EXPECT_EQ(holding[MallocStats::kReallocations], 0u);
}

// The base class holds the node, which lets a test destroy the monitor early through node.reset().
struct MemMonitorNode : test::FactoryNode {
  void SetUp() override {
    // Set before the base builds anything, so that the monitor's large blocks are mapped on their
    // own whatever earlier tests in this process did to the threshold.
    map_large_blocks_on_their_own();
    FactoryNode::SetUp();
  }
  // Built and given its configuration, its service's thread not started:
  // the tests call the handlers themselves.
  MemMonitor& made() {
    MemMonitor& monitor = factoryMade<MemMonitor>("mem_monitor", test::named(root.get(), "mem_monitor"));
    monitor.init0();
    monitor.init1();
    monitor.init2();
    return monitor;
  }
};

// Ends right before the figure, so its length gives the place where the number starts.
constexpr const char* kLeakReport = "Malloc monitor: leakMemFunc\n   Memory used: ";
constexpr const char* kNonLeakReport = "Malloc monitor: nonLeakMemFunc\n   Memory used: ";

TEST_F(MemMonitorNode, TheHeapTestReportsTheKeptAndTheFreedBlock) {
  MemMonitor& monitor = made();
  EXPECT_EQ(monitor.my_service.rate.value.get(), 1.0);
  test::CapturedOutput output;
  // Emitted by hand because made() leaves out the last pass.
  monitor.get(EVENT_NODE_INITIALIZED).emit();
  const std::string text = output.text();
  EXPECT_TRUE(test::in_order(test::log_messages(text), {"Heap memory test: "})) << text;
  const auto leak = text.find(kLeakReport);
  const auto non_leak = text.find(kNonLeakReport);
  ASSERT_NE(leak, std::string::npos) << text;
  ASSERT_NE(non_leak, std::string::npos) << text;
  // The order is needed further down: the first report is cut out as the text between the two
  // positions.
  ASSERT_LT(leak, non_leak);
  const long kept = std::stol(text.substr(leak + std::strlen(kLeakReport)));
  // The kept block of 10,000,000 bytes makes 10000 in units of 1000. The margins leave room for
  // the allocator's overhead and for small changes elsewhere in the process.
  EXPECT_GE(kept, 9990);
  EXPECT_LE(kept, 10100);
  const std::string leak_report = text.substr(leak, non_leak - leak);
  EXPECT_NE(leak_report.find("\n   *Core allocations performed: 1\n"), std::string::npos) << leak_report;
  const long freed = std::stol(text.substr(non_leak + std::strlen(kNonLeakReport)));
  // The freed block leaves next to nothing behind. A range around zero is used because other
  // allocations may shift the figure either way.
  EXPECT_LT(freed, 100);
  EXPECT_GT(freed, -100);
  const std::string non_leak_report = text.substr(non_leak);
  // The call counters read 0 because this host does not count them. The block still shows as one
  // core allocation and one de-allocation, and that activity is why a report is written at all.
  for (const char* line : {"\n   Allocations performed: 0\n", "\n   Realloc performed: 0\n", "\n   Frees performed: 0\n",
                           "\n   *Core allocations performed: 1\n", "\n   *Core de-allocations performed: 1\n"})
    EXPECT_NE(non_leak_report.find(line), std::string::npos) << line << "\n" << non_leak_report;
}

TEST_F(MemMonitorNode, TheSecondLineLogsTheGrowthAndTheLastReportComesAtDestruction) {
  MemMonitor& monitor = made();
  test::CapturedOutput output;
  // Called directly, so that the block it keeps is part of the growth that onProcess() measures
  // next.
  monitor.heapTest();
  monitor.onProcess();
  EXPECT_GE(monitor.system.memoryUsedKBytes(), 9990);
  // Destroys the monitor, which writes its last report. The output is read only afterwards, and
  // the reference to the monitor must not be used from here on.
  node.reset();
  const std::string text = output.text();
  bool logged = false;
  for (const std::string& message : test::log_messages(text)) {
    if (message.rfind("System heap memory usage: ", 0) != 0) continue;
    const std::string figure = message.substr(std::strlen("System heap memory usage: "));
    // " KBytes" has 7 characters. The size check comes first because size() - 7 would wrap round
    // on a shorter text, and the number is read only once the ending fits.
    logged = figure.size() > 7 && figure.compare(figure.size() - 7, 7, " KBytes") == 0 && std::stol(figure) >= 9990;
  }
  EXPECT_TRUE(logged) << text;
  EXPECT_NE(text.find("Malloc monitor: system\n   Memory used: "), std::string::npos) << text;
}

}  // namespace
