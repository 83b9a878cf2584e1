#pragma once
// A TCP client connection to an outside device that exchanges raw bytes. All
// socket work runs on the node's own context thread (it is a Service, though
// it does not use the process event).
//
// connect queues a connection attempt; when it succeeds, `connected` turns
// true, event 1 fires and the read loop hands every chunk it reads (at most
// 2048 bytes, no framing) to the receive subscribers. A failed attempt is
// retried every second while `persistent` is true, silently; otherwise it is
// logged once. Texts given to write go out one after another, each after the
// previous one completed; a text written while not connected is dropped.
//
// Threads: connect, close, write, isWriteQueueEmpty and clearWriteQueue may be
// called from any thread. The queue lock guards the write queue, the socket
// lock the socket object; where both are held, the queue lock comes first.

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/AddressIO.h"
#include "core/CounterIO.h"
#include "core/DigitalIO.h"
#include "core/Event.h"
#include "core/IO.h"
#include "core/Service.h"

class TCPSocket : public Service {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Endpoint = boost::asio::ip::tcp::endpoint;
  static constexpr Events kConnectedEvent = static_cast<Events>(1);
  static constexpr std::size_t kReadSize = 2048;

  explicit TCPSocket(const VTree& tree);
  ~TCPSocket() override;

  // An IPv6 address (with a "%" scope: interface name or number), else an
  // IPv4 dotted quad; anything else raises the invalid-argument error.
  void connect(const std::string& address, int port);
  void connect(const Endpoint& endpoint);
  void reconnect();
  // Connects whenever either IO changes, and once the network is up.
  void connectPersistently(AddressIO& address, IO<int>& port);
  // Closes the socket (a failing close raises); the object stays until the
  // next connect replaces it.
  void close();
  // Releases the socket; with persistent true, connects again after 1 s.
  void disconnect();
  void write(const std::string& text);
  bool isWriteQueueEmpty() const;
  // Empties the queue; a text that is being written stays until it is done.
  // Returns the texts dropped, oldest first.
  std::vector<std::string> clearWriteQueue();

  Event<const Bytes&>& receiveEvent() { return receiveEvent_; }
  std::chrono::steady_clock::time_point lastActivity() const;
  // The endpoint of the last connect.
  Endpoint endpoint() const;
  // The endpoint of an address text and port (see connect).
  static Endpoint parseEndpoint(const std::string& address, int port);

  DigitalIO persistent;
  DigitalIO connected;
  CounterIO successful_read_bytes;
  CounterIO successful_write_bytes;

 private:
  using Completion = std::function<void(const boost::system::error_code&, std::size_t)>;
  void attempt();
  void onConnect(const boost::system::error_code& error);
  void readLoop();
  void writeLoop();  // with the queue lock held
  void asyncRead(Completion completion);
  void asyncWrite(Completion completion);  // with the queue lock held
  void onWritten(const boost::system::error_code& error, std::size_t bytes);
  std::vector<std::string> dropQueued();  // with the queue lock held

  std::array<std::uint8_t, kReadSize> readBuffer_{};
  std::deque<std::string> queue_;
  bool writing_ = false;  // under queueMutex_
  mutable std::mutex queueMutex_;
  mutable std::mutex socketMutex_;
  std::shared_ptr<boost::asio::ip::tcp::socket> socket_;
  Endpoint endpoint_;  // under socketMutex_
  std::atomic<std::int64_t> lastActivityNs_{0};
  Event<const Bytes&> receiveEvent_;
};
