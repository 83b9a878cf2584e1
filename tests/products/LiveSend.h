#pragma once
// One text message to the live-data endpoint of the real program on
// 127.0.0.1, as the browser application sends a set: connect, handshake,
// write, every step bounded. The connection then closes normally, so that
// the program reads the message before the connection goes.
//
//   test::live_send(port, R"({"event":"set","data":{"/nw5/adc/range/value":"2"}})");

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <string>

namespace test {

// False when the message could not be sent.
inline bool live_send(unsigned short port, const std::string& message) {
  using namespace std::chrono_literals;
  namespace beast = boost::beast;
  boost::asio::io_context io;
  beast::websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).expires_after(10s);
  bool done = false;
  beast::error_code result;
  beast::get_lowest_layer(ws).async_connect(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
      [&](beast::error_code ec) {
        if (ec) {
          result = ec;
          done = true;
          return;
        }
        ws.async_handshake("127.0.0.1:" + std::to_string(port), "/", [&](beast::error_code ec) {
          if (ec) {
            result = ec;
            done = true;
            return;
          }
          ws.async_write(boost::asio::buffer(message), [&](beast::error_code ec, std::size_t) {
            result = ec;
            done = true;
          });
        });
      });
  io.run_for(15s);
  if (!done) return false;
  // Let the program read the message before the connection goes.
  io.restart();
  ws.async_close(beast::websocket::close_code::normal, [](beast::error_code) {});
  io.run_for(5s);
  return !result;
}

}  // namespace test
