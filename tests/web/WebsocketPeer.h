#pragma once
// The far end of a WebSocket client under test: a server on 127.0.0.1 that
// does nothing by itself. The test accepts connections, reads what the
// client sent and answers, one step at a time; every step is bounded in time
// and runs the peer's loop on the test's thread only for its duration, so a
// message sent by the client waits in the socket until the test reads it.
//
//   test::WebsocketPeer peer;
//   client->connect("127.0.0.1", std::to_string(peer.port()));
//   ASSERT_TRUE(peer.accept());
//   EXPECT_EQ(peer.receive(), R"({"event": "get", "data":""})");
//   peer.send(R"({"event": "update", "data":{}})");

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test {

class WebsocketPeer {
 public:
  using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

  WebsocketPeer()
      : acceptor_(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {}

  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  // Takes the next connection and answers its handshake; it becomes the
  // current connection. The "Host" of its request is kept in `host`.
  bool accept(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    auto stream = std::make_unique<Stream>(io_);
    auto& socket = boost::beast::get_lowest_layer(*stream).socket();
    if (perform([&](auto done) { acceptor_.async_accept(socket, done); }, limit, [this] { acceptor_.cancel(); }))
      return false;
    boost::beast::flat_buffer buffer;
    boost::beast::http::request<boost::beast::http::string_body> request;
    auto& tcp = boost::beast::get_lowest_layer(*stream);
    if (perform([&](auto done) { boost::beast::http::async_read(tcp, buffer, request, done); }, limit,
                [&tcp] { tcp.cancel(); }))
      return false;
    host = std::string(request[boost::beast::http::field::host]);
    if (perform([&](auto done) { stream->async_accept(request, done); }, limit, [&tcp] { tcp.cancel(); }))
      return false;
    connections_.push_back(std::move(stream));
    return true;
  }

  // The next message of the current connection; nothing when the wait ran out
  // or the connection ended (`error` tells which).
  std::optional<std::string> receive(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    if (connections_.empty()) return std::nullopt;
    Stream& stream = *connections_.back();
    boost::beast::flat_buffer buffer;
    error = perform([&](auto done) { stream.async_read(buffer, done); }, limit,
                    [&stream] { boost::beast::get_lowest_layer(stream).cancel(); });
    if (error) return std::nullopt;
    return boost::beast::buffers_to_string(buffer.data());
  }

  // Sends one text message on the current connection.
  bool send(const std::string& text, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    if (connections_.empty()) return false;
    Stream& stream = *connections_.back();
    stream.text(true);
    return !perform([&](auto done) { stream.async_write(boost::asio::buffer(text), done); }, limit,
                    [&stream] { boost::beast::get_lowest_layer(stream).cancel(); });
  }

  // Drops the current connection without a closing handshake.
  void drop() {
    if (connections_.empty()) return;
    boost::beast::error_code ignored;
    boost::beast::get_lowest_layer(*connections_.back()).socket().close(ignored);
  }

  std::size_t connectionCount() const { return connections_.size(); }

  std::string host;
  boost::beast::error_code error;

 private:
  // Runs one operation to its end or until the limit, then cancels it and
  // lets it finish; the error of the operation, or timed_out. A stream whose
  // read timed out has failed: a wait for silence is a connection's last step.
  template <class Start, class Cancel>
  boost::beast::error_code perform(Start start, std::chrono::milliseconds limit, Cancel cancel) {
    std::optional<boost::beast::error_code> result;
    start([&result](boost::beast::error_code ec, auto&&...) { result = ec; });
    io_.restart();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!result && std::chrono::steady_clock::now() < end)
      io_.run_one_for(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    if (result) return *result;
    cancel();
    io_.restart();
    for (int i = 0; i < 10 && !result; ++i) io_.run_one_for(std::chrono::milliseconds(1000));
    return boost::asio::error::timed_out;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<std::unique_ptr<Stream>> connections_;
};

}  // namespace test
