// The process-load monitor against a scripted reporter: reports fill the six
// process nodes in order, unchanged lines notify nobody, a change of the
// threshold or of enabled restarts the reporter 2 s later, and stopping the
// tree kills it.

#include "core/SystemStatus.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>
#include <cstdlib>
#include <mutex>
#include <string>

#include "std/filesystem.h"
#include "std/platform/host_commands.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using test::named;
using namespace std::chrono_literals;

// Runs a real child process: script() writes a shell script into the device root and names it in
// QVA_HOGS, and the monitor then starts that script as its reporter. Members are destroyed in
// reverse order, so the tree goes before the device root that holds the script's files.
class SystemStatusTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    host_commands::clear_recorded();
  }
  void TearDown() override {
    ::unsetenv("QVA_HOGS");
    ClockedTest::TearDown();
  }
  // A reporter that prints the report, records its arguments and its pid,
  // then waits to be killed.
  void script(const std::string& report) {
    device.write("/root/report", report);
    // Arguments are appended, so a restart adds a second line, while the pid file holds the latest
    // run only. Both are written before the report is printed, so once a row shows, they can be
    // read. The exec turns the shell into sleep under the same pid: killing the recorded pid ends
    // the whole reporter and leaves no child behind.
    const std::string path = device.write(
        "/root/hogs.sh", "#!/bin/sh\necho \"$@\" >> '" + device.path("/root/args") + "'\necho $$ > '" +
                             device.path("/root/pid") + "'\ncat '" + device.path("/root/report") +
                             "'\nexec sleep 60\n");
    ::chmod(path.c_str(), 0755);
    ::setenv("QVA_HOGS", path.c_str(), 1);
  }
  // Gives 0 when the text holds no number, so callers check for a positive pid first: kill with
  // pid 0 would address the test's own process group.
  int reporter_pid() { return std::atoi(device.read("/root/pid").c_str()); }

  static constexpr const char* kHeader = "PID NAME MSEC PIDS SYS MEMORY\n";
  // Each column has its own value, so a test can tell which one was read: cpu_percentage is
  // expected as 7%, the fifth field, and not the 5% before it.
  static std::string line(const char* pid, const char* name) {
    return std::string(pid) + " " + name + " 10 5% 7% 1532k 2%\n";
  }

  test::DeviceRoot device;
  test::TestRoot root;
};

TEST_F(SystemStatusTest, ReportFillsTheProcessNodesInOrder) {
  script(std::string(kHeader) + line("1", "a") + line("2", "b") + line("3", "c") + kHeader);
  SystemStatus status(named(&root, "status"));
  root.init();
  // Rows arrive in order, so the name in node 3 means that nodes 1 and 2 are already filled. The
  // count needs its own wait below, since the closing header may not have been read yet.
  ASSERT_TRUE(test::wait_until([&] { return status.process_status_3.name.value.get() == "c"; }, 10000ms));
  EXPECT_EQ(status.process_status_1.pid.value.get(), "1");
  EXPECT_EQ(status.process_status_1.name.value.get(), "a");
  EXPECT_EQ(status.process_status_1.cpu_percentage.value.get(), "7%");
  EXPECT_EQ(status.process_status_1.mem_usage.value.get(), "1532k");
  EXPECT_EQ(status.process_status_1.mem_percentage.value.get(), "2%");
  EXPECT_EQ(status.process_status_2.name.value.get(), "b");
  ASSERT_TRUE(test::wait_until([&] { return status.out_process_count.value.get() == 3u; }, 10000ms));
  EXPECT_EQ(status.process_status_4.name.value.get(), "");
  EXPECT_EQ(host_commands::recorded(), std::vector<std::string>{"hogs -% 5"});
  EXPECT_EQ(device.read("/root/args"), "-% 5\n");
  const int pid = reporter_pid();
  ASSERT_GT(pid, 0);
  root.stop();
  EXPECT_FALSE(status.isReading());
  // Signal 0 sends nothing and only asks whether the pid exists. A dead child that nobody has
  // waited for would still be found, so this also needs the reporter to have been reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "stopping the tree kills the reporter " << pid;
}

TEST_F(SystemStatusTest, LongReportFillsAllSixAndUnchangedLinesNotifyNobody) {
  std::string report = kHeader;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) report += line("9", name);
  // The second report repeats the first name of the first one and has no other row, so node 1 gets
  // an equal line while nodes 2 to 6 must be emptied.
  report += kHeader + line("9", "a") + kHeader;
  script(report);
  SystemStatus status(named(&root, "status"));
  root.init();
  // Connected after the start passes, whose own settings notify too; the
  // reporter starts a second later. Notified on the reader thread.
  std::mutex mutex;
  std::vector<std::string> names;
  auto keep = status.process_status_1.name.get(EVENT_VALUE_CHANGED).connect([&] {
    std::lock_guard<std::mutex> lock(mutex);
    names.push_back(status.process_status_1.name.value.get());
  });
  // The first report counts 8 processes; 1 means that the second report has been closed by its
  // header.
  ASSERT_TRUE(test::wait_until([&] { return status.out_process_count.value.get() == 1u; }, 10000ms));
  EXPECT_EQ(status.process_status_6.name.value.get(), "") << "the last report held one process";
  // The stop comes before the lock, because a reader still inside the callback needs the mutex to
  // finish.
  root.stop();
  std::lock_guard<std::mutex> lock(mutex);
  // The first header empties the never-set node, the first report fills
  // it, and the second report's equal line changes nothing.
  EXPECT_EQ(names, (std::vector<std::string>{"", "a"}));
}

