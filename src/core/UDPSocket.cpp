/*
 * Runs a UDP socket that opens itself once the network is up and hands received packets to
 * listeners. After initialization startUp() runs on the I/O context and registers with the network
 * manager. The first network-up report connects autoOpen() to the process event, which retries as
 * long as the socket is closed. open() configures the socket, binds it, joins the group and starts
 * receive(), which renews itself until the socket closes. The atomic open_ flag is what all these
 * steps consult.
 */
#include "core/UDPSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/post.hpp>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "core/net/NetworkManager.h"
#include "std/logging.h"
#include "std/network.h"
#include "std/platform/host_commands.h"

namespace {

NodeFactory::Registration<UDPSocket> UDPSocket_registration("udp_socket");

namespace asio = boost::asio;

// Null when there is no root, no child "net" or one of another type; startUp() then registers
// nothing and the socket does not open by itself.
NetworkManager* udp_network_manager(Vertex* top) {
  return dynamic_cast<NetworkManager*>(top ? top->findChild("net") : nullptr);
}

}  // namespace

UDPSocket::UDPSocket(const VTree& tree)
    : Service(VTree().set("rate/value", "1").merge(tree)),
      bind_port(member::tree(this, "bind_port", "Bind Port", "The port this socket is bound to if any.")),
      multicast_group(
          member::tree(this, "multicast_group", "Multicast Group", "The multicast group this socket is bound to if any.")),
      auto_open(member::tree(this, "auto_open", "Auto Open", "Automatically try and open the socket if it isn't already.")
                    .set("value", "true")),
      multicast_group_bound(member::tree(this, "multicast_group_bound", "Multicast Bind Status",
                                         "True if the multicast group has been bound correctly.")
                                .set("value", "false")),
      socket_(ioContext()),
      sender_(asio::ip::address_v4::any(), 0) {
  get(EVENT_NODE_INITIALIZED).connect([this] { asio::post(ioContext(), [this] { startUp(); }); });
}

UDPSocket::~UDPSocket() {
  // Receive completions reach the members: the thread ends before they go.
  Context::stop();
  join();
}

void UDPSocket::stop3() {
  Service::stop3();
  close();
}

void UDPSocket::startUp() {
  NetworkManager* net = udp_network_manager(getRoot());
  if (!net) return;
  net->onNetworkUp([this] { onNetworkUp(); });
  net->onPrimaryAddressChange([this, net] {
    asio::post(ioContext(), [this, net] { setHostAddress(net->primaryIpAddress()); });
  });
  // Takes the address known now, without waiting for a change to be reported.
  setHostAddress(net->primaryIpAddress());
}

void UDPSocket::setHostAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(hostMutex_);
  hostAddress_ = address;
}

std::string UDPSocket::hostAddress() const {
  std::lock_guard<std::mutex> lock(hostMutex_);
  return hostAddress_;
}

void UDPSocket::onNetworkUp() {
  asio::post(ioContext(), [this] { handleNetworkUp(); });
}

void UDPSocket::handleNetworkUp() {
  // A repeated report must not connect autoOpen() again, or one process event would call it
  // several times.
  if (networkUp_) return;
  networkUp_ = true;
  emit(kNetworkUpEvent);
  get(EVENT_PROCESS).connect([this] { autoOpen(); });
}

void UDPSocket::autoOpen() {
  if (isRunning() && auto_open.isTrue() && !isOpen()) open();
}

bool UDPSocket::isOpen() const { return open_.load(std::memory_order_acquire); }

bool UDPSocket::open() {
  boost::system::error_code error;
  if (isOpen()) {
    close();
    if (isOpen()) {
      LOG("Error: ", "On open, ", asio::error::make_error_code(asio::error::already_open).message());
      return false;
    }
  }
  socket_.open(asio::ip::udp::v4(), error);
  if (error) {
    LOG("Error: ", "On open, ", error.message());
    return false;
  }
  // Set as soon as the socket exists, because close() only closes it when this flag is set.
  open_.store(true, std::memory_order_release);
  // This has to precede bind(), which is where the system decides whether a port may be shared.
  socket_.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), error);
  if (error) LOG("Error: ", "On set option, ", error.message());
  const int fd = socket_.native_handle();
  // Commands the program starts must not inherit the socket.
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  // A port that was never set leaves the socket without an explicit bind. A failed bind is logged
  // and opening goes on.
  if (bind_port.value.timestamp() != 0) {
    socket_.bind(Endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(bind_port.value.get())), error);
    if (error) LOG("Error: ", "On bind, ", error.message());
  }
  joinGroup();
  emit(kOpenedEvent);
  receive();
  return true;
}

void UDPSocket::joinGroup() {
  const std::string group = multicast_group.value.get();
  if (group.empty() || !multicast_group_bound.isFalse() || !network::is_valid_ip(group)) return;
  boost::system::error_code error;
  const asio::ip::address_v4 address = asio::ip::make_address_v4(group, error);
  if (error) return;
  if (host_commands::enabled()) {
    socket_.set_option(asio::ip::multicast::join_group(address), error);
  } else {
    // The simulated board keeps its group traffic on the loopback interface.
    socket_.set_option(asio::ip::multicast::join_group(address, asio::ip::address_v4::loopback()), error);
    if (!error) socket_.set_option(asio::ip::multicast::outbound_interface(asio::ip::address_v4::loopback()), error);
  }
  if (error) {
    LOG("Error: ", "On set option, ", error.message());
    return;
  }
  // Reached only when the options above were accepted, so a failed join leaves the status false.
  multicast_group_bound.value.set(true);
}

// Keeps a single receive pending, since buffer_ and sender_ are reused for each packet. The view
// given to listeners points into buffer_, so one that needs the bytes later must copy them.
void UDPSocket::receive() {
  socket_.async_receive_from(asio::buffer(buffer_), sender_,
                             [this](const boost::system::error_code& error, std::size_t bytes) {
                               if (!error && bytes > 0 && !isOwnPacket(sender_))
                                 receiveEvent_.emit(sender_, StringView(buffer_.data(), bytes));
                               // An error alone does not end the chain; a closed socket or a
                               // stopped service does.
                               if (isRunning() && isOpen()) receive();
                             });
}

// Only addresses are compared, not ports, so packets from other programs on this host are dropped
// as well. A socket bound to the any-address has no specific local address to match, and then the
// address from the network manager decides.
bool UDPSocket::isOwnPacket(const Endpoint& sender) const {
  boost::system::error_code error;
  const Endpoint local = socket_.local_endpoint(error);
  if (!error && sender.address() == local.address()) return true;
  return sender.address().to_string() == hostAddress();
}

// The closed event is emitted even when the socket was not open.
void UDPSocket::close() {
  if (isOpen()) {
    boost::system::error_code error;
    socket_.close(error);
    open_.store(false, std::memory_order_release);
    if (error) LOG("Error: ", "On close, ", error.message());
  }
  emit(kClosedEvent);
}
