// The controller program end to end: the real binary started as a child
// process in a device root of its own, driven by its command line, its pid
// file, signals and its program file.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/Scratch.h"
#include "support/WaitUntil.h"

namespace {

const std::vector<std::string> kOrderlyStop = {"System Stopping",          "System Stopped",    "System Destroyed",
                                               "Shutdown Thread Finished", "Detached from HAM", "Exit Normally"};

using test::in_order;

class QvaProgramTest : public ::testing::Test {
 protected:
  // The program file of the device is the build's program, as installed.
  QvaProgramTest() { ::symlink(test::program_path().c_str(), program().c_str()); }

  std::string program() const { return device.path("/root/qva"); }
  std::unique_ptr<test::ChildProcess> start(const std::vector<std::string>& arguments = {}) {
    return std::make_unique<test::ChildProcess>(program(), arguments, device.dir());
  }
  std::string pidFile() const { return device.read("/tmp/qva.pid"); }

  test::DeviceRoot device;
};

TEST_F(QvaProgramTest, CommandLineHelpAndErrorsEndBeforeThePidFile) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* output;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 1, "Allowed options"},
      {{"-h"}, 1, "Allowed options"},
      {{"--bogus"}, 2, ""},
      {{"--dir"}, 2, ""},
      {{"one.xml", "two.xml"}, 2, ""},
      {{"-c", "one.xml", "two.xml"}, 2, ""},
  };
  device.write("/tmp/qva.pid", "untouched");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
    auto qva = start(c.arguments);
    EXPECT_EQ(qva->wait(), c.status);
    EXPECT_NE(qva->out().find(c.output), std::string::npos);
    if (c.status == 1) {
      for (const char* option : {"--help", "--dir", "--config", "Print this help message", "Working directory",
                                 "Configuration file", "config/system.xml"})
        EXPECT_NE(qva->out().find(option), std::string::npos) << option;
    } else {
      EXPECT_FALSE(qva->err().empty());
    }
    EXPECT_EQ(pidFile(), "untouched");
  }
}

TEST_F(QvaProgramTest, StartsWithoutConfigurationAndStopsInOrderOnSigterm) {
  // No config/system.xml beside the program: the tree of "<root/>".
  auto qva = start();
  ASSERT_TRUE(qva->waitForOutput("System Initialized")) << qva->out() << qva->err();
  EXPECT_EQ(pidFile(), std::to_string(qva->pid()));
  EXPECT_NE(qva->out().find("PID:" + std::to_string(qva->pid()) + " "), std::string::npos);

  ASSERT_TRUE(qva->signal(SIGTERM));
  EXPECT_EQ(qva->wait(), 0) << qva->out();
  EXPECT_EQ(qva->err(), "\rQVA INTERRUPTED (15) SIGTERM - Termination signal\n");
  EXPECT_TRUE(in_order(qva->messages(), kOrderlyStop)) << qva->out();
}

// A program killed while its IO and API views are mounted leaves mounts that
// no process serves, which stop a plain removal of its device root: the
// test's root still goes, and nothing of it stays mounted.
TEST(QvaProgramKilled, ItsDeviceRootGoesWithTheViewsItLeftMounted) {
  std::string dir;
  {
    test::DeviceRoot device;
    dir = device.dir();
    ASSERT_EQ(::symlink(test::program_path().c_str(), device.path("/root/qva").c_str()), 0);
    test::ChildProcess qva(device.path("/root/qva"), {}, device.dir());
    ASSERT_TRUE(qva.waitForOutput("System Initialized")) << qva.out() << qva.err();
    if (::access("/dev/fuse", R_OK | W_OK) == 0)
      ASSERT_TRUE(test::wait_until([&] { return test::mounts_below(dir).size() >= 2; }, std::chrono::seconds(10)))
          << qva.out();
    ASSERT_TRUE(qva.signal(SIGKILL));
    qva.wait();
  }
  EXPECT_TRUE(test::mounts_below(dir).empty());
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(QvaProgramTest, ConfigurationThatIsNoRegularFileIsRefused) {
  // Each would block the start for ever or fill the memory if it were read.
  const std::string config = device.path("/root/config");
  ASSERT_TRUE(filesystem::create_dir(config + "/folder.xml"));
  ASSERT_EQ(::mkfifo((config + "/fifo.xml").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (config + "/zero.xml").c_str()), 0);
  {
    int fd = ::open((config + "/huge.xml").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t(100) << 20), 0);
    ::close(fd);
  }
  struct Case {
    const char* name;
    const char* reason;
  };
  for (const Case& c : {Case{"fifo.xml", "not a regular file"}, Case{"folder.xml", "not a regular file"},
                        Case{"huge.xml", "larger than 67108864 bytes"}, Case{"zero.xml", "not a regular file"}}) {
    SCOPED_TRACE(c.name);
    auto qva = start({"--dir", config, c.name});
    ASSERT_EQ(qva->wait(30000), 255) << qva->out();
    EXPECT_NE(qva->out().find("Error: Configuration '" + config + "/" + c.name + "' not read: " + c.reason),
              std::string::npos)
        << qva->out();
    EXPECT_NE(qva->err().find("Root failed to construct"), std::string::npos) << qva->err();
  }

  // Links are followed to a regular file.
  device.write("/root/config/instrument.xml", "<root><analog_io name=\"dose\"/></root>");
  ASSERT_EQ(::symlink("instrument.xml", (config + "/link.xml").c_str()), 0);
  auto qva = start({"--dir", config, "link.xml"});
  ASSERT_TRUE(qva->waitForOutput("System Initialized")) << qva->out() << qva->err();
  qva->signal(SIGTERM);
  EXPECT_EQ(qva->wait(), 0);
}

