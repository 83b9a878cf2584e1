/*
 * Follows a log line from its parts to its delivery: the location text and its padding, the record
 * and terminal forms, the choice of colour, then whole LOG calls whose output test::CapturedOutput
 * collects. A line can go two ways, to the terminal and to an installed record target, and the
 * later tests pin down how the two relate under nesting, slow listeners and replacement. The
 * record target is process-wide state, so tests that install one hold a RecordTargetGuard, which
 * clears it even when an ASSERT leaves the test early.
 */
#include "std/logging.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "std/StringView.h"
#include "support/CapturedOutput.h"
#include "support/WaitUntil.h"

namespace {

struct RecordTargetGuard {
  ~RecordTargetGuard() { logging::set_record_target({}); }
};

// The blanks bring the message to column 30 and never drop below one: "fmx.cpp:25" has 10
// characters and gets 20, while locations of 30 or 45 characters still get a single blank, so
// location and message stay apart.
TEST(Logging, LocationIsFilledToColumnThirty) {
  struct Case {
    std::string location;
    std::size_t blanks;
  } cases[] = {
      {"fmx.cpp:25", 20},
      {std::string(29, 'a'), 1},
      {std::string(30, 'a'), 1},
      {std::string(45, 'a'), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(logging::fill(c.location), std::string(c.blanks, ' ')) << c.location;
  // The directory part is dropped, which keeps the location short enough for its column.
  EXPECT_EQ(logging::location("src/std/fmx.cpp", 25), "fmx.cpp:25");
  EXPECT_EQ(logging::location("fmx.cpp", 7), "fmx.cpp:7");
}

TEST(Logging, RecordAndTerminalForms) {
  std::string time = "01/02/24 10:11:12.000123";
  EXPECT_EQ(logging::record_line(time, "fmx.cpp:25", "hello"),
            "01/02/24 10:11:12.000123 fmx.cpp:25" + std::string(20, ' ') + "hello");
  EXPECT_EQ(logging::terminal_line(time, "fmx.cpp:25", "hello", false),
            "\r01/02/24 10:11:12.000123 fmx.cpp:25" + std::string(20, ' ') + "hello\n\r");
  // Time and location are dimmed, and the reset comes before the padding. The blanks are counted
  // from the location alone (7 characters, so 23), so the escapes do not shift the message column.
  EXPECT_EQ(logging::terminal_line(time, "a.cpp:1", "hello", true),
            "\r\x1b[2m01/02/24 10:11:12.000123 a.cpp:1\x1b[0m" + std::string(23, ' ') + "hello\n\r");
}

// The search ignores case and accepts the word inside a longer one ("errors"), but "err" is not
// enough. With colour off the same messages must carry no escape of any kind.
TEST(Logging, RedOnlyWhenTheMessageMentionsError) {
  const std::string red = "\x1b[31m";
  for (const char* message : {"ERROR here", "Error: x", "two errors"}) {
    EXPECT_NE(logging::terminal_line("t", "l", message, true).find(red + message + "\x1b[0m"), std::string::npos)
        << message;
    EXPECT_EQ(logging::terminal_line("t", "l", message, false).find('\x1b'), std::string::npos) << message;
  }
  EXPECT_EQ(logging::terminal_line("t", "l", "err alone", true).find(red), std::string::npos);
}

TEST(Logging, ColourTerminalKinds) {
  // Null has to be accepted, since getenv returns it for an unset variable.
  EXPECT_FALSE(logging::colour_terminal(nullptr));
  EXPECT_FALSE(logging::colour_terminal("dumb"));
  EXPECT_FALSE(logging::colour_terminal(""));
  for (const char* term : {"xterm-256color", "linux", "screen", "vt100", "rxvt-unicode", "ansi"})
    EXPECT_TRUE(logging::colour_terminal(term)) << term;
}

TEST(Logging, RedirectedOutputHasNoEscapes) {
  test::CapturedOutput out;
  // The text contains "Error", which would turn red on a colour terminal, so a missing escape here
  // shows that the output's kind was taken into account.
  LOG("Error: something failed ", 42, " ", 1.5);
  const std::string& text = out.text();
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // regex_match has to consume the whole text, so a second line or a stray byte before or after
  // the line fails too.
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\r\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} logging_test\\.cpp:\\d+ +"
                       "Error: something failed 42 1\\.5\n\r")))
      << text;
}

TEST(Logging, PartsAreStreamedWithoutSeparators) {
  test::CapturedOutput out;
  std::string s = "str";
  StringView v("view");
  // Numbers keep the stream's default format of six significant digits: 0.1234567 comes out as
  // 0.123457.
  LOG("a", s, v, 7, -3, 0.1234567, 'c');
  const char* null_text = nullptr;
  LOG("before", null_text, "after");
  auto messages = out.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "astrview7-30.123457c");
  EXPECT_EQ(messages[1], "before");  // a null part fails the stream; the line still goes out
}

