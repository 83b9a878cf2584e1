#pragma once
// The counters of the counting allocator (counting_allocator.h): what the
// other sources of a program that replaces its allocation functions read,
// without defining the replacements a second time.

#include <atomic>
#include <cstdint>

namespace counting {

inline std::atomic<std::uint64_t> allocations{0};
inline std::atomic<std::uint64_t> bytes{0};
// The allocations of the calling thread: what a test of one thread's work
// reads while other threads of the program allocate.
inline thread_local std::uint64_t thread_allocations = 0;

struct Snapshot {
  std::uint64_t allocations;
  std::uint64_t bytes;
};

inline Snapshot now() {
  return {allocations.load(std::memory_order_relaxed), bytes.load(std::memory_order_relaxed)};
}

}  // namespace counting