TEST_F(QvaProgramTest, ConfigurationIsReadFromTheGivenDirectory) {
  device.write("/root/config/instrument.xml", "<root name=\"root\"><analog_io name=\"dose\"/></root>");
  device.write("/root/config/broken.xml", "<no_such_element/>");

  // "dir" naming a file means its folder.
  auto broken = start({"-d", device.path("/root/config/instrument.xml"), "broken.xml"});
  EXPECT_EQ(broken->wait(), 255);
  EXPECT_NE(broken->err().find("Root failed to construct"), std::string::npos) << broken->err();
  EXPECT_EQ(pidFile(), std::to_string(broken->pid()));

  auto good = start({"--dir", device.path("/root/config"), "--config", "instrument.xml"});
  ASSERT_TRUE(good->waitForOutput("System Initialized")) << good->out() << good->err();
  ASSERT_TRUE(good->signal(SIGINT));
  EXPECT_EQ(good->wait(), 0);
  EXPECT_NE(good->err().find("QVA INTERRUPTED (2) SIGINT  - Terminal interrupt signal"), std::string::npos);
}

TEST_F(QvaProgramTest, DeeplyNestedConfigurationEndsWithAnErrorNotASignal) {
  auto nested = [](int depth) {
    std::string text = "<root>";
    for (int i = 1; i < depth; ++i) text += "<component name=\"c\">";
    for (int i = 1; i < depth; ++i) text += "</component>";
    return text + "</root>";
  };
  device.write("/root/config/deep.xml", nested(100000));
  device.write("/root/config/nested.xml", nested(200));
  const std::string config = device.path("/root/config");

  // Once a stack overflow that printed nothing; now refused as it is read.
  auto deep = start({"--dir", config, "deep.xml"});
  EXPECT_EQ(deep->wait(60000), 255) << deep->out() << deep->err();
  EXPECT_NE(deep->out().find("Error: XML parse Elements nested deeper than 256 levels line:1"), std::string::npos)
      << deep->out().substr(0, 2000);
  EXPECT_NE(deep->err().find("Root failed to construct"), std::string::npos) << deep->err();

  auto builds = start({"--dir", config, "nested.xml"});
  ASSERT_TRUE(builds->waitForOutput("System Initialized", 60000)) << builds->out() << builds->err();
  builds->signal(SIGTERM);
  EXPECT_EQ(builds->wait(), 0);
}

// A real stack overflow (here: a stack limit far below what building the
// tree needs) leaves no stack for the fault handler; it runs on one of its
// own and still says what happened, then re-executes the program, which
// faults again under the same limit.
TEST_F(QvaProgramTest, AStackOverflowStillSaysQvaFaulted) {
  std::string text = "<root>";
  for (int i = 1; i < 250; ++i) text += "<component name=\"c\">";
  for (int i = 1; i < 250; ++i) text += "</component>";
  device.write("/root/config/tight.xml", text + "</root>");
  auto qva = std::make_unique<test::ChildProcess>(
      "/bin/sh", std::vector<std::string>{"-c", "ulimit -s 64 && exec \"$0\" --dir \"$1\" tight.xml", program(),
                                          device.path("/root/config")},
      device.dir());
  const bool said = test::wait_until([&] { return qva->err().find("QVA FAULTED (11) SIGSEGV") != std::string::npos; },
                                     std::chrono::milliseconds(30000));
  qva->signal(SIGKILL);
  qva->wait();
  EXPECT_TRUE(said) << qva->err().substr(0, 500);
}

