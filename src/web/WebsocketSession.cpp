#include "web/WebsocketSession.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <chrono>
#include <utility>

#include "core/SessionAccess.h"
#include "core/subs/SubscriptionSession.h"
#include "std/logging.h"

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;

namespace {

StringView trim(StringView text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text = text.substr(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string lower(StringView text) {
  std::string out(text.data(), text.size());
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "host", "host:port", "[v6]" or "[v6]:port" as the lower-case host and the
// port, `default_port` when none is given.
std::pair<std::string, std::string> host_and_port(StringView text, StringView default_port) {
  text = trim(text);
  std::size_t host_end = text.size();
  std::size_t colon = StringView::npos;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    host_end = close == StringView::npos ? text.size() : close + 1;
    if (host_end < text.size() && text[host_end] == ':') colon = host_end;
  } else {
    colon = text.rfind(':');
    if (colon != StringView::npos) host_end = colon;
  }
  StringView port = colon == StringView::npos ? StringView() : text.substr(colon + 1);
  if (port.empty()) port = default_port;
  return {lower(text.substr(0, host_end)), std::string(port.data(), port.size())};
}

}  // namespace

WebsocketSession::WebsocketSession(tcp::socket&& socket, std::shared_ptr<ISessionManager> manager)
    : stream_(std::move(socket)), manager_(std::move(manager)) {}

WebsocketSession::~WebsocketSession() = default;

void WebsocketSession::run(const Request& request) {
  if (!originAllowed(request)) return refuse(request);

  std::weak_ptr<WebsocketSession> weak = shared_from_this();
  id_ = manager_->addSession(weak, [self = shared_from_this()] { self->stop(); }, true);
  if (id_ == 0) return close();

  const auto offered = request.find(http::field::sec_websocket_protocol);
  const bool any_offered = offered != request.end();
  const std::string protocol = any_offered ? std::string(offered->value()) : std::string("json");
  createProtocolSession(protocol);
  // The login token of the browser, for the writes a login guards.
  const auto cookie = request.find(http::field::cookie);
  if (cookie != request.end()) session_->access()->present(SessionAccess::tokenFromCookie(cookie->value()));
  beast::error_code peer_error;
  const auto peer = beast::get_lowest_layer(stream_).socket().remote_endpoint(peer_error);
  if (!peer_error) session_->access()->setPeer(peer.address().to_string());

  // Browsers fail a handshake whose answer names a protocol they did not
  // offer, so the answer is one offered value or nothing.
  const std::string answer = any_offered ? answeredProtocol(protocol, protocol == "mpack") : std::string();
  stream_.set_option(websocket::stream_base::decorator([answer](websocket::response_type& response) {
    response.set(http::field::server, "QVA");
    if (!answer.empty()) response.set(http::field::sec_websocket_protocol, answer);
  }));
  // Every handshake, the closing one included, ends within its bound, and a
  // peer that sends nothing (not even the answer to a ping) for a while
  // loses its connection, so that no connection outlives its session for
  // long. The manager's expiry, every 3 s, closes an idle session with a
  // normal close before that.
  websocket::stream_base::timeout limits;
  limits.handshake_timeout = kHandshakeLimit;
  limits.idle_timeout = std::chrono::seconds(manager_->websocketTimeout()) + kIdleMargin;
  limits.keep_alive_pings = true;
  stream_.set_option(limits);
  stream_.read_message_max(kMessageLimit);
  handshaking_ = true;
  stream_.async_accept(request, beast::bind_front_handler(&WebsocketSession::onAccept, shared_from_this()));
}

void WebsocketSession::createProtocolSession(StringView protocol) {
  session_ = SubscriptionSession::create(protocol);
  session_->writer_lambda = [this](StringView text, bool fin) {
    if (!stopping_.load()) writeWSSome(text, fin);
  };
}

void WebsocketSession::onAccept(beast::error_code ec) {
  handshaking_ = false;
  if (ec == net::error::operation_aborted) return;
  if (ec) return stop();
  accepted_ = true;
  if (closing_) {
    // A close asked for during the handshake: the client has its answer by
    // now, so it gets a closing handshake rather than a dropped connection.
    closing_ = false;
    return doClose();
  }
  readMessage();
}

void WebsocketSession::readMessage() {
  if (stopping_.load()) return;
  manager_->touchSession(id_);
  buffer_.consume(buffer_.size());
  stream_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
}

void WebsocketSession::onRead(beast::error_code ec) {
  if (stopping_.load() || ec == net::error::operation_aborted) return;
  // A closed stream is an end of the connection too, and so is any failed
  // read (a message over the limit, a protocol error, a time-out): the
  // session leaves the manager now rather than at its expiry.
  if (ec) {
    if (!isConnectionEnd(ec)) LOG("Error: ", "On websocket read (", ec.message(), ")");
    return stop();
  }
  binary_ = stream_.got_binary();
  const auto data = buffer_.cdata();
  session_->parseIncomingMessage(StringView(static_cast<const char*>(data.data()), data.size()));
  readMessage();
}

void WebsocketSession::writeWSSome(StringView text, bool fin) {
  if (stopping_.load()) return;
  if (!stream_.is_open()) return stop();
  manager_->touchSession(id_);
  queued_ += text.size();
  if (queued_ > kQueueLimit) {
    LOG("Error: ", "writeWSSome ", "more than ", kQueueLimit, " bytes unsent, the client does not read");
    return stop();
  }
  queue_.push_back(Pending{std::string(text.data(), text.size()), binary_, fin});
  if (!writing_) writeNext();
}

void WebsocketSession::writeNext() {
  if (queue_.empty() || closing_) {
    writing_ = false;
    return;
  }
  writing_ = true;
  const Pending& next = queue_.front();
  stream_.binary(next.binary);
  stream_.async_write_some(next.fin, net::buffer(next.bytes),
                           [self = shared_from_this()](beast::error_code ec, std::size_t size) {
                             self->onWrite(ec, size);
                           });
}

void WebsocketSession::onWrite(beast::error_code ec, std::size_t) {
  if (ec) {
    writing_ = false;
    queue_.clear();
    queued_ = 0;
    if (ec == net::error::operation_aborted) return;
    if (isConnectionEnd(ec)) return stop();
    LOG("Error: ", "writeWSSome ", ec.message());
    return;
  }
  queued_ -= queue_.front().bytes.size();
  queue_.pop_front();
  writeNext();
}

void WebsocketSession::stop() {
  if (stopping_.exchange(true)) return;
  close();
  net::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->session_) self->session_->clearSubscriptions();
    if (self->id_ != 0) self->manager_->removeSession(self->id_);
  });
}

