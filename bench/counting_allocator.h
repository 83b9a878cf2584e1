#pragma once
// Replaces the global allocation functions of a benchmark program with ones
// that count the calls and the bytes asked for, so that a benchmark can
// report what building a node costs the heap. Include it in exactly one
// source file of the program.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "counting_counters.h"

namespace counting {

// Out of line, as is release: with both inlined, the compiler pairs a
// replaced new with free and warns of a mismatch that is none.
[[gnu::noinline]] inline void* allocate(std::size_t size, std::size_t alignment) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  ++thread_allocations;
  bytes.fetch_add(size, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = alignment <= alignof(std::max_align_t) ? std::malloc(size)
                                                   : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  return p;
}

[[gnu::noinline]] inline void release(void* p) noexcept { std::free(p); }

}  // namespace counting

void* operator new(std::size_t size) {
  if (void* p = counting::allocate(size, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counting::allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counting::allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = counting::allocate(size, static_cast<std::size_t>(alignment))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void* p) noexcept { counting::release(p); }
void operator delete[](void* p) noexcept { counting::release(p); }
void operator delete(void* p, std::size_t) noexcept { counting::release(p); }
void operator delete[](void* p, std::size_t) noexcept { counting::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { counting::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counting::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counting::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counting::release(p); }
