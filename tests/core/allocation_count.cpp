#include "core/AllocationCount.h"

#include <cstdlib>
#include <new>

namespace {

thread_local long allocation_count_of_thread = 0;

// Out of line, so that the compiler does not pair an inlined malloc with a
// free of another allocation function.
[[gnu::noinline]] void allocation_count_release(void* memory) noexcept { std::free(memory); }

}  // namespace

void* operator new(std::size_t size) {
  ++allocation_count_of_thread;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { allocation_count_release(memory); }
void operator delete(void* memory, std::size_t) noexcept { allocation_count_release(memory); }

long test::thread_allocations() { return allocation_count_of_thread; }
