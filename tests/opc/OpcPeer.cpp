/*
 * Runs the peer script under Node.js as a child process and watches it through a pipe and two
 * files. The constructor forks, ties the child's standard input to the pipe and sends its output
 * to files in a fresh directory, which waitFor() and listening() then poll. The parent holds the
 * pipe's write end: closing it asks the child to end, and stop() falls back to SIGKILL when that
 * takes too long. pid_ and stdin_ turn to -1 once reaped or closed, so kill(), stop() and the
 * destructor can follow one another.
 */
#include "opc/OpcPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/ChildProcess.h"
#include "support/Scratch.h"

namespace test {

namespace {

std::string peer_script() { return std::string(QVA_SOURCE_DIR) + "/tests/peers/opcua/server.js"; }

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname() then reads the choice back, in
  // network byte order.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

OpcPeer::OpcPeer(int port, const std::string& answer, bool secure_only) : port_(port ? port : free_loopback_port()) {
  std::string pattern = test::scratch_dir() + "/qva-opc-peer-XXXXXX";
  dir_ = ::mkdtemp(pattern.data());
  out_path_ = dir_ + "/out";
  const std::string err_path = dir_ + "/err";
  int pipe_fds[2];
  // Close-on-exec keeps the write end out of programs started later: a copy there would hold the
  // pipe open, and this peer would not see its input end.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string port_text = std::to_string(port_);
  const std::string answer_option = "--answer=" + answer;
  const std::string security_option = secure_only ? "--secure-only" : "--security=none";
  const std::string script = peer_script();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipe_fds[0], 0);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execlp("node", "node", script.c_str(), port_text.c_str(), answer_option.c_str(), security_option.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[0]);
  stdin_ = pipe_fds[1];
}

OpcPeer::~OpcPeer() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string OpcPeer::out() const { return read_file(out_path_); }

bool OpcPeer::waitFor(const std::string& text, int count, int timeout_ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    if (count_of(out(), text) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look, for text that came during the final sleep. With a timeout of zero it is the
  // only look.
  return count_of(out(), text) >= count;
}

bool OpcPeer::listening() {
  // The peer's first start builds its address space, which takes seconds on
  // a loaded machine.
  return waitFor("listening on", 1, 60000);
}

void OpcPeer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Once reaped, the process id may go to another process; -1 keeps a later call from signalling
  // that one.
  pid_ = -1;
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
}

void OpcPeer::stop() {
  // Closing comes before the wait, since the end of its input is what tells the child to finish.
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
  if (pid_ <= 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill();
}

StandardPortLock::StandardPortLock() {
  // The lock belongs to the open file, so closing the descriptor releases it, as does the end of
  // the process.
  fd_ = ::open("/tmp/qva-opcua-4840.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

StandardPortLock::~StandardPortLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace test
