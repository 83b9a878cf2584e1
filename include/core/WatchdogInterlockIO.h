#pragma once
// Watchdog interlocks trip when the watched party stops showing signs of
// life: the time since the last tickle beyond "time_limit" is a fault, beyond
// "time_warning" a warning. The timer advances as a value only when the
// interlock evaluates, so a lapse is seen at the first evaluation after it.
// The condition is installed once and reads the times at each evaluation.
//
// WatchdogCounterInterlockIO is tickled by an outside client through
// "counter", which the client counts up by one at a time modulo
// "overflow_limit": every correct next count tickles, any other count (skipped,
// repeated, reset) is ignored. An "overflow_limit" of 0 cannot be a modulus:
// while it is 0 every count is ignored, and setting it so is logged.
//
// "tickle_timer" has no display text by default: the timer is refreshed on
// every evaluation, in the control loop, where formatting a clock text would
// allocate each time. Its value in seconds is shown as for any analog IO.

#include <atomic>
#include <cstdint>

#include "core/IO.h"
#include "core/InterlockIO.h"
#include "core/TimerIO.h"

class WatchdogInterlockIO : public InterlockIO {
 public:
  explicit WatchdogInterlockIO(const VTree& tree);
  ~WatchdogInterlockIO() override;

  // Restarts "tickle_timer", then evaluates.
  void tickle();

  void setPermissions(const std::string& policy) override;
  std::string conditionText() const override;

 protected:
  void started() override;

 public:
  TimerIO tickle_timer;
  AnalogIO time_limit;
  AnalogIO time_warning;
};

class WatchdogCounterInterlockIO : public WatchdogInterlockIO {
 public:
  explicit WatchdogCounterInterlockIO(const VTree& tree);
  ~WatchdogCounterInterlockIO() override;

 private:
  void counted();

  // The last accepted count.
  std::atomic<std::uint64_t> last_{0};

 public:
  IO<unsigned long long> counter;
  IO<unsigned long long> overflow_limit;
};
