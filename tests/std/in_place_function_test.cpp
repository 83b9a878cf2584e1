/*
 * Tests InPlaceFunction, a callable wrapper that stores its target inside itself. The global
 * operator new is replaced by one that counts, so a test can compare the count before and after a
 * stretch of code. Tracked does the same for the lifetimes of stored targets.
 */
#include "std/InPlaceFunction.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

// Counts the allocations of this test binary, so that a test can show that a
// stretch of code made none.
namespace {
// Atomic because any thread may allocate, and constant-initialized, so it is ready for allocations
// made during static initialization.
std::atomic<long> in_place_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  in_place_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may return null for a size of 0, which operator new must not do.
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using Getter = InPlaceFunction<int()>;

// Leaves at most 8 bytes beside the 32 bytes of target state.
static_assert(sizeof(Getter) <= 40);
static_assert(alignof(Getter) == 8);

// Counts its live copies.
struct Tracked {
  explicit Tracked(int* live) : live(live) { ++*live; }
  Tracked(const Tracked& other) : live(other.live) { ++*live; }
  // A move counts as another live object, because the source still runs its destructor.
  Tracked(Tracked&& other) noexcept : live(other.live) { ++*live; }
  ~Tracked() { --*live; }
  int operator()() const { return 7; }
  int* live;
};

TEST(InPlaceFunction, NeverInstalledDoesNothing) {
  Getter empty;
  EXPECT_FALSE(empty);
  // An empty wrapper returns a default value of its result type instead of throwing.
  EXPECT_EQ(empty(), 0);
  InPlaceFunction<void()> nothing;
  nothing();
  InPlaceFunction<std::string(int)> text;
  EXPECT_EQ(text(3), "");
}

TEST(InPlaceFunction, ThirtyTwoBytesOfStateCallWithoutAllocating) {
  const long before = in_place_allocations.load();
  std::array<std::int64_t, 4> numbers{1, 2, 3, 4};
  Getter sum([numbers] { return static_cast<int>(numbers[0] + numbers[1] + numbers[2] + numbers[3]); });
  Getter copy(sum);
  Getter moved(std::move(copy));
  Getter assigned;
  assigned = moved;
  int calls = 0;
  InPlaceFunction<void(int)> counter([&calls](int n) { calls += n; });
  counter(2);
  counter(3);
  // Compared before the other checks, so that only the wrappers lie between the two readings.
  EXPECT_EQ(in_place_allocations.load(), before);
  EXPECT_EQ(sum(), 10);
  EXPECT_EQ(moved(), 10);
  EXPECT_EQ(assigned(), 10);
  EXPECT_FALSE(copy);  // moved from
  EXPECT_EQ(copy(), 0);
  EXPECT_EQ(calls, 5);
}

TEST(InPlaceFunction, StatefulTargetsKeepTheirStateAcrossCalls) {
  Getter next([n = 0]() mutable { return ++n; });
  EXPECT_EQ(next(), 1);
  EXPECT_EQ(next(), 2);
  const Getter& view = next;
  // Calling through a const reference still advances the stored counter.
  EXPECT_EQ(view(), 3);
}

TEST(InPlaceFunction, TargetsAreDestroyedOnceEach) {
  int live = 0;
  {
    Getter a{Tracked(&live)};
    EXPECT_EQ(live, 1);
    Getter b(a);
    EXPECT_EQ(live, 2);
    // The source's target is destroyed by the move, so the count stays at 2.
    Getter c(std::move(b));
    EXPECT_EQ(live, 2);
    a = c;  // the old target goes
    EXPECT_EQ(live, 2);
    a = Getter();
    EXPECT_EQ(live, 1);
    EXPECT_EQ(c(), 7);
    c.reset();
    EXPECT_EQ(live, 0);
    c = Getter(Tracked(&live));
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);
}

}  // namespace
