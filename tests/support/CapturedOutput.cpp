/*
 * Captures standard output through gtest from construction until the text is first asked for, or
 * until destruction, and cuts the captured text into log messages. The first request ends the
 * capture and keeps the text, so later output is not in it. gtest allows one such capture at a
 * time, so two capturing objects must not overlap.
 */
#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace test {

CapturedOutput::CapturedOutput() { testing::internal::CaptureStdout(); }

// Ends a capture the test never read, which would otherwise block the next one.
CapturedOutput::~CapturedOutput() { text(); }

const std::string& CapturedOutput::text() {
  if (capturing_) {
    text_ = testing::internal::GetCapturedStdout();
    capturing_ = false;
  }
  return text_;
}

std::vector<std::string> log_messages(const std::string& all) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find("\n\r", pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    // Skips the two-character line end; after an unterminated last line this passes the end and
    // stops the loop.
    pos = end + 2;
    if (!line.empty() && line[0] == '\r') line.erase(0, 1);
    // "MM/DD/YY HH:MM:SS.uuuuuu ", then the location padded to 30 columns;
    // anything else (a program's own prints) is not a log line.
    if (line.size() < 26 || line[2] != '/' || line[5] != '/' || line[8] != ' ') continue;
    std::size_t second_blank = line.find(' ', line.find(' ') + 1);
    if (second_blank == std::string::npos) continue;
    std::size_t location = second_blank + 1;
    std::size_t location_end = line.find(' ', location);
    if (location_end == std::string::npos) continue;
    // A location of 12 characters puts the message 30 columns on; one of 35 fills its column, so
    // the message follows after one blank, at 36.
    std::size_t message = location + std::max<std::size_t>(30, location_end - location + 1);
    out.push_back(message < line.size() ? line.substr(message) : std::string());
  }
  return out;
}

bool in_order(const std::vector<std::string>& messages, const std::vector<std::string>& expected) {
  auto at = messages.begin();
  for (const std::string& message : expected) {
    at = std::find(at, messages.end(), message);
    if (at == messages.end()) return false;
    // Steps past the match, so a message expected twice must occur twice.
    ++at;
  }
  return true;
}

std::vector<std::string> CapturedOutput::messages() { return log_messages(text()); }

bool CapturedOutput::contains(const std::string& part) { return text().find(part) != std::string::npos; }

}  // namespace test
