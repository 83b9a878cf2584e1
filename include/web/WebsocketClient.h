#pragma once
// A plain WebSocket client over TCP: resolves a host and port, connects,
// performs the handshake on the target "/", reads whole messages, writes text
// frames and closes with the code 1000. It reports through four hooks and
// never retries, logs or reports an error by itself: resolve, connect,
// handshake and read errors simply end what was going on, and the owner
// notices the silence.
//
// The client has no thread of its own: every operation runs on the I/O loop
// of the execution context given at construction. `connect` and `close` may be
// called from any thread (they hand their work to the loop); everything else
// belongs to the loop's thread.
//
// Each connection sequence gets a stream of its own. A reconnection must not
// share a stream with the previous connection's pending read and close: their
// completions would otherwise act on the new connection. Completions of an
// earlier connection are ignored.
//
// Life: always owned by a shared pointer; every pending operation holds a
// reference, so the client lives until its last one has completed.
//
// The WebSocket library stays in the source: owners include this header.

#include <atomic>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "std/StringView.h"

class Context;

class WebsocketClient : public std::enable_shared_from_this<WebsocketClient> {
 public:
  explicit WebsocketClient(Context& context);
  virtual ~WebsocketClient();
  WebsocketClient(const WebsocketClient&) = delete;
  WebsocketClient& operator=(const WebsocketClient&) = delete;

  // --- virtual operations -----------------------------------------------------
  // When connected, starts the closing handshake (code 1000) whose completion
  // does nothing; in every case the client is closed from now on.
  virtual void close();

  // Stores host and port, clears the closed flag and starts resolve, connect
  // and handshake on the loop; returns at once.
  void connect(const std::string& host, const std::string& port);
  // Starts one read of one whole message on the current connection; nothing
  // while a read is outstanding there.
  void read();
  bool isConnected() const { return connected_.load() && !closed_.load(); }
  bool isClosed() const { return closed_.load(); }
  // Completion of an asynchronous write of the current connection.
  void on_write(const boost::system::error_code& ec, std::size_t bytes);

  Context& context() const { return context_; }
  // The last host and port given to `connect`.
  std::string host() const;
  std::string port() const;

 protected:
  // --- hooks (on the loop's thread) ------------------------------------------
  virtual void onConnected() {}
  // The bytes live in the read buffer and are valid only during the call.
  virtual void onMessage(const char* data, std::size_t size) {
    (void)data;
    (void)size;
  }
  virtual void onWritten(std::size_t bytes) { (void)bytes; }
  // Not called by this class: a dead link is noticed by the owner's watch.
  virtual void onClosed() {}

  // Whether the current connection has completed its handshake and may carry
  // writes (also after `close`, until the connection is replaced).
  bool isOpen() const;
  // One text frame, written asynchronously on the current connection and
  // completing in on_write; the write keeps the text alive. One write at a
  // time.
  void writeAsync(std::shared_ptr<const std::string> text);
  // One text frame, written synchronously on the calling thread (the loop's,
  // with no asynchronous write in flight); raises std::system_error when the
  // write fails.
  void writeSync(StringView text);

 private:
  struct Link;

  void startConnection(const std::shared_ptr<Link>& link, const std::string& host, const std::string& port);
  bool isCurrent(const std::shared_ptr<Link>& link) const { return link == link_; }

  Context& context_;
  // Written and read on the loop's thread only.
  std::shared_ptr<Link> link_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> closed_{false};
  mutable std::mutex addressMutex_;
  std::string host_;
  std::string port_;
};