TEST(Logging, ErrnoText) {
  // The failed open leaves ENOENT in errno, and errno_text reads it from there. A call placed
  // between the two could overwrite it.
  EXPECT_LT(open("/nonexistent/qva/file", O_RDONLY), 0);
  EXPECT_EQ(logging::errno_text(), "No such file or directory (2)");
}

TEST(Logging, ExceptionText) {
  EXPECT_EQ(logging::exception_text(), "No diagnostic information available.");
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    std::string text = logging::exception_text();
    EXPECT_NE(text.find("boom"), std::string::npos) << text;
    EXPECT_NE(text.find("runtime_error"), std::string::npos) << text;
  }
  try {
    // An int is not derived from std::exception and has no text to offer, so the answer is the
    // same as with no exception in flight.
    throw 5;
  } catch (...) {
    EXPECT_EQ(logging::exception_text(), "No diagnostic information available.");
  }
}

TEST(Logging, RecordTargetGetsEveryLineFromItsInstallation) {
  RecordTargetGuard guard;
  test::CapturedOutput out;
  // Logged before a target exists. The count of 2 below shows that earlier lines are not replayed
  // to a new target.
  LOG("before the root");
  std::vector<std::string> records;
  logging::set_record_target([&](const std::string& record) { records.push_back(record); });
  LOG("same");
  LOG("same");
  ASSERT_EQ(records.size(), 2u);  // identical messages are two values, not one
  for (const auto& r : records) {
    EXPECT_TRUE(std::regex_match(r, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} logging_test\.cpp:\d+ +same)")))
        << r;
  }
  logging::set_record_target({});
  LOG("after");
  EXPECT_EQ(records.size(), 2u);
  EXPECT_TRUE(out.contains("before the root"));
  EXPECT_TRUE(out.contains("after"));
}

TEST(Logging, ALineLoggedByARecordListenerGoesToTheTerminalOnly) {
  RecordTargetGuard guard;
  test::CapturedOutput out;
  std::vector<std::string> records;
  logging::set_record_target([&](const std::string& record) {
    records.push_back(record);
    // Handing this line back to the target would call the listener again, and that call would log
    // again without end.
    LOG("Error: nested line from the listener");
  });
  LOG("outer");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("outer"), std::string::npos);
  auto messages = out.messages();
  ASSERT_EQ(messages.size(), 2u);
  // The nested line comes first because the listener runs before the outer line is written to the
  // terminal.
  EXPECT_EQ(messages[0], "Error: nested line from the listener");
  EXPECT_EQ(messages[1], "outer");
}

// A listener that takes its time (the capture's disk, a stuck reader) holds
// up only the thread whose line it handles: other threads' lines go on.
TEST(Logging, ASlowListenerHoldsUpNoOtherLoggingThread) {
  RecordTargetGuard guard;
  test::CapturedOutput out;
  std::atomic<bool> release{false};
  std::atomic<bool> holding{false};
  std::atomic<int> others{0};
  logging::set_record_target([&](const std::string& record) {
    if (record.find("slow") != std::string::npos) {
      holding = true;
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      others.fetch_add(1);
    }
  });
  // The slow thread must be inside the listener before the others start, or the test would not
  // show that they can pass it.
  std::thread slow([] { LOG("slow"); });
  ASSERT_TRUE(test::wait_until([&] { return holding.load(); }));

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LOG("thread ", t, " line ", i);
    });
  // The result is kept rather than asserted here, because release must be set and the threads
  // joined even after a timeout: destroying a joinable std::thread ends the program.
  const bool through = test::wait_until([&] { return others.load() == 800; });
  release = true;
  for (auto& t : threads) t.join();
  slow.join();
  EXPECT_TRUE(through) << others.load() << " lines while the listener held one";
  // 4 threads with 200 lines make 800, plus the one held line.
  EXPECT_EQ(out.messages().size(), 801u);
}

// Once set_record_target returns, no call into the old target is under way,
// so its owner may go.
TEST(Logging, ReplacingTheTargetWaitsForTheCallsUnderWay) {
  RecordTargetGuard guard;
  test::CapturedOutput out;
  std::atomic<bool> release{false};
  std::atomic<bool> holding{false};
  std::atomic<bool> finished{false};
  logging::set_record_target([&](const std::string&) {
    holding = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finished = true;
  });
  std::thread logger([] { LOG("held"); });
  ASSERT_TRUE(test::wait_until([&] { return holding.load(); }));
  std::atomic<bool> replaced{false};
  std::thread owner([&] {
    logging::set_record_target({});
    replaced = true;
  });
  // Gives the owner time to reach set_record_target. A waiting implementation passes however the
  // threads are scheduled; the pause only makes one that returns early likely to be caught.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(replaced.load());
  release = true;
  owner.join();
  // Checked before logger is joined, so it is the return of set_record_target, not the end of the
  // logging thread, that proves the listener has finished.
  EXPECT_TRUE(finished.load());
  logger.join();
  LOG("after");  // reaches no target
}

}  // namespace
