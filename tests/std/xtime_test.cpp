/*
 * Checks the clock, sleep and time-text functions of xtime, using fixed inputs where the result
 * can be foretold and patterns or time bounds where it depends on the current moment. Tests that
 * expect local time run on a fixture that switches TZ to UTC and restores the earlier setting
 * afterwards, so a test body may set another zone itself.
 */
#include "std/xtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <regex>
#include <thread>

namespace {

class UtcZone : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
  }
  void TearDown() override {
    // An unset TZ and an empty one can select different zones, so had_ keeps them apart.
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(Xtime, DifferenceBorrowsASecond) {
  // 3.1 s minus 1.9 s: the nanoseconds alone would give -800000000, so one second is borrowed,
  // leaving 1 s and 200000000 ns.
  timespec start{1, 900000000}, end{3, 100000000}, diff{};
  xtime::difference(diff, start, end);
  EXPECT_EQ(diff.tv_sec, 1);
  EXPECT_EQ(diff.tv_nsec, 200000000);
}

TEST_F(UtcZone, TimeTextsOfGivenTimes) {
  EXPECT_EQ(xtime::log_timestamp_of_ms(1500), "01/01/70 00:00:01.500000");
  // One day plus 3661 s, which is 1 h, 1 min and 1 s.
  EXPECT_EQ(xtime::log_timestamp_seconds_of(86400 + 3661), "01/02/70 01:01:01");
  timespec t{0, 123456789};
  // The nanoseconds are cut to microseconds, not rounded: 123456789 gives .123456, where rounding
  // would give .123457.
  EXPECT_EQ(xtime::log_timestamp_of(t), "01/01/70 00:00:00.123456");
}

TEST_F(UtcZone, TimeTextsFollowAZoneChange) {
  EXPECT_EQ(xtime::log_timestamp_seconds_of(0), "01/01/70 00:00:00");
  setenv("TZ", "EST5", 1);
  // EST5 lies five hours behind UTC, so the epoch falls on the evening before. A zone read only
  // once per process would still give the text above.
  EXPECT_EQ(xtime::log_timestamp_seconds_of(0), "12/31/69 19:00:00");
}

TEST(Xtime, NowTextsHaveTheirShapes) {
  EXPECT_TRUE(std::regex_match(xtime::log_timestamp(), std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6})")));
  EXPECT_TRUE(std::regex_match(xtime::timestamp(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})")));
  EXPECT_TRUE(std::regex_match(xtime::timestamp_seconds(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_TRUE(std::regex_match(xtime::build_version(), std::regex(R"(\d\d\.\d\d\.\d{6})")));
}

TEST(Xtime, NowRefreshesTheCachedClock) {
  std::uint64_t before = xtime::now_ns();
  std::uint64_t value = xtime::now(xtime::cached_ns);
  EXPECT_EQ(xtime::cached_ns.load(), value);
  EXPECT_GE(value, before);
  std::uint64_t ms = 0;
  // The macro takes ms by reference, so it is compared after now_ms has filled it.
  EXPECT_EQ(xtime::now_ms(ms), ms);
  EXPECT_NEAR(static_cast<double>(ms), static_cast<double>(value / 1000000), 1000.0);
  EXPECT_EQ(xtime::seconds_to_ms(7), 7000u);
}

TEST(Xtime, CycleCounterMeasuresSleeps) {
  std::uint64_t start = xtime::cycles();
  xtime::sleep_ms(20);
  std::uint64_t elapsed = xtime::elapsed_ns(start);
  EXPECT_GE(elapsed, 20000000u);
  EXPECT_LT(elapsed, 2000000000u);
  // At this rate one cycle counts as one nanosecond.
  EXPECT_EQ(xtime::cycles_per_second(), 1000000000u);
}

TEST(Xtime, SleepsOfNothingReturnAtOnce) {
  auto start = std::chrono::steady_clock::now();
  xtime::sleep_ms(0);
  // A negative time taken as unsigned would become an extremely long sleep.
  xtime::sleep_ms(-5);
  xtime::sleep_s(0);
  xtime::sleep_s(-1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
}

TEST(Xtime, WaitFlag) {
  std::atomic<bool> flag{true};
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(xtime::wait_flag(flag, 1000, 100));
  flag = false;
  // With no time to wait, the answer is the flag's present state, without a first step of 100 ms.
  EXPECT_FALSE(xtime::wait_flag(flag, 0, 100));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));

  // 250 ms in steps of 100: three steps, then false.
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(xtime::wait_flag(flag, 250, 100));
  auto waited = std::chrono::steady_clock::now() - start;
  // The last step is not shortened to the remaining 50 ms, so the wait lasts 300 ms; a fourth step
  // would break the upper bound.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::milliseconds(390));

  // Set by another thread while waiting.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    flag = true;
  });
  // A non-fatal check, so that join is reached even on failure; destroying a joinable thread would
  // terminate the program.
  EXPECT_TRUE(xtime::wait_flag(flag, 5000, 10));
  setter.join();
}

TEST_F(UtcZone, UtcIsoTextsWhateverTheLocalZone) {
  setenv("TZ", "EST5", 1);
  // The fraction appears from one whole microsecond upwards: 999 ns leaves it out, 1000 ns gives
  // .000001. The largest time_t has a year too big for the calendar structure, and the epoch's
  // text is expected instead.
  struct Case {
    timespec time;
    const char* text;
  } cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{1709294405, 250000000}, "2024-03-01T12:00:05.250000Z"},
      {{1709294405, 999}, "2024-03-01T12:00:05Z"},  // below a microsecond: no fraction
      {{951782400, 1000}, "2000-02-29T00:00:00.000001Z"},
      {{std::numeric_limits<time_t>::max(), 0}, "1970-01-01T00:00:00Z"},  // no calendar date
  };
  for (const auto& c : cases) EXPECT_EQ(xtime::utc_iso_string_of(c.time), c.text) << c.time.tv_sec;
  EXPECT_TRUE(std::regex_match(xtime::utc_iso_string(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?Z)")));
}

}  // namespace