TEST_F(SystemStatusTest, EightProcessesShowSix) {
  std::string report = kHeader;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) report += line("9", name);
  script(report + kHeader);
  SystemStatus status(named(&root, "status"));
  root.init();
  ASSERT_TRUE(test::wait_until([&] { return status.out_process_count.value.get() == 8u; }, 10000ms));
  EXPECT_EQ(status.process_status_6.name.value.get(), "f");
  root.stop();
}

TEST_F(SystemStatusTest, ThresholdChangeRestartsTheReporterWithTheNewValue) {
  script(std::string(kHeader) + line("1", "a"));
  SystemStatus status(named(&root, "status"));
  root.init();
  ASSERT_TRUE(test::wait_until([&] { return status.isReading() && reporter_pid() > 0; }, 10000ms));
  // The restarted reporter overwrites the pid file, so the first pid has to be kept here.
  const int first = reporter_pid();
  const auto changed = std::chrono::steady_clock::now();
  status.minimum_cpu.value.set(10);
  EXPECT_TRUE(test::wait_until([&] { return ::kill(first, 0) != 0; }, 5000ms)) << "the running reporter is killed";
  ASSERT_TRUE(test::wait_until([&] { return device.read("/root/args") == "-% 5\n-% 10\n"; }, 10000ms));
  // The clock was read before the change, so the span covers the whole 2 s delay; the bound sits
  // 100 ms below it.
  EXPECT_GE(std::chrono::steady_clock::now() - changed, 1900ms);
  EXPECT_EQ(host_commands::recorded(), (std::vector<std::string>{"hogs -% 5", "hogs -% 10"}));
  root.stop();
}

TEST_F(SystemStatusTest, DisabledAtStartRunsNothingUntilEnabled) {
  script(std::string(kHeader) + line("1", "a"));
  SystemStatus status(named(&root, "status").set("enabled/value", "false"));
  root.init();
  // Longer than the one second that an enabled monitor waits before its start, so a missing
  // argument file means that nothing was started.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(filesystem::exists(device.path("/root/args")));
  const auto enabled = std::chrono::steady_clock::now();
  status.enabled.value.set(true);
  ASSERT_TRUE(test::wait_until([&] { return filesystem::exists(device.path("/root/args")); }, 10000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - enabled, 1900ms);
  root.stop();
}

TEST_F(SystemStatusTest, ReporterThatCannotStartLogsAndClearsTheFlag) {
  ::setenv("QVA_HOGS", device.path("/root/missing").c_str(), 1);
  test::CapturedOutput output;
  SystemStatus status(named(&root, "status"));
  // Called directly, without init, so this is the only start attempt and exactly one error is
  // expected.
  status.startHogsThread();
  EXPECT_TRUE(test::wait_until([&] { return !status.isReading(); }, 5000ms));
  const std::vector<std::string> messages = output.messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.rfind("Error: ", 0) == 0; }),
            1)
      << output.text();
}

TEST_F(SystemStatusTest, LineWithoutTheShareColumnLeavesNoShareOfAnEarlierProcess) {
  SystemStatus status(named(&root, "status"));
  // Feeds the parser directly, with no reporter running. The row of process 2 has six fields
  // instead of seven, so the 2% of process 1 must be cleared and not kept.
  for (const char* text : {"PID NAME MSEC PIDS SYS MEMORY", "1 a 10 5% 7% 1532k 2%", "3 c 1 1% 1% 1k 1%", "PID NAME",
                           "2 b 10 5% 9% 88k", "too short", ""})
    status.parseLine(text);
  EXPECT_EQ(status.process_status_1.pid.value.get(), "2");
  EXPECT_EQ(status.process_status_1.cpu_percentage.value.get(), "9%");
  EXPECT_EQ(status.process_status_1.mem_usage.value.get(), "88k");
  EXPECT_EQ(status.process_status_1.mem_percentage.value.get(), "");
  // The short line counted as a row of the report without being shown, and
  // the node it did not fill holds nothing of the report before.
  EXPECT_EQ(status.process_status_2.name.value.get(), "");
  EXPECT_EQ(status.process_status_2.pid.value.get(), "");
  EXPECT_EQ(status.out_process_count.value.get(), 2u);
}

TEST_F(SystemStatusTest, StandInBesideTheProgramReportsThisHostsProcesses) {
  ::unsetenv("QVA_HOGS");
  SystemStatus status(named(&root, "status").set("minimum_cpu/value", "0"));
  root.init();
  // Every process passes a threshold of 0: the reports are never empty.
  ASSERT_TRUE(test::wait_until(
      [&] { return status.out_process_count.value.get() > 0 && !status.process_status_1.pid.value.get().empty(); },
      20000ms));
  // A positive number shows that a real row reached the node and not the header, whose first word
  // would convert to 0.
  EXPECT_GT(std::atoi(status.process_status_1.pid.value.get().c_str()), 0);
  EXPECT_EQ(host_commands::recorded(), std::vector<std::string>{"hogs -% 0"});
  root.stop();
  EXPECT_FALSE(status.isReading());
}

}  // namespace
