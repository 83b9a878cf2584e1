#pragma once
// A Modbus TCP server of our own for the device nodes' tests and the
// simulated devices: the library's server side on 127.0.0.1 and a port of
// its own, with an image of holding registers that Read Holding Registers
// (function 3) and Write Multiple Registers (function 16) reach, and every
// other function the library answers itself. It serves any number of
// connections at once, one request at a time.
//
// It keeps a log of the requests it received (function, address, count and
// the words of a write) and of the connections it accepted and saw close, so
// that tests see what a client sent and in which order it opened and closed
// its connections. Fault switches make it answer with an exception code,
// answer late, close connections and stop listening, the way a device that
// is busy, slow, rebooting or switched off would.
//
// Threads: the server has its own thread; the image, the logs and the
// switches are guarded, so tests read and switch them from theirs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/FaultSwitch.h"

namespace sim {

class ModbusServer {
 public:
  struct Request {
    int function = 0;
    int address = 0;
    int count = 0;
    std::vector<std::uint16_t> words;  // the values a write carried
    bool operator==(const Request&) const = default;
  };
  // What happened to a connection, in the order the server saw it;
  // `connection` counts the accepted connections from 1.
  struct ConnectionEvent {
    int connection = 0;
    bool opened = false;  // false: closed
    bool operator==(const ConnectionEvent&) const = default;
  };

  // Listens on 127.0.0.1:port (0: an ephemeral port) with `registers`
  // holding registers, all 0. A failure to listen is logged; the server
  // then has port 0.
  explicit ModbusServer(int registers = 1024, int port = 0);
  // Closes every connection and ends the thread.
  ~ModbusServer();
  ModbusServer(const ModbusServer&) = delete;
  ModbusServer& operator=(const ModbusServer&) = delete;

  bool listening() const { return port_ != 0; }
  int port() const { return port_; }

  // --- the register image ------------------------------------------------------------
  std::uint16_t word(int address) const;
  std::vector<std::uint16_t> words(int address, int count) const;
  void setWord(int address, std::uint16_t value);
  void setWords(int address, const std::vector<std::uint16_t>& values);

  // --- the logs -------------------------------------------------------------------------
  std::vector<Request> requests() const;
  void clearRequests();
  std::vector<ConnectionEvent> connectionEvents() const;
  // Connections open now.
  int openConnections() const;

  // Called on the server thread with every write that was answered without
  // an exception, after its words are in the image (a simulated device acts
  // on its commands there). The observer may use the image and the logs.
  void onWrite(std::function<void(const Request&)> observer);
  // Called on the server thread with every request as it arrives, once it is
  // logged and before it is answered (after any delay): a test acts there
  // between a client's request and its answer. The observer may use the
  // image and the logs; a read is answered from the image as it is after it.
  void onRequest(std::function<void(const Request&)> observer);

  // --- fault switches ---------------------------------------------------------------
  // Answers with this exception code (2 "Illegal data address", 6 "Slave
  // device or server is busy", ...): the next `count` requests, or every
  // one while `count` < 0, until cleared. Requests are logged all the same.
  FaultSwitch& exceptions() { return exceptions_; }
  // Every answer waits this long after its request arrived (0: none).
  void delayAnswers(std::chrono::milliseconds delay);
  // Closes every open connection once `requests` more answers have gone
  // out (counted over all connections); with 0, at once.
  void closeAfter(int requests);
  // Stops listening: a client's connection is refused until listenAgain,
  // which listens on the same port. Open connections stay.
  void stopListening();
  bool listenAgain();

 private:
  struct Shared;
  void serve();
  bool openListener();

  std::shared_ptr<Shared> shared_;
  FaultSwitch exceptions_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace sim
