/*
 * Measures the seconds since the last start() and publishes them twice: as the numeric value and,
 * through refresh(), as formatted text. update() and hasElapsed() both go through measure(), so a
 * query also publishes a fresh reading. The time source is a static function pointer, shared by
 * all timers and replaceable at run time.
 */
#include "core/TimerIO.h"

#include <chrono>

#include "core/NodeFactory.h"
#include "std/fmx.h"

namespace {

NodeFactory::Registration<TimerIO> timer_io_registration("timer_io");

// The steady clock does not jump when the system time is set, so a new time of day cannot distort
// an elapsed time.
std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

VTree timer_defaults(const VTree& tree) {
  return VTree().set("value", "0").set("readonly", "true").set("units", "s").merge(tree);
}

}  // namespace

std::atomic<TimerIO::Clock> TimerIO::clock{&steady_now_ns};

TimerIO::TimerIO(const VTree& tree)
    : AnalogIO(timer_defaults(tree)),
      string_format([this] {
        VTree format(this);
        format.set("name", "string_format")
            .set("label", "String Format")
            .set("detail", "The formatting that should be used for the string representation.")
            .set("value", "{:%H:%M:%S}");
        // Carried by the tree, so attached after string_format applied its own
        // text: that first text formats nothing, later changes do at once.
        format.events().get(EVENT_VALUE_CHANGED).connect([this] { refresh(value.get()); });
        return format;
      }()),
      string_formatted(VTree(this)
                           .set("name", "string_formatted")
                           .set("detail", "The string representation of the timer value.")
                           .set("readonly", "true")),
      start_ns_(clock.load()()) {}

void TimerIO::started() {
  AnalogIO::started();
  // A timestamp of 0 marks a label that was not set; only then does it take the timer's own.
  if (string_formatted.label.timestamp() == 0) string_formatted.label.set(getLabel());
}

TimerIO::~TimerIO() = default;

void TimerIO::start() {
  start_ns_.store(clock.load()(), std::memory_order_relaxed);
  update();
}

double TimerIO::measure() {
  const std::int64_t elapsed = clock.load()() - start_ns_.load(std::memory_order_relaxed);
  const double seconds = static_cast<double>(elapsed) * 1e-9;
  value.setAlways(seconds);
  return seconds;
}

void TimerIO::update() { refresh(measure()); }

// The comparison is strict: with exactly 2.0 s elapsed, a query for 2 s is still false.
bool TimerIO::hasElapsed(const double& seconds) {
  const double elapsed = measure();
  refresh(elapsed);
  return seconds < elapsed;
}

void TimerIO::refresh(double seconds) {
  const std::string format = string_format.value.get();
  if (format.empty()) return;
  {
    std::lock_guard<std::mutex> lock(rejected_mutex_);
    // A format that failed is not tried again until the setting differs from it; meanwhile the
    // last good text stays published.
    if (has_rejected_ && rejected_format_ == format) return;
  }
  std::string text;
  if (!fmx::format_duration(text, format, seconds)) {
    std::lock_guard<std::mutex> lock(rejected_mutex_);
    rejected_format_ = format;
    has_rejected_ = true;
    return;
  }
  string_formatted.value.set(text);
}
