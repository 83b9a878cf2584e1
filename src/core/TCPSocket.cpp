#include "core/TCPSocket.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <iterator>
#include <thread>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "core/net/NetworkManager.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<TCPSocket> TCPSocket_registration("tcp_socket");

namespace asio = boost::asio;

std::string tcp_endpoint_text(const TCPSocket::Endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  if (endpoint.address().is_v6()) return "[" + address + "]:" + std::to_string(endpoint.port());
  return address + ":" + std::to_string(endpoint.port());
}

std::int64_t tcp_steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void tcp_invalid_argument() {
  throw boost::system::system_error(boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
}

}  // namespace

TCPSocket::TCPSocket(const VTree& tree)
    : Service(tree),
      persistent(member::tree(this, "persistent", "Persistent",
                              "Indicates whether the socket should persist after a disconnect.")
                     .set("value", "false")),
      connected(member::tree(this, "connected", "Connected", "Indicates whether the socket is connected.")
                    .set("value", "false")
                    .set("readonly", "true")),
      successful_read_bytes(member::tree(this, "successful_read_bytes", "Read Bytes",
                                         "The number of bytes read from the socket.")
                                .set("value", "0")
                                .set("readonly", "true")),
      successful_write_bytes(member::tree(this, "successful_write_bytes", "Write Bytes",
                                          "The number of bytes written to the socket.")
                                 .set("value", "0")
                                 .set("readonly", "true")) {}

TCPSocket::~TCPSocket() {
  // Completions reach the members: the thread ends before they go.
  Context::stop();
  join();
}

TCPSocket::Endpoint TCPSocket::parseEndpoint(const std::string& text, int port) {
  std::string address = text;
  std::string scope;
  const std::size_t percent = text.find('%');
  if (percent != std::string::npos) {
    address = text.substr(0, percent);
    scope = text.substr(percent + 1);
    if (address.size() > 63) tcp_invalid_argument();
  }
  if (port < 0 || port > 65535) tcp_invalid_argument();
  boost::system::error_code error;
  asio::ip::address_v6 v6 = asio::ip::make_address_v6(address, error);
  if (!error) {
    if (!scope.empty()) {
      unsigned long id = if_nametoindex(scope.c_str());
      if (id == 0) {
        char* end = nullptr;
        id = std::strtoul(scope.c_str(), &end, 10);
        if (end == scope.c_str() || *end != '\0') tcp_invalid_argument();
      }
      v6.scope_id(static_cast<unsigned long>(id));
    }
    return Endpoint(v6, static_cast<unsigned short>(port));
  }
  asio::ip::address_v4 v4 = asio::ip::make_address_v4(text, error);
  if (error) tcp_invalid_argument();
  return Endpoint(v4, static_cast<unsigned short>(port));
}

void TCPSocket::connect(const std::string& address, int port) { connect(parseEndpoint(address, port)); }

void TCPSocket::connect(const Endpoint& endpoint) {
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    endpoint_ = endpoint;
  }
  connected.value.set(false);
  asio::post(ioContext(), [this] { attempt(); });
}

void TCPSocket::reconnect() { connect(endpoint()); }

TCPSocket::Endpoint TCPSocket::endpoint() const {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return endpoint_;
}

void TCPSocket::connectPersistently(AddressIO& address, IO<int>& port) {
  auto follow = [this, &address, &port] {
    try {
      connect(address.value.get(), port.value.get());
    } catch (const std::exception& error) {
      LOG("Error: ", error.what(), " ", address.value.get(), " ", getPath());
    }
  };
  address.get(EVENT_VALUE_CHANGED).connect(follow);
  port.get(EVENT_VALUE_CHANGED).connect(follow);
  Vertex* top = getRoot();
  if (auto* net = dynamic_cast<NetworkManager*>(top ? top->findChild("net") : nullptr)) net->onNetworkUp(follow);
}

