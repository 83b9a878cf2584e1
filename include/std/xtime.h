#pragma once
// Clocks of the program: wall-clock readings, the cached time stamp that every
// field change carries, the time texts of the log and of reports, a cycle
// counter for short intervals, and sleeps.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

namespace xtime {

// Nanoseconds since the epoch, refreshed by the threads that do work before each
// pass. Field time stamps copy it, so every change of one pass has one time.
// Relaxed atomic: readers need a recent value, not an ordering with other data.
extern std::atomic<std::uint64_t> cached_ns;

std::uint64_t now(std::uint64_t& target);
std::uint64_t now(std::atomic<std::uint64_t>& target);
std::uint64_t now_ns();
std::uint64_t now_ms();
std::uint64_t now_ms(std::uint64_t& target);

void realtime(timespec& target);
void monotonic(timespec& target);
void difference(timespec& target, const timespec& start, const timespec& end);
std::uint64_t seconds_to_ms(std::uint32_t seconds);

std::string log_timestamp();                              // "%D %T.uuuuuu", local time
std::string timestamp();                                  // "%F %T.uuuuuu", local time
std::string log_timestamp_seconds();                      // "%D %T"
std::string timestamp_seconds();                          // "%F %T"
std::string log_timestamp_of(const timespec& time);       // "%D %T.uuuuuu"
std::string log_timestamp_seconds_of(std::int64_t seconds);
std::string log_timestamp_of_ms(std::uint64_t ms);
// UTC in ISO 8601 extended form, "2024-03-01T12:00:05.250000Z": microseconds
// only when not all zero; "1970-01-01T00:00:00Z" for a time that has no
// calendar date.
std::string utc_iso_string();
std::string utc_iso_string_of(const timespec& time);
std::string build_version();                              // "%y.%m.%d%H%M" of the build time
// The build time in seconds since 1970 UTC (generated at build time).
extern const std::int64_t build_time_s;

// The process's POSIX time-zone setting (TZ), "" when there is none.
// set_time_zone changes it ("" removes it); both take the lock of the
// local-time texts, since the C library's zone may not change while another
// thread converts a time.
std::string time_zone();
void set_time_zone(const std::string& zone);

std::uint64_t cycles();
std::uint64_t cycles_per_second();
std::uint32_t cpu_speed();
std::uint64_t elapsed_ns(std::uint64_t start_cycles);

void sleep_s(std::int64_t seconds);
void sleep_ms(std::int64_t ms);

// True as soon as the flag is (or becomes) set, false once total_ms has passed
// in steps of step_ms; the flag is read before waiting and after every step.
bool wait_flag(const std::atomic<bool>& flag, std::uint64_t total_ms, std::int64_t step_ms);

}  // namespace xtime
