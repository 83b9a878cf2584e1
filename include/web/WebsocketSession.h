#pragma once
// One upgraded connection of the web server carrying one live-data session:
// it completes the WebSocket handshake with the form the client asked for
// ("mpack": MessagePack, else JSON), hands every received message to the
// live-data session and sends its replies in frames of the type the client
// last sent (text after text, binary after binary).
//
// Replies are queued and written one at a time, so that a client that stops
// reading holds up nobody but itself; a session whose unsent replies pass
// kQueueLimit is stopped. A session ends with its connection, whichever side
// ends it: a failed read stops it, and its closing handshake is bounded, so a
// peer that never answers the close still loses the connection. Every write and every read counts as activity for
// the session manager, which stops a session idle for the WebSocket time-out.
//
// An upgrade from a page of another site (an "Origin" whose host and port are
// not the request's "Host") is refused with 403: such a page must not drive
// the instrument through the operator's browser. Requests without "Origin"
// (programs, other controllers) are accepted.
//
// Life: always held by shared pointers; pending operations, and the manager's
// entry until the session is removed, keep it alive. Every handler runs on the
// socket's executor, a strand of the web server's loop.
//
// Only the web sources include this header (it carries the network library).

#include <atomic>
#include <chrono>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "std/StringView.h"
#include "web/ISession.h"
#include "web/ISessionManager.h"

class SubscriptionSession;

class WebsocketSession : public ISession, public std::enable_shared_from_this<WebsocketSession> {
 public:
  using tcp = boost::asio::ip::tcp;
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  // Unsent reply bytes beyond which a session is stopped.
  static constexpr std::size_t kQueueLimit = 16u * 1024 * 1024;
  // The largest message read; a larger one ends the connection (close code
  // 1009). A page's subscription of a few thousand fields takes a few
  // hundred kilobytes, one of every field of a large instrument about two
  // megabytes.
  static constexpr std::size_t kMessageLimit = 4u * 1024 * 1024;
  // The bound of the opening and the closing handshake.
  static constexpr std::chrono::seconds kHandshakeLimit{5};
  // The stream's own idle bound is the WebSocket time-out plus this.
  static constexpr std::chrono::seconds kIdleMargin{5};

  // Takes over the socket of an HTTP session whose request is an upgrade.
  WebsocketSession(tcp::socket&& socket, std::shared_ptr<ISessionManager> manager);
  ~WebsocketSession() override;

  // Registers, creates the live-data session and answers the upgrade.
  void run(const Request& request);
  // Replaces the live-data session by a new one of the form `protocol`.
  void createProtocolSession(StringView protocol);
  void onAccept(boost::beast::error_code ec);
  // Queues one message or fragment of one; `text` may be reused at once.
  void writeWSSome(StringView text, bool fin);
  // Ends the session once: close, then drop the subscriptions and leave the
  // manager on the session's executor.
  void stop();
  // The closing handshake (code 1000), or a plain close before the handshake;
  // callable from any thread.
  void close() override;

  int sessionId() const { return id_; }

 private:
  struct Pending {
    std::string bytes;
    bool binary = false;
    bool fin = true;
  };

  // Whether the request may drive this device: no "Origin", or one that
  // names the host and port of "Host".
  static bool originAllowed(const Request& request);
  // The "Sec-WebSocket-Protocol" value of the response; empty for none.
  static std::string answeredProtocol(StringView offered, bool mpack);
  void refuse(const Request& request);
  void doClose();
  void readMessage();
  void onRead(boost::beast::error_code ec);
  void writeNext();
  void onWrite(boost::beast::error_code ec, std::size_t size);
  // Ends of the connection stop the session.
  static bool isConnectionEnd(const boost::beast::error_code& ec);

  boost::beast::websocket::stream<boost::beast::tcp_stream> stream_;
  boost::beast::flat_buffer buffer_;
  std::shared_ptr<ISessionManager> manager_;
  int id_ = 0;
  std::unique_ptr<SubscriptionSession> session_;
  std::atomic<bool> stopping_{false};
  // On the executor only.
  bool binary_ = false;
  bool handshaking_ = false;
  bool accepted_ = false;
  bool closing_ = false;
  std::deque<Pending> queue_;
  std::size_t queued_ = 0;
  bool writing_ = false;
};