TEST_F(QvaProgramTest, NewInstanceEndsTheOlderOne) {
  auto older = start();
  ASSERT_TRUE(older->waitForOutput("System Initialized"));
  auto newer = start();
  ASSERT_TRUE(newer->waitForOutput("System Initialized")) << newer->out();
  EXPECT_NE(newer->out().find("QVA already running, killing existing process"), std::string::npos);
  EXPECT_EQ(older->wait(10000), 0);
  EXPECT_TRUE(in_order(older->messages(), kOrderlyStop)) << older->out();
  EXPECT_EQ(pidFile(), std::to_string(newer->pid()));
  newer->signal(SIGTERM);
  EXPECT_EQ(newer->wait(), 0);
}

// The time stamp of the first log line that holds the text ("" when none
// does): log lines begin with the local time in a fixed-width form.
std::string log_time(const std::string& out, const std::string& text) {
  const std::size_t at = out.find(text);
  if (at == std::string::npos) return {};
  const std::size_t start = out.rfind('\n', at);
  return out.substr(start == std::string::npos ? 0 : start + 1, 24);
}

TEST_F(QvaProgramTest, PidFileThatSaysNothingStillEndsTheRunningInstance) {
  // The running instance's id is gone from its file: emptied, or never
  // written because the disk is full.
  for (const bool full_disk : {false, true}) {
    SCOPED_TRACE(full_disk ? "full disk" : "emptied");
    const std::string file = device.path("/tmp/qva.pid");
    ::unlink(file.c_str());
    // Every write fails with "no space left"; reads never end, so the test
    // does not read it either.
    if (full_disk) {
      ASSERT_EQ(::symlink("/dev/full", file.c_str()), 0);
    }
    auto older = start();
    ASSERT_TRUE(older->waitForOutput("System Initialized")) << older->out();
    if (full_disk) {
      EXPECT_NE(older->out().find("Error: No space left on device"), std::string::npos) << older->out();
    } else {
      device.write("/tmp/qva.pid", "");
    }

    auto newer = start();
    ASSERT_TRUE(newer->waitForOutput("System Initialized", 60000)) << newer->out();
    EXPECT_NE(newer->out().find("QVA already running, killing existing process"), std::string::npos);
    // The older one had ended before the newer one went past its start.
    ASSERT_FALSE(older->running());
    EXPECT_EQ(older->wait(), 0);
    EXPECT_TRUE(in_order(older->messages(), kOrderlyStop)) << older->out();
    const std::string ended = log_time(older->out(), "Exit Normally");
    const std::string started = log_time(newer->out(), "PID:");
    ASSERT_FALSE(ended.empty());
    ASSERT_FALSE(started.empty());
    EXPECT_LT(ended, started);

    newer->signal(SIGTERM);
    EXPECT_EQ(newer->wait(), 0);
  }
}

