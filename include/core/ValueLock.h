#pragma once
// The small lock of one shared value: a text or list field, a history ring.
// Four bytes, so that thousands of fields can each carry one. Uncontended it
// costs one compare-exchange to take and one atomic decrement to give back; a
// thread that finds it taken sleeps in the kernel (futex through
// std::atomic::wait) instead of spinning, so a high-priority control loop
// never spins against a preempted low-priority reader on a single core.
//
// Holders keep it only for a copy or a compare-and-assign: never across an
// event, a log call or anything else that may take another lock.

#include <atomic>
#include <cstdint>

class ValueLock {
 public:
  ValueLock() = default;
  ValueLock(const ValueLock&) = delete;
  ValueLock& operator=(const ValueLock&) = delete;

  void lock() noexcept {
    std::uint32_t expected = 0;
    if (state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    // 2 = taken and someone may be sleeping: the holder must wake a sleeper.
    if (expected != 2) expected = state_.exchange(2, std::memory_order_acquire);
    while (expected != 0) {
      state_.wait(2, std::memory_order_relaxed);
      expected = state_.exchange(2, std::memory_order_acquire);
    }
  }

  bool try_lock() noexcept {
    std::uint32_t expected = 0;
    return state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }

  void unlock() noexcept {
    if (state_.fetch_sub(1, std::memory_order_release) != 1) {
      state_.store(0, std::memory_order_release);
      state_.notify_one();
    }
  }

 private:
  std::atomic<std::uint32_t> state_{0};
};
