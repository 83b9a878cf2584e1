#include "test/MallocMonitor.h"

#include <iostream>

using heap::MallocStats;

void MallocMonitor::start(const std::string& name) { start(name, heap::malloc_stats()); }

void MallocMonitor::start(const std::string& name, const MallocStats& now) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name;
  start_ = now;
  current_ = now;
}

void MallocMonitor::sample() { sample(heap::malloc_stats()); }

void MallocMonitor::sample(const MallocStats& now) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = now;
}

void MallocMonitor::report() { report(heap::malloc_stats(), std::cout); }

void MallocMonitor::report(const MallocStats& now, std::ostream& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = now;
  // Without core activity the figures say nothing worth a line.
  if (current_[MallocStats::kCoreAllocations] == start_[MallocStats::kCoreAllocations] &&
      current_[MallocStats::kCoreFrees] == start_[MallocStats::kCoreFrees])
    return;
  write(out);
}

std::int64_t MallocMonitor::memoryUsedKBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return memoryUsedKBytesLocked();
}

std::int64_t MallocMonitor::memoryUsedKBytesLocked() const {
  const auto in_use = [](const MallocStats& stats) {
    return static_cast<std::int64_t>(stats[MallocStats::kInUse]) +
           static_cast<std::int64_t>(stats[MallocStats::kSmallBlocksInUse]);
  };
  return (in_use(current_) - in_use(start_)) / 1000;
}

void MallocMonitor::write(std::ostream& out) const {
  // Counters grow modulo 2^32, as the block's words do.
  const auto growth = [&](std::size_t word) { return static_cast<std::uint32_t>(current_[word] - start_[word]); };
  out << "Malloc monitor: " << name_ << std::endl;
  out << "   Memory used: " << memoryUsedKBytesLocked() << std::endl;
  out << "   Allocations performed: " << growth(MallocStats::kAllocations) << std::endl;
  out << "   Realloc performed: " << growth(MallocStats::kReallocations) << std::endl;
  out << "   Frees performed: " << growth(MallocStats::kFrees) << std::endl;
  out << "   *Core allocations performed: " << growth(MallocStats::kCoreAllocations) << std::endl;
  out << "   *Core de-allocations performed: " << growth(MallocStats::kCoreFrees) << std::endl;
}