void WebsocketSession::close() {
  net::post(stream_.get_executor(), [self = shared_from_this()] { self->doClose(); });
}

void WebsocketSession::doClose() {
  if (closing_) return;
  closing_ = true;
  if (handshaking_) return;  // onAccept closes
  if (!accepted_) {
    // No handshake to close: the connection just ends.
    beast::error_code ignored;
    stream_.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.next_layer().socket().close(ignored);
    return;
  }
  // The handshake time-out bounds the wait for the peer's answer; whatever
  // the outcome, the connection is gone afterwards.
  stream_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {
    beast::error_code ignored;
    beast::get_lowest_layer(self->stream_).socket().close(ignored);
  });
}

bool WebsocketSession::isConnectionEnd(const beast::error_code& ec) {
  // A browser that closes its page can leave the socket shut down before
  // the pending read completes: that is the end of a connection too.
  return ec == net::error::eof || ec == net::error::connection_reset || ec == net::error::broken_pipe ||
         ec == net::error::not_connected || ec == websocket::error::closed || ec == beast::error::timeout;
}

bool WebsocketSession::originAllowed(const Request& request) {
  const auto origin = request.find(http::field::origin);
  if (origin == request.end()) return true;
  const StringView text(origin->value().data(), origin->value().size());
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == StringView::npos) return false;
  const std::string scheme = lower(text.substr(0, scheme_end));
  const StringView default_port = scheme == "https" || scheme == "wss" ? "443" : "80";
  StringView authority = text.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find('/'));
  const auto host = request.find(http::field::host);
  if (host == request.end() || authority.empty()) return false;
  return host_and_port(authority, default_port) ==
         host_and_port(StringView(host->value().data(), host->value().size()), default_port);
}

std::string WebsocketSession::answeredProtocol(StringView offered, bool mpack) {
  if (mpack) return "mpack";
  while (!offered.empty()) {
    const std::size_t comma = offered.find(',');
    if (trim(offered.substr(0, comma)) == "json") return "json";
    if (comma == StringView::npos) break;
    offered = offered.substr(comma + 1);
  }
  return std::string();
}

void WebsocketSession::refuse(const Request& request) {
  const auto origin = request.find(http::field::origin);
  LOG("Error: ", "WebSocket upgrade refused for origin ", origin == request.end() ? "" : origin->value());
  auto response = std::make_shared<http::response<http::string_body>>(http::status::forbidden, request.version());
  response->set(http::field::server, "QVA");
  response->set(http::field::content_type, "text/plain");
  response->keep_alive(false);
  response->body() = "Forbidden";
  response->prepare_payload();
  http::async_write(stream_.next_layer(), *response,
                    [self = shared_from_this(), response](beast::error_code, std::size_t) { self->doClose(); });
}
