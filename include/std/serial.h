#pragma once
// Text lines from a serial device file ("/dev/ser5"): the port is opened,
// one line is read up to its line feed, and the port is closed again, as a
// sensor that talks in lines is read once per cycle.
//
// The device answers in its own time, so every wait is bounded: the open
// never blocks, the read gives up once the time limit has passed, and a
// `Wakeup` raised by another thread (the owner's stop) ends the wait at once.
// A line that has not ended when the wait gives up is dropped.
//
//   serial::Wakeup stop;
//   std::string line;
//   if (serial::read_line("/dev/ser5", line, 127, 1000, &stop) == serial::Read::line) parse(line);
//
// Paths are device paths; the platform layer serves the simulated board's
// ports and maps every other path under the device root. A path from a
// setting is confined by its caller before it comes here.

#include <cstddef>
#include <string>

#include "std/StringView.h"

namespace serial {

// A flag another thread raises to end the waits of `read_line`; it stays
// raised until cleared. Threads: raise and clear from any thread.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void raise();
  void clear();
  bool raised() const;
  // Waits until raised or `ms` milliseconds have passed; true when raised.
  bool wait(int ms) const;
  // A descriptor that polls readable while raised.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

enum class Read {
  line,     // a line came (without its line feed), or `max_chars` of one
  timeout,  // no whole line within the limit
  stopped,  // the wakeup was raised
  failed,   // the device could not be opened or read, or ended with nothing
};

// Opens `device_path` for reading, reads one line of at most `max_chars`
// characters (a longer one is cut there; the rest is the next line) within
// `limit_ms`, and closes it. A file that ends gives what it holds as a line.
Read read_line(StringView device_path, std::string& line, std::size_t max_chars, int limit_ms,
               const Wakeup* wakeup = nullptr);

}  // namespace serial
