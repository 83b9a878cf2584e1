#pragma once
// A small HTTP client for the web tests: one connection to 127.0.0.1, every
// operation bounded in time, replies kept whole.
//
//   test::HttpConnection c(port);
//   test::HttpReply r = c.request(http::verb::get, "/io/index.html");
//   EXPECT_EQ(r.status, 200);

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <string>

namespace test {

namespace http = boost::beast::http;

struct HttpReply {
  int status = 0;  // 0: no reply
  std::string body;
  http::fields headers;

  std::string header(http::field name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
  }
  bool has(http::field name) const { return headers.find(name) != headers.end(); }
};

class HttpConnection {
 public:
  explicit HttpConnection(unsigned short port, std::chrono::seconds limit = std::chrono::seconds(20))
      : stream_(io_), limit_(limit) {
    boost::beast::error_code ec;
    stream_.expires_after(limit_);
    stream_.async_connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
                          [&ec](boost::beast::error_code e) { ec = e; });
    run();
    connected_ = !ec;
  }
  ~HttpConnection() {
    boost::beast::error_code ignored;
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  }

  bool connected() const { return connected_; }

  HttpReply request(http::verb method, const std::string& target, const std::string& body = "",
                    bool keep_alive = true) {
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1");
    request.keep_alive(keep_alive);
    if (method == http::verb::put || !body.empty()) {
      request.body() = body;
      request.prepare_payload();
    }
    return send(request);
  }

  HttpReply send(http::request<http::string_body>& request) {
    HttpReply reply;
    if (!connected_) return reply;
    boost::beast::error_code ec;
    stream_.expires_after(limit_);
    http::async_write(stream_, request, [&ec](boost::beast::error_code e, std::size_t) { ec = e; });
    run();
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    stream_.expires_after(limit_);
    http::async_read(stream_, buffer_, parser, [&ec](boost::beast::error_code e, std::size_t) { ec = e; });
    run();
    if (ec) return reply;
    reply.status = static_cast<int>(parser.get().result_int());
    reply.body = parser.get().body();
    reply.headers = parser.get().base();
    return reply;
  }

  // Waits for the server to end the connection; false when it is still open
  // after `limit`.
  bool waitClosed(std::chrono::seconds limit) {
    stream_.expires_after(limit);
    char byte;
    boost::beast::error_code ec;
    while (!ec) {
      stream_.async_read_some(boost::asio::buffer(&byte, 1), [&ec](boost::beast::error_code e, std::size_t) { ec = e; });
      run();
    }
    return ec != boost::beast::error::timeout;
  }

  // Bytes the server sent that no reply has taken.
  std::size_t unreadBytes() const { return buffer_.size(); }

 private:
  // Every operation is bounded by the stream's expiry.
  void run() {
    io_.restart();
    io_.run();
  }

  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::chrono::seconds limit_;
  bool connected_ = false;
};

// A WebSocket client on 127.0.0.1: connects and completes the handshake on
// construction (with the "Cookie" header when one is given); every
// operation bounded in time.
class WebsocketConnection {
 public:
  // `from`: the local address to connect from ("127.0.0.2"); any when empty.
  explicit WebsocketConnection(unsigned short port, std::chrono::seconds limit = std::chrono::seconds(20),
                               const std::string& cookie = "", const std::string& from = "")
      : stream_(io_), limit_(limit) {
    boost::beast::error_code ec;
    if (!cookie.empty())
      stream_.set_option(boost::beast::websocket::stream_base::decorator(
          [cookie](boost::beast::websocket::request_type& request) { request.set(http::field::cookie, cookie); }));
    auto& lowest = boost::beast::get_lowest_layer(stream_);
    if (!from.empty()) {
      lowest.socket().open(boost::asio::ip::tcp::v4(), ec);
      if (!ec) lowest.socket().bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(from), 0), ec);
      if (ec) return;
    }
    lowest.expires_after(limit_);
    lowest.async_connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
                         [&ec](boost::beast::error_code e) { ec = e; });
    run();
    if (ec) return;
    lowest.expires_after(limit_);
    stream_.async_handshake(response_, "127.0.0.1", "/", [&ec](boost::beast::error_code e) { ec = e; });
    run();
    open_ = !ec;
    lowest.expires_never();
  }

  bool isOpen() const { return open_; }
  const boost::beast::websocket::response_type& handshakeResponse() const { return response_; }

  // One text message (a live-data request); false when it could not be sent.
  bool send(const std::string& text) {
    if (!open_) return false;
    boost::beast::error_code ec = boost::asio::error::timed_out;
    auto& lowest = boost::beast::get_lowest_layer(stream_);
    lowest.expires_after(limit_);
    stream_.text(true);
    stream_.async_write(boost::asio::buffer(text), [&ec](boost::beast::error_code e, std::size_t) { ec = e; });
    run();
    lowest.expires_never();
    return !ec;
  }

  // The next message; "" when none came within the limit or the connection
  // ended.
  std::string receive() {
    if (!open_) return std::string();
    boost::beast::error_code ec = boost::asio::error::timed_out;
    boost::beast::flat_buffer buffer;
    auto& lowest = boost::beast::get_lowest_layer(stream_);
    lowest.expires_after(limit_);
    stream_.async_read(buffer, [&ec](boost::beast::error_code e, std::size_t) { ec = e; });
    run();
    lowest.expires_never();
    if (ec) {
      open_ = false;
      return std::string();
    }
    return boost::beast::buffers_to_string(buffer.data());
  }

 private:
  void run() {
    io_.restart();
    io_.run();
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> stream_;
  boost::beast::websocket::response_type response_;
  std::chrono::seconds limit_;
  bool open_ = false;
};

}  // namespace test
