#pragma once
// A serial port of the simulated machine ("/dev/ser<n>"): a pseudo-terminal
// pair whose program side the platform layer hands out when the program
// opens the port's device path, and whose peer side a simulated instrument
// writes its output into.
//
// The machine keeps the program side open itself for the port's life, so a
// program that opens and closes the port for every line never hangs the line
// up and loses nothing the peer wrote while it was closed. The line is raw:
// no echo (nobody reads the peer side, so echoed bytes would pile up there)
// and no line editing; the reader sees the bytes as the peer wrote them.
//
// Threads: open and write may be called from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

class SerialPort {
 public:
  // Makes the pair; throws std::runtime_error when the host has no
  // pseudo-terminals to give.
  explicit SerialPort(std::string path);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  const std::string& path() const { return path_; }

  // A new descriptor of the program's side with the open flags given (its
  // own file description, so O_NONBLOCK stays its own): -1 with errno set.
  int open(int flags) const;

  // Sends bytes down the line from the peer's side; what the line cannot
  // take now (nobody has read for a long time) is dropped, as a UART
  // overrun drops it. Returns the bytes sent.
  std::size_t write(std::string_view bytes);

 private:
  std::string path_;
  std::string terminal_;  // the program side's host name, "/dev/pts/<n>"
  int peer_ = -1;
  int kept_ = -1;  // the program side, held open by the machine
};

}  // namespace sim
