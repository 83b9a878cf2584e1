#include "std/xtime.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "std/platform/neutrino.h"

namespace xtime {

extern const std::int64_t build_time_s;  // generated at build time

std::atomic<std::uint64_t> cached_ns{0};

namespace {

std::uint64_t to_ns(const timespec& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

// Time zone changes show in the next text: every conversion re-reads it.
// tzset rewrites the C library's zone globals, so conversions and changes of
// the zone are serialised.
std::mutex& zone_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string format_local(std::time_t seconds, const char* format) {
  std::tm tm{};
  {
    std::lock_guard<std::mutex> lock(zone_mutex());
    tzset();
    localtime_r(&seconds, &tm);
  }
  char buffer[30];
  std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

std::string with_micros(std::string text, long nanoseconds) {
  char micros[24];
  std::snprintf(micros, sizeof micros, ".%06ld", nanoseconds / 1000);
  return text + micros;
}

}  // namespace

std::uint64_t now(std::uint64_t& target) {
  target = now_ns();
  return target;
}

std::uint64_t now(std::atomic<std::uint64_t>& target) {
  std::uint64_t value = now_ns();
  target.store(value, std::memory_order_relaxed);
  return value;
}

std::uint64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return to_ns(t);
}

std::uint64_t now_ms() { return now_ns() / 1000000ull; }

std::uint64_t now_ms(std::uint64_t& target) {
  target = now_ms();
  return target;
}

void realtime(timespec& target) { clock_gettime(CLOCK_REALTIME, &target); }

void monotonic(timespec& target) { clock_gettime(CLOCK_MONOTONIC, &target); }

void difference(timespec& target, const timespec& start, const timespec& end) {
  target.tv_sec = end.tv_sec - start.tv_sec;
  target.tv_nsec = end.tv_nsec - start.tv_nsec;
  if (target.tv_nsec < 0) {
    target.tv_sec -= 1;
    target.tv_nsec += 1000000000L;
  }
}

std::uint64_t seconds_to_ms(std::uint32_t seconds) { return static_cast<std::uint64_t>(seconds) * 1000ull; }

std::string log_timestamp() {
  timespec t{};
  realtime(t);
  return log_timestamp_of(t);
}

std::string timestamp() {
  timespec t{};
  realtime(t);
  return with_micros(format_local(t.tv_sec, "%F %T"), t.tv_nsec);
}

std::string log_timestamp_seconds() { return format_local(std::time(nullptr), "%D %T"); }

std::string timestamp_seconds() { return format_local(std::time(nullptr), "%F %T"); }

std::string log_timestamp_of(const timespec& time) {
  return with_micros(format_local(time.tv_sec, "%D %T"), time.tv_nsec);
}

std::string log_timestamp_seconds_of(std::int64_t seconds) {
  return format_local(static_cast<std::time_t>(seconds), "%D %T");
}

std::string log_timestamp_of_ms(std::uint64_t ms) {
  timespec t{};
  t.tv_sec = static_cast<std::time_t>(ms / 1000);
  t.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  return log_timestamp_of(t);
}

std::string utc_iso_string() {
  timespec t{};
  realtime(t);
  return utc_iso_string_of(t);
}

std::string utc_iso_string_of(const timespec& time) {
  std::tm tm{};
  if (!gmtime_r(&time.tv_sec, &tm)) return "1970-01-01T00:00:00Z";
  char buffer[40];
  std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string text(buffer, n);
  long micros = time.tv_nsec / 1000;
  if (micros != 0) {
    std::snprintf(buffer, sizeof buffer, ".%06ld", micros);
    text += buffer;
  }
  return text + "Z";
}

std::string build_version() { return format_local(static_cast<std::time_t>(build_time_s), "%y.%m.%d%H%M"); }

// The board's free-running cycle counter is, on Linux, the raw monotonic clock
// in nanoseconds: it never steps and is not slewed by time synchronisation.
std::uint64_t cycles() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &t);
  return to_ns(t);
}

std::string time_zone() {
  std::lock_guard<std::mutex> lock(zone_mutex());
  const char* zone = std::getenv("TZ");
  return zone ? std::string(zone) : std::string();
}

void set_time_zone(const std::string& zone) {
  std::lock_guard<std::mutex> lock(zone_mutex());
  if (zone.empty()) unsetenv("TZ");
  else setenv("TZ", zone.c_str(), 1);
  tzset();
}

std::uint64_t cycles_per_second() { return 1000000000ull; }

// The system page's value, as the process layer reports it; read once, since
// the page does not change while the system runs.
std::uint32_t cpu_speed() {
  static const std::uint32_t speed = nto::syspage_cpu_speed();
  return speed;
}

std::uint64_t elapsed_ns(std::uint64_t start_cycles) {
  std::uint64_t delta = cycles() - start_cycles;
  return static_cast<std::uint64_t>(static_cast<double>(delta) *
                                    (1000000000.0 / static_cast<double>(cycles_per_second())));
}

void sleep_s(std::int64_t seconds) {
  if (seconds <= 0) return;
  timespec t{static_cast<std::time_t>(seconds), 0};
  nanosleep(&t, nullptr);
}

void sleep_ms(std::int64_t ms) {
  if (ms <= 0) return;
  timespec t{static_cast<std::time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  nanosleep(&t, nullptr);
}

bool wait_flag(const std::atomic<bool>& flag, std::uint64_t total_ms, std::int64_t step_ms) {
  if (flag.load()) return true;
  if (total_ms == 0) return false;
  std::uint64_t waited = 0;
  while (true) {
    sleep_ms(step_ms);
    if (flag.load()) return true;
    waited += static_cast<std::uint64_t>(step_ms > 0 ? step_ms : 1);
    if (waited >= total_ms) return false;
  }
}

}  // namespace xtime