TEST_F(QvaProgramTest, StartWaitsWhileThePidFileIsLocked) {
  // The lock is held by a process that is no controller (this test): it is
  // not ended, and the start goes no further until the lock is free.
  device.write("/tmp/qva.pid", std::to_string(::getpid()));
  const int fd = ::open(device.path("/tmp/qva.pid").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto qva = start();
  EXPECT_FALSE(qva->waitForOutput("PID:", 3000)) << qva->out();
  EXPECT_TRUE(qva->running());
  EXPECT_EQ(qva->out().find("already running"), std::string::npos);
  ::close(fd);
  ASSERT_TRUE(qva->waitForOutput("System Initialized")) << qva->out();
  EXPECT_EQ(pidFile(), std::to_string(qva->pid()));
  qva->signal(SIGTERM);
  EXPECT_EQ(qva->wait(), 0);
}

TEST_F(QvaProgramTest, PidFileOfAnotherProcessEndsNothing) {
  // A process that no longer exists, a live process that is not the
  // controller (this test), and text that is not a process id at all.
  for (const std::string& text : {std::string("4194999"), std::to_string(::getpid()), std::string("1; touch x")}) {
    SCOPED_TRACE(text);
    device.write("/tmp/qva.pid", text);
    auto qva = start();
    ASSERT_TRUE(qva->waitForOutput("System Initialized"));
    EXPECT_EQ(qva->out().find("already running"), std::string::npos);
    EXPECT_EQ(pidFile(), std::to_string(qva->pid()));
    qva->signal(SIGTERM);
    EXPECT_EQ(qva->wait(), 0);
  }
  EXPECT_FALSE(filesystem::exists("x"));
}

TEST_F(QvaProgramTest, FaultSignalReexecutesTheProgramWithTheSamePid) {
  auto qva = start();
  ASSERT_TRUE(qva->waitForOutput("System Initialized"));
  ASSERT_TRUE(qva->signal(SIGSEGV));
  ASSERT_TRUE(qva->waitForOutput("System Initialized", 30000, 2)) << qva->out() << qva->err();
  EXPECT_NE(qva->err().find("\rQVA FAULTED (11) SIGSEGV - Invalid memory reference\n"), std::string::npos);
  EXPECT_TRUE(in_order(qva->messages(), {"System Stopping", "System Destroyed", "Detached from HAM", "Executing Reset",
                                         "System Initialized"}))
      << qva->out();
  // Re-executed, not restarted: the same process, which finds itself in the
  // pid file and ends nothing.
  EXPECT_EQ(test::count_of(qva->out(), "PID:" + std::to_string(qva->pid()) + " "), 2);
  EXPECT_EQ(qva->out().find("already running"), std::string::npos);

  qva->signal(SIGTERM);
  EXPECT_EQ(qva->wait(), 0);
}

TEST_F(QvaProgramTest, NewProgramFileResetsTheDevice) {
  auto qva = start();
  ASSERT_TRUE(qva->waitForOutput("System Initialized"));
  // Replaced the way an installer does it: a new file renamed over the old.
  const std::string incoming = device.path("/root/qva.new");
  ASSERT_EQ(::symlink(test::program_path().c_str(), incoming.c_str()), 0);
  ASSERT_TRUE(filesystem::rename(incoming, program()));
  ASSERT_TRUE(qva->waitForOutput("System Initialized", 30000, 2)) << qva->out();
  EXPECT_TRUE(in_order(qva->messages(), {"System Stopping", "Executing Reset", "System Initialized"}));
  EXPECT_TRUE(qva->err().empty()) << qva->err();
  qva->signal(SIGTERM);
  EXPECT_EQ(qva->wait(), 0);
}

// The restart counter is kept in the "hourmeter" store: each start of the
// program on the same device root adds exactly one.
TEST_F(QvaProgramTest, EachStartAddsOneToTheResetCount) {
  const auto stored_count_is = [this](int count) {
    return test::wait_until(
        [&] {
          return device.read("/root/config/hourmeter.json").find("\"/admin/reset_count\": " + std::to_string(count)) !=
                 std::string::npos;
        },
        std::chrono::seconds(30));
  };
  for (int start_number : {1, 2}) {
    SCOPED_TRACE(start_number);
    auto qva = start();
    ASSERT_TRUE(qva->waitForOutput("System Initialized")) << qva->out() << qva->err();
    EXPECT_TRUE(stored_count_is(start_number)) << device.read("/root/config/hourmeter.json");
    ASSERT_TRUE(qva->signal(SIGTERM));
    EXPECT_EQ(qva->wait(), 0) << qva->out();
  }
}

TEST_F(QvaProgramTest, HangupStopsInOrder) {
  // A closed terminal or a dropped remote shell.
  auto qva = start();
  ASSERT_TRUE(qva->waitForOutput("System Initialized"));
  ASSERT_TRUE(qva->signal(SIGHUP));
  EXPECT_EQ(qva->wait(), 0) << qva->out();
  EXPECT_EQ(qva->err(), "\rQVA INTERRUPTED (1) SIGHUP  - Hangup\n");
  EXPECT_TRUE(in_order(qva->messages(), kOrderlyStop)) << qva->out();
}

TEST_F(QvaProgramTest, SignalsDuringTheStop) {
  // A second interrupt is not handled at all; the stop goes on to its end.
  for (auto [first, second] : {std::pair{SIGTERM, SIGINT}, std::pair{SIGTERM, SIGHUP}, std::pair{SIGHUP, SIGTERM}}) {
    SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
    auto qva = start();
    ASSERT_TRUE(qva->waitForOutput("System Initialized"));
    qva->signal(first);
    ASSERT_TRUE(qva->waitForOutput("System Stopped"));
    qva->signal(second);
    EXPECT_EQ(qva->wait(), 0);
    EXPECT_EQ(test::count_of(qva->err(), "QVA INTERRUPTED"), 1) << qva->err();
    EXPECT_TRUE(in_order(qva->messages(), kOrderlyStop));
  }
  // A fault while the stop thread works reboots the device at once.
  {
    auto qva = start();
    ASSERT_TRUE(qva->waitForOutput("System Initialized"));
    qva->signal(SIGTERM);
    ASSERT_TRUE(qva->waitForOutput("System Stopped"));
    qva->signal(SIGILL);
    EXPECT_EQ(qva->wait(), 1);
    EXPECT_NE(qva->err().find("\rQVA FAULTED (4) SIGILL  - Illegal instruction\n"), std::string::npos);
    EXPECT_NE(qva->out().find("Host command not run: /proc/boot/shutdown -f"), std::string::npos) << qva->out();
    EXPECT_EQ(qva->out().find("Exit Normally"), std::string::npos);
  }
}

}  // namespace
