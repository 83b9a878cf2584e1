#include "core/LogCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "core/StringIO.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"

namespace {

const char* const default_path = "/root/reports/session/log.csv";

// A log IO as the system builds it: a text IO owning the capture, which is
// handed every new value of the IO on the thread that set it.
class CapturingLog : public StringIO {
 public:
  explicit CapturingLog(const VTree& tree)
      : StringIO(tree),
        capture(VTree(this)
                    .set("name", "capture")
                    .set("label", "Capture")
                    .set("capture_file_path/value", default_path)
                    .set("hidden", "true")) {
    get(EVENT_VALUE_CHANGED).connect([this] { capture.capture(value.get()); });
  }
  LogCapture capture;
};

class LogCaptureTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root_.write("/root/reports/session/.keep", "");
    log_.init();
  }
  void TearDown() override {
    logging::set_record_target({});
    ClockedTest::TearDown();
  }
  // Every log line becomes the log IO's value, as the root arranges.
  void routeLog() {
    logging::set_record_target([this](const std::string& record) { log_.value.set(record); });
  }
  // The file once the writer has written everything queued.
  std::string file() {
    capture_.flush();
    return root_.read(default_path);
  }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    const std::string text = file();
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the file ends with a line feed";
    return out;
  }

  test::DeviceRoot root_;
  CapturingLog log_{VTree().set("name", "log").set("readonly", "true")};
  LogCapture& capture_ = log_.capture;
};

TEST_F(LogCaptureTest, DefaultsAndTheOwnersPath) {
  EXPECT_EQ(capture_.getPath(), "/capture");
  EXPECT_EQ(capture_.detail.get(), "Capture the log to the device.");
  EXPECT_TRUE(capture_.hidden.get());
  EXPECT_FALSE(capture_.capture_enabled.value.get());
  EXPECT_EQ(capture_.capture_enabled.getLabel(), "Active Capture");
  EXPECT_EQ(capture_.capture_file_path.value.get(), default_path);
  EXPECT_EQ(capture_.max_capacity.value.get(), 10);
  EXPECT_EQ(capture_.max_capacity.units.get(), "MB");
  // Members in declaration order.
  EXPECT_LT(capture_.capture_enabled.getIndex(), capture_.capture_file_path.getIndex());
  EXPECT_LT(capture_.capture_file_path.getIndex(), capture_.max_capacity.getIndex());
}

TEST_F(LogCaptureTest, OffByDefaultWritesNothing) {
  routeLog();
  LOG("a line nobody captures");
  tick();
  log_.value.set(std::string("another"));
  capture_.flush();
  EXPECT_FALSE(filesystem::exists(root_.path(default_path)));
}

TEST_F(LogCaptureTest, EachLineIsOneRowOfTimeAndJsonText) {
  capture_.capture_enabled.value.set(true);
  capture_.capture("plain");
  capture_.capture("say \"hi\"\nand C:\\path");

  const std::vector<std::string> lines = rows();
  ASSERT_EQ(lines.size(), 2u);
  const std::regex row(R"re("\d\d/\d\d/\d\d \d\d:\d\d:\d\d",(.*))re");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, row)) << lines[0];
  EXPECT_EQ(match[1], "\"plain\"");
  ASSERT_TRUE(std::regex_match(lines[1], match, row)) << lines[1];
  EXPECT_EQ(match[1], R"("say \"hi\"\nand C:\\path")");

  // Switched off and on again: the same file goes on.
  capture_.capture_enabled.value.set(false);
  capture_.capture("dropped");
  capture_.capture_enabled.value.set(true);
  capture_.capture("third");
  EXPECT_EQ(rows().size(), 3u);
  EXPECT_EQ(file().find("dropped"), std::string::npos);
}

TEST_F(LogCaptureTest, LogLinesReachTheFileThroughTheLogIO) {
  routeLog();
  capture_.capture_enabled.value.set(true);
  LOG("Beam on");
  const std::vector<std::string> lines = rows();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("log_capture_test.cpp:"), std::string::npos);  // the record form of the line
  EXPECT_NE(lines[0].find("Beam on\""), std::string::npos);
}

