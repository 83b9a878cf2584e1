#pragma once
// The process's heap statistics as the device's C library keeps them: a block
// of 15 unsigned 32-bit counters. This host's C library has no such block;
// the words that the heap monitor reads are filled from mallinfo2:
//  - memory in use: the bytes handed out from the heap arenas plus those in
//    blocks mapped on their own;
//  - memory in use in small blocks: the small-block figure (0 with this
//    allocator, whose arenas' figure already holds them);
//  - core allocations and de-allocations: counted here, one for each sample
//    that finds the arenas plus the mapped blocks grown, or shrunk, since the
//    process's previous sample, whoever took it;
//  - allocations, frees and reallocations: not counted on this host (0).
// A caller that wants its own allocations seen as core activity samples
// right after them.
//
// Threads: any thread may sample; the counts are kept under one lock.

#include <array>
#include <cstdint>

namespace heap {

struct MallocStats {
  static constexpr std::size_t kWords = 15;
  // The words the monitor reads, counted from 0.
  static constexpr std::size_t kSmallBlocksInUse = 4;
  static constexpr std::size_t kInUse = 5;
  static constexpr std::size_t kCoreAllocations = 6;
  static constexpr std::size_t kCoreFrees = 7;
  static constexpr std::size_t kFrees = 9;
  static constexpr std::size_t kAllocations = 10;
  static constexpr std::size_t kReallocations = 11;

  std::array<std::uint32_t, kWords> words{};

  std::uint32_t operator[](std::size_t word) const { return words[word]; }
  std::uint32_t& operator[](std::size_t word) { return words[word]; }
};

// A copy of the block now.
MallocStats malloc_stats();

}  // namespace heap
