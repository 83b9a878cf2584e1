#include "web/WebListener.h"

#include <fcntl.h>

#include <boost/asio/socket_base.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>

#include "std/logging.h"
#include "web/HttpSession.h"

namespace net = boost::asio;

namespace {

// SO_REUSEPORT, which Asio has no option class for.
using reuse_port = net::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

}  // namespace

WebListener::WebListener(net::io_context& io, const tcp::endpoint& endpoint, std::shared_ptr<ISessionManager> manager)
    : io_(io), acceptor_(io), pacing_(io), manager_(std::move(manager)) {
  boost::system::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) {
    LOG("Error: ", "open ", ec.message());
    return;
  }
  acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.set_option(reuse_port(true), ec);
  if (!ec && ::fcntl(acceptor_.native_handle(), F_SETFD, FD_CLOEXEC) != 0)
    ec.assign(errno, boost::system::system_category());
  if (ec) {
    LOG("Error: ", "set_option ", ec.message());
    acceptor_.close();
    return;
  }
  acceptor_.bind(endpoint, ec);
  if (ec) {
    LOG("Error: ", "bind ", ec.message());
    acceptor_.close();
    return;
  }
  acceptor_.listen(128, ec);
  if (ec) {
    LOG("Error: ", "listen ", ec.message());
    acceptor_.close();
    return;
  }
  LOG("Listening on port ", endpoint.port());
}

WebListener::~WebListener() = default;

void WebListener::run() {
  if (acceptor_.is_open()) accept();
}

void WebListener::stop() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  pacing_.cancel();
}

void WebListener::accept() {
  acceptor_.async_accept(net::make_strand(io_), [self = shared_from_this()](boost::system::error_code ec,
                                                                           tcp::socket socket) {
    self->onAccept(ec, std::move(socket));
  });
}

void WebListener::onAccept(boost::system::error_code ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted && !acceptor_.is_open()) return;
  // Accept errors are not reported: the next accept follows the pause.
  if (!ec) {
    // Replies go out as written: a reply of several writes would otherwise
    // wait for the client's delayed acknowledgement of the first.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<HttpSession>(std::move(socket), manager_)->run();
  }
  pacing_.expires_after(std::chrono::milliseconds(50));
  pacing_.async_wait([self = shared_from_this()](boost::system::error_code wait_ec) {
    if (!wait_ec && self->acceptor_.is_open()) self->accept();
  });
}
