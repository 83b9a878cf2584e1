#include "std/platform/malloc_stats.h"

#include <malloc.h>

#include <mutex>

namespace heap {

namespace {

struct CoreCounts {
  std::mutex mutex;
  bool sampled = false;
  std::size_t core = 0;  // arenas plus mapped blocks at the last sample
  std::uint32_t allocations = 0;
  std::uint32_t frees = 0;
};

CoreCounts& core_counts() {
  // Never destroyed: a monitor may report from a static destructor.
  static CoreCounts* counts = new CoreCounts;
  return *counts;
}

}  // namespace

MallocStats malloc_stats() {
  const struct mallinfo2 info = mallinfo2();
  MallocStats stats;
  stats[MallocStats::kInUse] = static_cast<std::uint32_t>(info.uordblks + info.hblkhd);
  stats[MallocStats::kSmallBlocksInUse] = static_cast<std::uint32_t>(info.usmblks);
  CoreCounts& counts = core_counts();
  const std::size_t core = info.arena + info.hblkhd;
  std::lock_guard<std::mutex> lock(counts.mutex);
  if (counts.sampled && core > counts.core) ++counts.allocations;
  if (counts.sampled && core < counts.core) ++counts.frees;
  counts.core = core;
  counts.sampled = true;
  stats[MallocStats::kCoreAllocations] = counts.allocations;
  stats[MallocStats::kCoreFrees] = counts.frees;
  return stats;
}

}  // namespace heap
