#pragma once
// The steady clock of every TimerIO moved by hand, on top of the cached
// clock of ClockedTest: condition times, state times and watchdog lapses pass
// exactly when the test says, without waiting.

#include <atomic>
#include <cstdint>

#include "core/TimerIO.h"
#include "support/ClockedTest.h"

namespace test {

class TimerClockedTest : public ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    now_ns().store(1'000'000'000);
    saved_clock_ = TimerIO::clock.exchange(&read);
  }
  void TearDown() override {
    TimerIO::clock.store(saved_clock_);
    ClockedTest::TearDown();
  }
  // Moves the timers' clock on.
  static void advance(double seconds) { now_ns() += static_cast<std::int64_t>(seconds * 1e9); }
  // Moves both clocks: a later change needs a later stamp for the fields too.
  void step(double seconds) {
    advance(seconds);
    tick();
  }

 private:
  static std::atomic<std::int64_t>& now_ns() {
    static std::atomic<std::int64_t> now{0};
    return now;
  }
  static std::int64_t read() { return now_ns().load(); }

  TimerIO::Clock saved_clock_ = nullptr;
};

}  // namespace test
