/*
 * Creates a named network namespace through the `ip` tool and runs shell lines or functions inside
 * it. The constructor settles `ok_`, on which every later operation and the cleanup depend. Shell
 * lines enter through a child process, functions through a thread that switches itself.
 */
#include "support/NetworkNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace test {

namespace {

// Not through `Command`: "ip" is a guarded program there, and these lines
// must run; they change only the test's own namespace.
int shell(const std::string& line) {
  int status = std::system(line.c_str());
  // `system` returns a wait status: exit code 1 arrives as 256 and is unpacked to 1. A shell ended
  // by a signal gives 128.
  return status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

NetworkNamespace::NetworkNamespace() {
  static std::atomic<int> counter{0};
  name_ = "qva_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  if (geteuid() != 0) {
    error_ = "network namespaces need root; skipped";
    return;
  }
  if (shell("ip netns add " + name_ + " > /dev/null 2>&1") != 0) {
    error_ = "network namespaces are not allowed here (ip netns add failed); skipped";
    return;
  }
  ok_ = true;
  // `ok_` must already be set, or `run` would return -1. Loopback starts down in a new namespace.
  run("ip link set lo up");
}

NetworkNamespace::~NetworkNamespace() {
  if (ok_) shell("ip netns del " + name_ + " > /dev/null 2>&1");
}

int NetworkNamespace::run(const std::string& line) const {
  if (!ok_) return -1;
  // Single quotes pass the line whole to the inner shell, so it must contain none itself.
  return shell("ip netns exec " + name_ + " sh -c '" + line + "' > /dev/null 2>&1");
}

bool NetworkNamespace::enter() const {
  if (!ok_) return false;
  int fd = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Switches only the calling thread, which stays inside after the descriptor is closed.
  bool entered = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return entered;
}

bool NetworkNamespace::within(const std::function<void()>& function) const {
  bool entered = false;
  std::thread thread([&] {
    entered = enter();
    if (entered) function();
  });
  // Joining first keeps the captured references valid and makes `entered` final.
  thread.join();
  return entered;
}

}  // namespace test
