#pragma once
// The web server's TCP acceptor: opens, binds and listens on construction
// (each failure logged, leaving it closed so that it accepts nothing), then
// accepts one connection at a time into an HTTP session, pausing 50 ms after
// each accept, so that at most 20 connections a second are taken on.
//
// Every operation but the constructor runs on the web server's loop.
// Only the web sources include this header.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "web/ISessionManager.h"

class WebListener : public std::enable_shared_from_this<WebListener> {
 public:
  using tcp = boost::asio::ip::tcp;

  WebListener(boost::asio::io_context& io, const tcp::endpoint& endpoint, std::shared_ptr<ISessionManager> manager);
  ~WebListener();

  // Starts accepting when the acceptor is open.
  void run();
  // Closes the acceptor and ends the pacing.
  void stop();
  bool isOpen() const { return acceptor_.is_open(); }

 private:
  void accept();
  void onAccept(boost::system::error_code ec, tcp::socket socket);

  boost::asio::io_context& io_;
  tcp::acceptor acceptor_;
  boost::asio::steady_timer pacing_;
  std::shared_ptr<ISessionManager> manager_;
};
