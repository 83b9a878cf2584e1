#pragma once
// Captures what the process writes to standard output while it lives, so that
// tests can read the log lines back.

#include <string>
#include <vector>

namespace test {

class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Stops capturing (once) and returns everything written since the start.
  const std::string& text();
  // The log messages, without time, location and terminal framing.
  std::vector<std::string> messages();
  bool contains(const std::string& part);

 private:
  bool capturing_ = true;
  std::string text_;
};

// The messages of the log lines in a text written by the log, without time,
// location and terminal framing; other lines are left out.
std::vector<std::string> log_messages(const std::string& text);

// Whether the expected messages stand in this order among the messages,
// other messages between them allowed.
bool in_order(const std::vector<std::string>& messages, const std::vector<std::string>& expected);

}  // namespace test
