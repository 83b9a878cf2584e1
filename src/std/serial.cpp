/*
 * Reads one line from a device under a time limit, with a way to break the wait from outside.
 * Wakeup wraps an eventfd that read_line polls beside the device, so a raise ends a blocked wait.
 * The wakeup stays raised until clear is called; until then each read_line given it stops before
 * reading a byte.
 */
#include "std/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "std/platform/neutrino.h"

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;

// With 0.4 ms left this gives 1, where truncation would give 0. Past the end it gives 0, since
// poll takes a negative timeout as no limit.
int remaining_ms(Clock::time_point end) {
  // Rounded up: a wait never ends before its time.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
  if (fd_ >= 0) ::close(fd_);
}

void Wakeup::raise() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

// One read takes the whole counter, however many raises it holds; non-blocking mode makes it
// return when there were none.
void Wakeup::clear() {
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
}

bool Wakeup::raised() const { return wait(0); }

bool Wakeup::wait(int ms) const {
  pollfd entry{fd_, POLLIN, 0};
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const int n = ::poll(&entry, 1, remaining_ms(end));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

Read read_line(StringView device_path, std::string& line, std::size_t max_chars, int limit_ms, const Wakeup* wakeup) {
  line.clear();
  const std::string path(device_path.data(), device_path.size());
  const int fd = nto::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Read::failed;
  const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
  Read result = Read::timeout;
  pollfd entries[2] = {{fd, POLLIN, 0}, {wakeup ? wakeup->fd() : -1, POLLIN, 0}};
  while (line.size() < max_chars) {
    if (wakeup && wakeup->raised()) {
      result = Read::stopped;
      break;
    }
    // One byte at a time: what follows the line feed belongs to the next
    // reader of the line.
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') {
        result = Read::line;
        break;
      }
      line.push_back(c);
      continue;
    }
    if (n == 0) {  // a file's end
      result = line.empty() ? Read::failed : Read::line;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      result = Read::failed;
      break;
    }
    // The limit is checked only when no byte is waiting, so a limit of 0 still collects what has
    // already arrived.
    const int wait_ms = remaining_ms(end);
    if (wait_ms == 0) break;
    entries[0].revents = entries[1].revents = 0;
    const int ready = ::poll(entries, wakeup ? 2 : 1, wait_ms);
    if (ready < 0 && errno != EINTR) {
      result = Read::failed;
      break;
    }
  }
  // A full buffer counts as a line: with max_chars 4, "abcdef" yields "abcd" and leaves "ef"
  // unread.
  if (line.size() >= max_chars && result == Read::timeout) result = Read::line;
  nto::close(fd);
  if (result != Read::line) line.clear();
  return result;
}

}  // namespace serial
