/*
 * Keeps one WebSocket connection at a time on a context's loop and reports its events through
 * onConnected(), onMessage() and onWritten(). connect() makes a new Link and takes it through
 * resolving, connecting and the handshake; each completion first checks that its link is still the
 * current one. Reading goes message by message, on request through read(). The link and its flags
 * belong to the loop's thread, while the address and the connected_ and closed_ flags are guarded
 * for use from other threads. The object must be owned by a shared_ptr, because pending handlers
 * keep it alive through shared_from_this().
 */
#include "web/WebsocketClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/system/system_error.hpp>
#include <utility>

#include "core/Context.h"

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

// The resolver, stream and read buffer of one connection sequence.
struct WebsocketClient::Link {
  explicit Link(net::io_context& io) : resolver(io), stream(io) {}

  tcp::resolver resolver;
  websocket::stream<beast::tcp_stream> stream;
  // Holds the message last read until the next read() clears it.
  beast::flat_buffer buffer;
  // On the loop's thread only.
  bool open = false;
  // Beast allows one pending read per stream; this flag lets read() keep to that.
  bool reading = false;
  bool closing = false;
};

namespace {

// Ends whatever a connection sequence has pending: its completions see errors.
template <class Link>
void abandon_link(Link& link) {
  link.resolver.cancel();
  // The error is dropped because the socket may not be open yet, for instance while the name is
  // still being resolved.
  beast::error_code ignored;
  beast::get_lowest_layer(link.stream).socket().close(ignored);
}

}  // namespace

WebsocketClient::WebsocketClient(Context& context) : context_(context) {}

WebsocketClient::~WebsocketClient() = default;

void WebsocketClient::connect(const std::string& host, const std::string& port) {
  {
    // host() and port() may be called from another thread, so the address is stored here at once
    // and not in the posted part.
    std::lock_guard<std::mutex> lock(addressMutex_);
    host_ = host;
    port_ = port;
  }
  closed_.store(false);
  net::post(context_.ioContext(), [self = shared_from_this(), host, port] {
    auto link = std::make_shared<Link>(self->context_.ioContext());
    // The new link is installed before the old one is ended, so late completions of the old
    // sequence fail isCurrent() and report nothing. A link already in its closing handshake is
    // left to finish it.
    if (auto previous = std::exchange(self->link_, link)) {
      // A connection that was not closed would keep its pending read, and
      // with it the old stream, alive for as long as the peer stays silent.
      if (!previous->closing) abandon_link(*previous);
    }
    self->connected_.store(false);
    self->startConnection(link, host, port);
  });
}

// Each step starts the next from its own completion. A failed step ends the sequence without a
// callback, so noticing the failure, by a time-out for instance, is up to the caller.
void WebsocketClient::startConnection(const std::shared_ptr<Link>& link, const std::string& host,
                                      const std::string& port) {
  auto self = shared_from_this();
  link->resolver.async_resolve(
      host, port, [self, link, host](beast::error_code ec, tcp::resolver::results_type results) {
        if (ec || !self->isCurrent(link)) return;
        beast::get_lowest_layer(link->stream)
            .async_connect(results, [self, link, host](beast::error_code connect_error, const tcp::endpoint&) {
              if (connect_error || !self->isCurrent(link)) return;
              link->stream.async_handshake(host, "/", [self, link](beast::error_code handshake_error) {
                if (handshake_error || !self->isCurrent(link)) return;
                link->open = true;
                // A close() during the handshake has set closed_, so a connection nobody wants any
                // more is not announced.
                if (self->closed_.load()) return;
                self->connected_.store(true);
                self->onConnected();
              });
            });
      });
}

// Reads a single message; the next one needs another call. Calls before the handshake is done or
// during a pending read do nothing.
void WebsocketClient::read() {
  const std::shared_ptr<Link> link = link_;
  if (!link || !link->open || link->reading) return;
  link->reading = true;
  link->buffer.clear();
  link->stream.async_read(link->buffer, [self = shared_from_this(), link](beast::error_code ec, std::size_t) {
    // Cleared before onMessage(), so that onMessage() may ask for the next message itself. It must
    // be done with its bytes by then, because read() clears the buffer they lie in.
    link->reading = false;
    if (ec || !self->isCurrent(link)) return;
    const auto bytes = link->buffer.data();
    self->onMessage(static_cast<const char*>(bytes.data()), bytes.size());
  });
}

void WebsocketClient::close() {
  // Taken before the flag is cleared, because the posted part decides by the state at the time of
  // the call.
  const bool was_connected = isConnected();
  connected_.store(false);
  closed_.store(true);
  net::post(context_.ioContext(), [self = shared_from_this(), was_connected] {
    const std::shared_ptr<Link> link = self->link_;
    if (!link || link->closing) return;
    if (was_connected && link->open) {
      link->closing = true;
      // The handler holds the link, so the stream outlives the closing handshake even if connect()
      // replaces link_ meanwhile.
      link->stream.async_close(websocket::close_code::normal, [link](beast::error_code) {});
    } else if (!link->open) {
      // A sequence still under way would otherwise hold its socket for as
      // long as a silent server lets the handshake hang, once per attempt.
      abandon_link(*link);
    }
  });
}

void WebsocketClient::on_write(const boost::system::error_code& ec, std::size_t bytes) {
  if (!ec) onWritten(bytes);
}

// link_ has no lock, so this belongs on the loop's thread.
bool WebsocketClient::isOpen() const { return link_ && link_->open; }

void WebsocketClient::writeAsync(std::shared_ptr<const std::string> text) {
  const std::shared_ptr<Link> link = link_;
  if (!link) {
    on_write(net::error::not_connected, 0);
    return;
  }
  link->stream.text(true);
  // The buffer only refers to the text; the handler's copy of the shared pointer keeps the bytes
  // valid until the write completes. Beast allows one pending write per stream, so callers must
  // wait for a write to end before starting another.
  const auto buffer = net::buffer(*text);
  link->stream.async_write(buffer, [self = shared_from_this(), link, text](beast::error_code ec, std::size_t bytes) {
    if (self->isCurrent(link)) self->on_write(ec, bytes);
  });
}

// Blocks the calling thread until the text is written and throws system_error on failure, where
// writeAsync() passes the error to on_write().
void WebsocketClient::writeSync(StringView text) {
  const std::shared_ptr<Link> link = link_;
  if (!link) throw boost::system::system_error(net::error::not_connected, "websocket write");
  link->stream.text(true);
  beast::error_code ec;
  link->stream.write(net::buffer(text.data(), text.size()), ec);
  if (ec) throw boost::system::system_error(ec, "websocket write");
}

std::string WebsocketClient::host() const {
  // Returns a copy made under the lock, as a reference would outlive it.
  std::lock_guard<std::mutex> lock(addressMutex_);
  return host_;
}

std::string WebsocketClient::port() const {
  std::lock_guard<std::mutex> lock(addressMutex_);
  return port_;
}
