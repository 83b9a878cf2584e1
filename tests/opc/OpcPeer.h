#pragma once
// The OPC UA test peer (tests/peers/opcua/server.js) as a child process on
// 127.0.0.1: started on a port of its own (or a given one), it serves the
// test variables and prints a line for each session event; it stops when its
// standard input closes, or is killed to play a server that dies.

#include <string>
#include <vector>

namespace test {

class OpcPeer {
 public:
  // `answer` makes "the.answer" an "int32", a "double" or an "array";
  // `secure_only` offers signed and encrypted channels only.
  explicit OpcPeer(int port = 0, const std::string& answer = "int32", bool secure_only = false);
  ~OpcPeer();
  OpcPeer(const OpcPeer&) = delete;
  OpcPeer& operator=(const OpcPeer&) = delete;

  // Waits (bounded) for the line the peer prints once it listens.
  bool listening();
  int port() const { return port_; }
  std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
  // Ends it at once, as a crash would.
  void kill();
  // Closes its standard input and waits for it to end.
  void stop();
  // Its standard output so far.
  std::string out() const;
  // Waits until its output holds `text` at least `count` times.
  bool waitFor(const std::string& text, int count = 1, int timeout_ms = 20000) const;

 private:
  int port_;
  int pid_ = -1;
  int stdin_ = -1;
  std::string out_path_;
  std::string dir_;
};

// A port on 127.0.0.1 that nothing listens on now.
int free_loopback_port();

// Held by the tests that use the standard port 4840, across test processes.
class StandardPortLock {
 public:
  StandardPortLock();
  ~StandardPortLock();
  StandardPortLock(const StandardPortLock&) = delete;
  StandardPortLock& operator=(const StandardPortLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace test
