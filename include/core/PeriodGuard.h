#pragma once
// Settings that time a thread's work: rates, periods and time-outs. A value a
// timer cannot wait sensibly (not finite, negative where the type is unsigned,
// longer than a day) would park a service or a loop for weeks without a word,
// so such a value is refused: an "Error: " line names the setting and the
// value, and the last good value (at first the default) is written back.

#include <atomic>
#include <cmath>
#include <memory>

#include "core/Event.h"
#include "core/IO.h"
#include "std/logging.h"

namespace period_guard {

// The longest period any setting may ask for: one day, in milliseconds.
constexpr double kDayMs = 86'400'000.0;
// The highest rate: a period of a microsecond, finer than any timer here.
constexpr double kMaxRateHz = 1'000'000.0;

// A finite period from 0 to a day.
inline bool good_period_ms(double ms) { return std::isfinite(ms) && ms >= 0 && ms <= kDayMs; }
// A finite rate above 0 whose period is at most a day and at least a microsecond.
inline bool good_rate(double hz) { return std::isfinite(hz) && hz * kDayMs >= 1000.0 && hz <= kMaxRateHz; }

// Keeps `io` within `good`: the value it holds now (a configured one) and
// every later one. A refused value is logged with `rule` and replaced by the
// last good value, `fallback` until a good one came. Call before the
// consumers subscribe, so that they read the value written back.
template <typename T, typename Good>
void keep(IO<T>& io, T fallback, Good good, const char* rule) {
  auto last = std::make_shared<std::atomic<T>>(fallback);
  auto check = [&io, last, good, rule] {
    const T value = io.value.get();
    if (good(value)) {
      last->store(value);
      return;
    }
    const T kept = last->load();
    LOG("Error: ", io.getPath(), " refused ", value, ": ", rule, "; kept ", kept);
    // Runs this check again, with the good value.
    io.value.set(kept);
  };
  io.get(EVENT_VALUE_CHANGED).connect(check);
  if (io.value.timestamp() != 0) check();
}

}  // namespace period_guard