TEST_F(LogCaptureTest, PastTheCapacityTheLineIsWrittenAndCaptureStops) {
  capture_.max_capacity.value.set(0);
  capture_.capture_enabled.value.set(true);
  root_.write(default_path, std::string(1048576, 'x'));
  int changes = 0;
  capture_.capture_enabled.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });

  tick();
  capture_.capture("the last one");
  EXPECT_NE(file().find("\"the last one\"\n"), std::string::npos);
  EXPECT_FALSE(capture_.capture_enabled.value.get());
  EXPECT_EQ(changes, 1);
  capture_.capture("after");
  EXPECT_EQ(file().find("after"), std::string::npos);

  // Switched on while still above: one more line, then off again.
  tick();
  capture_.capture_enabled.value.set(true);
  tick();
  capture_.capture("one more");
  EXPECT_NE(file().find("\"one more\""), std::string::npos);
  EXPECT_FALSE(capture_.capture_enabled.value.get());
}

TEST_F(LogCaptureTest, BelowOrNegativeCapacityKeepsCapturing) {
  root_.write(default_path, std::string(1048576, 'x'));
  for (int capacity : {1, -1}) {
    SCOPED_TRACE(capacity);
    capture_.max_capacity.value.set(capacity);
    capture_.capture_enabled.value.set(true);
    capture_.capture("kept");
    capture_.flush();
    EXPECT_TRUE(capture_.capture_enabled.value.get());
  }
  // At 2 MiB a capacity of 1 stops; -1 never does.
  root_.write(default_path, std::string(2 * 1048576, 'x'));
  capture_.max_capacity.value.set(-1);
  capture_.capture("kept");
  capture_.flush();
  EXPECT_TRUE(capture_.capture_enabled.value.get());
  capture_.max_capacity.value.set(1);
  capture_.capture("last");
  capture_.flush();
  EXPECT_FALSE(capture_.capture_enabled.value.get());
}

TEST_F(LogCaptureTest, ItsOwnFileErrorsAreNeitherCapturedNorRecursive) {
  // A folder that does not exist: every append and size reading fails.
  capture_.capture_file_path.value.set(std::string("/root/reports/missing/log.csv"));
  capture_.capture_enabled.value.set(true);
  std::mutex mutex;
  std::vector<std::string> records;
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return records.size();
  };
  logging::set_record_target([&](const std::string& record) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      records.push_back(record);
    }
    log_.value.set(record);
  });

  // The writer's error lines reach the log IO, which hands them back to the
  // capture on the writer's thread: they are dropped there, not queued.
  test::CapturedOutput output;
  capture_.capture("direct");
  capture_.flush();
  std::vector<std::string> errors;
  for (const std::string& message : output.messages())
    if (message.rfind("Error: ", 0) == 0) errors.push_back(message);
  EXPECT_EQ(errors.size(), 2u);  // one from the append, one from the size reading
  EXPECT_EQ(count(), 2u);
  EXPECT_TRUE(capture_.capture_enabled.value.get());  // the row is lost, capturing stays on

  // Through the log: the line, then the writer's two errors, and no more.
  test::CapturedOutput again;
  LOG("through the log");
  capture_.flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // room for a loop, were there one
  capture_.flush();
  EXPECT_EQ(count(), 5u);
  EXPECT_EQ(again.messages().size(), 3u);
  EXPECT_FALSE(filesystem::exists(root_.path("/root/reports/missing")));
}

TEST_F(LogCaptureTest, PathsOutsideTheReportsFolderAreRefused) {
  const struct {
    const char* path;
    bool allowed;
  } cases[] = {
      {"/root/reports/session/log.csv", true}, {"/root/reports/a/../log.csv", true},
      {"/root/reports/./x.csv", true},         {"/root/reports/", false},
      {"/root/reports", false},                {"/root/reports/../config/system.xml", false},
      {"/root/reportsx/log.csv", false},       {"/etc/passwd", false},
      {"reports/log.csv", false},              {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LogCapture::isAllowedPath(c.path), c.allowed) << c.path;

  const std::string target = root_.write("/root/config/system.xml", "<qva/>");
  capture_.capture_enabled.value.set(true);
  {
    test::CapturedOutput output;
    capture_.capture_file_path.value.set(std::string("/root/reports/../config/system.xml"));
    EXPECT_TRUE(output.contains("Error: Capture file path refused"));
  }
  test::CapturedOutput quiet;
  capture_.capture("must not land in the configuration");
  capture_.flush();
  capture_.removeFile();
  EXPECT_EQ(root_.read("/root/config/system.xml"), "<qva/>");
  EXPECT_TRUE(quiet.contains("Error: Capture file not removed"));
}

// Links count: one in the reports folder leading out, or standing as the
// capture file itself, sends nothing elsewhere; nor do paths leaving the root.
TEST_F(LogCaptureTest, LinksAndEscapesSendNothingOutside) {
  const std::string outside_before = root_.listOutside();
  ASSERT_EQ(symlink(root_.outside().c_str(), root_.path("/root/reports/out").c_str()), 0);
  ASSERT_EQ(symlink((root_.outside() + "/victim.txt").c_str(), root_.path("/root/reports/session/victim.csv").c_str()),
            0);
  std::vector<std::string> paths = root_.escapes("victim.txt");
  paths.push_back("/root/reports/out/victim.txt");
  paths.push_back("/root/reports/out/new.csv");
  paths.push_back("/root/reports/session/victim.csv");
  paths.push_back(root_.outside() + "/victim.txt");  // a host path: not inside the reports folder
  capture_.capture_enabled.value.set(true);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    test::CapturedOutput out;
    capture_.capture_file_path.value.set(path);
    EXPECT_TRUE(out.contains("Error: Capture file path refused, it is not inside /root/reports/: '" + path + "'"));
    capture_.capture("must not leave the reports folder");
    capture_.removeFile();
    EXPECT_EQ(root_.listOutside(), outside_before);
  }
}

