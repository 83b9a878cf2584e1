/*
 * Runs a program through posix_spawn with its output going to files, and follows it by polling
 * both the process and those files. The child is reaped once, in wait or in the destructor; wait
 * keeps the exit status, and running and the destructor rely on it to know that the child has
 * ended. Output is read afresh from the files at each request, so it can be had during the run and
 * after it.
 */
#include "support/ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "std/filesystem.h"
#include "support/CapturedOutput.h"

extern char** environ;

namespace test {

namespace {

// Shared by all children of the test process, so that several can use one output folder without
// overwriting each other's files.
std::atomic<int> serial{0};

std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
  const auto overridden = [&overrides](const char* entry) {
    for (const std::string& item : overrides) {
      const std::size_t equals = item.find('=');
      // The comparison includes the '=', so "QVA_ROOT=/x" replaces QVA_ROOT but not a longer name
      // that starts the same. An entry without '=' replaces nothing.
      if (equals != std::string::npos && std::strncmp(entry, item.c_str(), equals + 1) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // 18 is the length of the name with its '='. The inherited value is dropped even without an
    // override, but a caller can still pass one, since the overrides are appended below.
    if (std::strncmp(*entry, "QVA_HOST_COMMANDS=", 18) != 0 && !overridden(*entry)) environment.emplace_back(*entry);
  }
  environment.insert(environment.end(), overrides.begin(), overrides.end());
  return environment;
}

// The result points into the given strings, so they must stay alive and unchanged until the spawn.
// The closing null marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

std::string program_path() { return std::string(QVA_BINARY_DIR) + "/qva"; }

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& output_dir, const std::string& argv0,
                           const std::vector<std::string>& overrides) {
  const std::string stem = output_dir + "/child" + std::to_string(serial++);
  out_path_ = stem + ".out";
  err_path_ = stem + ".err";
  std::vector<std::string> argv{argv0.empty() ? program : argv0};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment = child_environment(overrides);
  std::vector<char*> argv_pointers = pointers(argv);
  std::vector<char*> environment_pointers = pointers(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its input gets end of file at once instead of waiting on the test's
  // terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The test binary may block signals on its threads; the child starts clean.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without this flag the mask set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // On failure pid_ stays -1; signal and running then return false, and wait returns nothing
  // without a system call.
  if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv_pointers.data(), environment_pointers.data()) ==
      0)
    pid_ = pid;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  // Once wait has reaped the child, its pid may belong to another process, so it must not be
  // killed here.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

bool ChildProcess::signal(int number) const { return pid_ > 0 && ::kill(pid_, number) == 0; }

std::optional<int> ChildProcess::wait(int timeout_ms) {
  // A child can be reaped only once, so later calls return the kept status.
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A child that exits with 3 gives 3; one killed by SIGKILL, signal 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // Tested after waitpid, so a limit of 0 still makes one check, which running depends on.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ChildProcess::running() { return pid_ > 0 && !wait(0); }

std::string ChildProcess::out() const { return filesystem::read_file(out_path_); }

std::string ChildProcess::err() const { return filesystem::read_file(err_path_); }

bool ChildProcess::waitForOutput(const std::string& text, int timeout_ms, int count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (count_of(out(), text) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<std::string> ChildProcess::messages() const { return log_messages(out()); }

int count_of(const std::string& in, const std::string& text) {
  int count = 0;
  // Matches do not overlap: "aa" occurs twice in "aaaa". The text must not be empty, or the search
  // would never advance.
  for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size())) ++count;
  return count;
}

}  // namespace test
