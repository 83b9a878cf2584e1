#pragma once
// An analog IO holding the seconds elapsed since the timer was last started,
// with a clock text of that time ("00:01:05.250") in the child
// string_formatted, formatted by the duration format in string_format. It
// measures and schedules nothing: it advances only when its owner calls
// update, start or hasElapsed. A timer never started counts from its
// construction. Elapsed time comes from the steady clock, so setting the
// system time does not move a timer; the value's time stamp is the cached
// wall clock like every field's.
//
// Threads: the operations run on the owner's thread (one owner per timer);
// a change of string_format re-formats on its writer's thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/AnalogIO.h"
#include "core/StringIO.h"

class TimerIO : public AnalogIO {
 public:
  using Clock = std::int64_t (*)();

  explicit TimerIO(const VTree& tree);
  ~TimerIO() override;

  // Restarts at 0 and updates.
  void start();
  // Stores the elapsed seconds (stamped and announced at every call, also
  // when unchanged) and refreshes the text.
  void update();
  // Updates, then whether more than `seconds` have elapsed (false for NaN).
  bool hasElapsed(const double& seconds);

  // The monotonic clock in ns that every timer reads; tests put their own here.
  static std::atomic<Clock> clock;

  StringIO string_format;
  StringIO string_formatted;

 protected:
  void started() override;

 private:
  // Stores and returns the elapsed seconds.
  double measure();
  void refresh(double seconds);

  std::atomic<std::int64_t> start_ns_;
  // The last format text that the formatter rejected: it is not tried (and
  // logged) again at every update until string_format changes.
  std::mutex rejected_mutex_;
  std::string rejected_format_;
  bool has_rejected_ = false;
};
