// The process-load report of the hogs stand-in, read from /proc: a header
// that starts with "PID", then one line per process at or above the CPU
// threshold, in the columns the monitor reads.

#include "sim/HogsReport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> hogs_test_words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST(HogsReportTest, ListsEveryProcessAtThresholdZeroInTheMonitorsColumns) {
  sim::HogsReport report;
  const std::vector<std::string> lines = report.next(0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(hogs_test_words(lines[0]).at(0), "PID");
  const std::string self = std::to_string(::getpid());
  bool found = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> words = hogs_test_words(lines[i]);
    ASSERT_EQ(words.size(), 7u) << lines[i];
    EXPECT_EQ(words[3].back(), '%') << lines[i];
    EXPECT_EQ(words[4].back(), '%') << lines[i];
    EXPECT_EQ(words[5].back(), 'k') << lines[i];
    EXPECT_EQ(words[6].back(), '%') << lines[i];
    if (words[0] == self) {
      found = true;
      EXPECT_EQ(words[1], "test_sim");
    }
  }
  EXPECT_TRUE(found) << "the test's own process is listed";
}

TEST(HogsReportTest, ThresholdAboveAHundredLeavesTheHeaderAlone) {
  sim::HogsReport report;
  report.next(0);
  const std::vector<std::string> lines = report.next(101);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(hogs_test_words(lines[0]).at(0), "PID");
}

}  // namespace
