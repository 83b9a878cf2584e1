/*
 * Offers a simulated serial line as a pseudo-terminal: the sim writes to the master side, and a
 * program under test opens the other side through open. The constructor either leaves both sides
 * open or throws after closing what it had opened.
 */
#include "sim/SerialPort.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sim {

SerialPort::SerialPort(std::string path) : path_(std::move(path)) {
  peer_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (peer_ < 0) throw std::runtime_error("no pseudo-terminal for " + path_ + ": " + std::strerror(errno));
  char name[128] = {};
  if (::grantpt(peer_) != 0 || ::unlockpt(peer_) != 0 || ::ptsname_r(peer_, name, sizeof name) != 0) {
    ::close(peer_);
    throw std::runtime_error("pseudo-terminal for " + path_ + " not usable: " + std::strerror(errno));
  }
  terminal_ = name;
  // Holding the terminal side open keeps the line up between clients; otherwise the master would
  // see a hang-up whenever the last client closes.
  kept_ = ::open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (kept_ < 0) {
    ::close(peer_);
    throw std::runtime_error("pseudo-terminal for " + path_ + " not openable: " + std::strerror(errno));
  }
  termios mode{};
  if (::tcgetattr(kept_, &mode) == 0) {
    ::cfmakeraw(&mode);
    // A blocking read waits for at least one byte and has no time-out.
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(kept_, TCSANOW, &mode);
  }
  // A peer that writes into a full line must not stall the sim clock.
  ::fcntl(peer_, F_SETFL, ::fcntl(peer_, F_GETFL) | O_NONBLOCK);
}

SerialPort::~SerialPort() {
  ::close(kept_);
  ::close(peer_);
}

// The creation flags are stripped because the terminal already exists, and it must not become the
// controlling terminal of the caller.
int SerialPort::open(int flags) const {
  return ::open(terminal_.c_str(), (flags & ~O_CREAT & ~O_TRUNC) | O_NOCTTY);
}

// Returns the bytes taken, which is fewer than given when the line is full. The rest is not kept
// here.
std::size_t SerialPort::write(std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::write(peer_, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return sent;
}

}  // namespace sim