TEST_F(LogCaptureTest, TwoThreadsCaptureWholeRows) {
  capture_.capture_enabled.value.set(true);
  auto writer = [this](char letter) {
    for (int i = 0; i < 50; ++i) capture_.capture(std::string(300, letter));
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  const std::regex row(R"re("[^"]*","(a{300}|b{300})")re");
  const std::vector<std::string> lines = rows();
  EXPECT_EQ(lines.size(), 100u);
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, row)) << line;
}

TEST_F(LogCaptureTest, RemoveFileDeletesTheCaptureFile) {
  capture_.capture_enabled.value.set(true);
  capture_.capture("x");
  capture_.flush();
  ASSERT_TRUE(filesystem::exists(root_.path(default_path)));
  capture_.removeFile();
  EXPECT_FALSE(filesystem::exists(root_.path(default_path)));
  capture_.removeFile();  // already gone: nothing happens
  capture_.capture("y");
  EXPECT_EQ(rows().size(), 1u);
}

// The writer falls behind (here: a queue of 10 rows and a write per 100 ms):
// the oldest rows go, and the file says how many.
TEST_F(LogCaptureTest, AFullQueueDropsTheOldestRowsAndCountsThem) {
  capture_.setQueueLimit(10);
  capture_.capture_enabled.value.set(true);
  constexpr int kLines = 1000;
  for (int i = 0; i < kLines; ++i) capture_.capture("line " + std::to_string(i));
  const std::vector<std::string> lines = rows();

  const std::regex note(R"re("[^"]*","(\d+) lines dropped")re");
  const std::regex line(R"re("[^"]*","line (\d+)")re");
  std::size_t dropped = 0, kept = 0;
  int last = -1;
  std::smatch match;
  for (const std::string& row : lines) {
    if (std::regex_match(row, match, note)) {
      dropped += std::stoul(match[1]);
    } else {
      ASSERT_TRUE(std::regex_match(row, match, line)) << row;
      const int number = std::stoi(match[1]);
      EXPECT_GT(number, last);  // in order, the newest kept
      last = number;
      ++kept;
    }
  }
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(dropped + kept, static_cast<std::size_t>(kLines));
  EXPECT_EQ(last, kLines - 1);
}

// A stop in order (the stop passes, or the node going) loses no captured
// line, also when many were waiting for the writer; lines captured after the
// stop are written at once.
TEST_F(LogCaptureTest, AnOrderlyStopLosesNoCapturedLine) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "stopped");
    const std::string path = destroy ? "/root/reports/session/destroyed.csv" : "/root/reports/session/stopped.csv";
    auto log = std::make_unique<CapturingLog>(VTree().set("name", "log2"));
    log->init();
    log->capture.capture_file_path.value.set(path);
    log->capture.capture_enabled.value.set(true);
    constexpr int kLines = 3000;
    for (int i = 0; i < kLines; ++i) log->capture.capture("line " + std::to_string(i));
    if (destroy) {
      log.reset();
    } else {
      log->stop();
      log->capture.capture("after the stop");
      EXPECT_NE(root_.read(path).find("\"after the stop\""), std::string::npos);
    }
    const std::string text = root_.read(path);
    int found = 0;
    for (int i = 0; i < kLines; ++i)
      if (text.find("\"line " + std::to_string(i) + "\"\n") != std::string::npos) ++found;
    EXPECT_EQ(found, kLines);
    EXPECT_EQ(text.find("lines dropped"), std::string::npos);
  }
}

}  // namespace
