#pragma once
// The timer that ends delayed pulses (DigitalIO::pulseDelay): one thread of
// its own, "pulse_timer", started at the first pulse, which runs each reset
// when its time has come, earliest first. Kept apart from every context, so
// that an output falls on time while the general context is busy or paused.
//
// A reset runs on the timer's thread and should be short: it writes a value
// and calls that value's change subscribers.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class PulseTimer {
 public:
  // The process's one timer.
  static PulseTimer& instance();

  PulseTimer() = default;
  // Stops the thread; resets still pending are dropped.
  ~PulseTimer();
  PulseTimer(const PulseTimer&) = delete;
  PulseTimer& operator=(const PulseTimer&) = delete;

  // Runs `reset` on the timer's thread once `delay_ms` have passed.
  void after(std::uint64_t delay_ms, std::function<void()> reset);

 private:
  using Clock = std::chrono::steady_clock;
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::function<void()>> due_;
  bool stopping_ = false;
  std::thread thread_;
};