void TCPSocket::attempt() {
  std::lock_guard<std::mutex> lock(socketMutex_);
  auto socket = std::make_shared<asio::ip::tcp::socket>(ioContext());
  socket_ = socket;
  if (!isRunning()) return;
  boost::system::error_code error;
  socket->open(endpoint_.protocol(), error);
  if (error) {
    asio::post(ioContext(), [this, error] { onConnect(error); });
    return;
  }
  const int fd = socket->native_handle();
  const int on = 1;
  // Option errors are of no consequence here.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  // Commands the program starts must not inherit the connection.
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  socket->async_connect(endpoint_, [this, socket](const boost::system::error_code& result) { onConnect(result); });
}

void TCPSocket::onConnect(const boost::system::error_code& error) {
  connected.value.set(!error);
  if (!error) {
    lastActivityNs_.store(tcp_steady_ns());
    emit(kConnectedEvent);
    readLoop();
    return;
  }
  if (persistent.isTrue()) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    connect(endpoint());
    return;
  }
  LOG("Error: ", error.message(), " ", tcp_endpoint_text(endpoint()), " ", getPath());
}

void TCPSocket::asyncRead(Completion completion) {
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (!socket_) return;
  // The completion holds the socket: a replaced one lives until its pending
  // read has ended.
  socket_->async_read_some(asio::buffer(readBuffer_),
                           [socket = socket_, completion = std::move(completion)](
                               const boost::system::error_code& error, std::size_t bytes) { completion(error, bytes); });
}

void TCPSocket::readLoop() {
  asyncRead([this](const boost::system::error_code& error, std::size_t bytes) {
    if (error) {
      LOG("Error: ", "read ", error.message());
      return;
    }
    lastActivityNs_.store(tcp_steady_ns());
    successful_read_bytes.add(bytes);
    const Bytes chunk(readBuffer_.begin(), readBuffer_.begin() + static_cast<std::ptrdiff_t>(bytes));
    receiveEvent_.emit(chunk);
    if (connected.isTrue() && isRunning()) readLoop();
  });
}

void TCPSocket::asyncWrite(Completion completion) {
  std::lock_guard<std::mutex> lock(socketMutex_);
  // One write in flight: a text queued between a completion and its next
  // write has started its own, and a second one would send the front twice.
  if (!socket_ || queue_.empty() || writing_) return;
  writing_ = true;
  // The front text stays in the queue, unmoved, until its completion.
  asio::async_write(*socket_, asio::buffer(queue_.front()),
                    [socket = socket_, completion = std::move(completion)](const boost::system::error_code& error,
                                                                           std::size_t bytes) { completion(error, bytes); });
}

void TCPSocket::writeLoop() {
  asyncWrite([this](const boost::system::error_code& error, std::size_t bytes) { onWritten(error, bytes); });
}

void TCPSocket::onWritten(const boost::system::error_code& error, std::size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    writing_ = false;
    if (!queue_.empty()) queue_.pop_front();
  }
  if (error) {
    LOG("Error: ", "write ", error.message());
    return;
  }
  successful_write_bytes.add(bytes);
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (connected.isTrue() && isRunning()) writeLoop();
}

void TCPSocket::write(const std::string& text) {
  if (!connected.isTrue()) return;
  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.push_back(text);
  if (queue_.size() == 1) writeLoop();
}

bool TCPSocket::isWriteQueueEmpty() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return queue_.empty();
}

std::vector<std::string> TCPSocket::dropQueued() {
  // The text being written is still read by the transfer.
  const auto first = queue_.begin() + (writing_ && !queue_.empty() ? 1 : 0);
  std::vector<std::string> dropped(std::make_move_iterator(first), std::make_move_iterator(queue_.end()));
  queue_.erase(first, queue_.end());
  return dropped;
}

std::vector<std::string> TCPSocket::clearWriteQueue() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return dropQueued();
}

void TCPSocket::close() {
  connected.value.set(false);
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    dropQueued();
  }
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (!socket_ || !socket_->is_open()) return;
  boost::system::error_code error;
  socket_->close(error);
  if (error) throw boost::system::system_error(error);
}

void TCPSocket::disconnect() {
  connected.value.set(false);
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    dropQueued();
  }
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    socket_.reset();
  }
  if (persistent.isTrue()) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    connect(endpoint());
  }
}

std::chrono::steady_clock::time_point TCPSocket::lastActivity() const {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(lastActivityNs_.load()));
}
