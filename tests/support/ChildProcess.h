#pragma once
// A program started by a test as a child process, for end-to-end tests of
// the real binary: its standard output and error go to files that the test
// reads while it runs; it can be signalled and waited for with a limit. The
// child inherits the environment (so the test's device root through
// QVA_ROOT), except that host commands stay recorded. A child still running
// when the object goes is killed and reaped.
//
//   test::ChildProcess qva(test::program_path(), {"config.xml"}, device.dir());
//   ASSERT_TRUE(qva.waitForOutput("System Initialized"));
//   qva.signal(SIGTERM);
//   EXPECT_EQ(qva.wait(), 0);

#include <optional>
#include <string>
#include <vector>

namespace test {

// The controller program of this build.
std::string program_path();

class ChildProcess {
 public:
  // `argv0` is what the program sees as its name (the program path when
  // empty); the output files are made in `output_dir`. `environment` holds
  // "NAME=value" entries that replace or add to the inherited ones (a
  // QVA_ROOT of its own for a second controller).
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments, const std::string& output_dir,
               const std::string& argv0 = "", const std::vector<std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  bool signal(int number) const;
  // The exit status (128 + the signal for a child killed by one), or nothing
  // when it still runs after `timeout_ms`.
  std::optional<int> wait(int timeout_ms = 60000);
  bool running();

  std::string out() const;
  std::string err() const;
  // Waits until standard output holds the text `count` times.
  bool waitForOutput(const std::string& text, int timeout_ms = 30000, int count = 1) const;
  // The log messages on standard output, without time and location.
  std::vector<std::string> messages() const;

 private:
  int pid_ = -1;
  std::optional<int> status_;
  std::string out_path_;
  std::string err_path_;
};

// How many times `text` occurs in `in`.
int count_of(const std::string& in, const std::string& text);

}  // namespace test
