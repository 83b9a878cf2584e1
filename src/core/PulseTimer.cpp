#include "core/PulseTimer.h"

#include <utility>

#include "std/platform/threads.h"

PulseTimer& PulseTimer::instance() {
  static PulseTimer timer;
  return timer;
}

PulseTimer::~PulseTimer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PulseTimer::after(std::uint64_t delay_ms, std::function<void()> reset) {
  // A day and more is as good as never; the cap keeps the time point in range.
  constexpr std::uint64_t kLongest = 1000ull * 3600 * 24 * 365;
  const auto when = Clock::now() + std::chrono::milliseconds(delay_ms < kLongest ? delay_ms : kLongest);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    due_.emplace(when, std::move(reset));
    if (!thread_.joinable()) thread_ = std::thread(&PulseTimer::run, this);
  }
  changed_.notify_all();
}

void PulseTimer::run() {
  threads::set_name(threads::current_id(), "pulse_timer");
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto first = due_.begin();
    if (Clock::now() < first->first) {
      changed_.wait_until(lock, first->first);
      continue;
    }
    std::function<void()> reset = std::move(first->second);
    due_.erase(first);
    lock.unlock();
    try {
      reset();
    } catch (...) {
      // A throwing subscriber must not end the other pulses.
    }
    lock.lock();
  }
}
