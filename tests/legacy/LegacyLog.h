/*
 * Collects log messages by installing itself as the logging record target from construction to
 * destruction. Records are split into messages and appended under one mutex, which clear() and the
 * readers also take. Counting and waiting work on the copy that lines() returns, so the lock is
 * not held while messages are compared.
 */
#pragma once
// The messages of the log while it lives, from every thread, readable at any
// time (a captured standard output is read once, at its end).

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "std/logging.h"
#include "support/CapturedOutput.h"
#include "support/WaitUntil.h"

namespace legacy_test {

class LegacyLog {
 public:
  using Lines = std::vector<std::string>;

  LegacyLog() {
    // The target captures this, so the object must stay at its address, which is why copying is
    // deleted.
    logging::set_record_target([this](const std::string& record) {
      const Lines message = test::log_messages(record + "\n\r");
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.insert(lines_.end(), message.begin(), message.end());
    });
  }
  ~LegacyLog() { logging::set_record_target({}); }
  LegacyLog(const LegacyLog&) = delete;
  LegacyLog& operator=(const LegacyLog&) = delete;

  Lines lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  long count(const std::string& message) {
    const Lines all = lines();
    return std::count(all.begin(), all.end(), message);
  }
  long countStarting(const std::string& start) {
    const Lines all = lines();
    return std::count_if(all.begin(), all.end(), [&](const auto& line) { return line.rfind(start, 0) == 0; });
  }
  bool waitFor(const std::string& message, long times = 1) {
    // Messages stored before the call count too; clear() first to wait for new ones.
    return test::wait_until([&] { return count(message) >= times; }, std::chrono::seconds(20));
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  Lines lines_;
};

}  // namespace legacy_test
