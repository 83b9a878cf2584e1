#pragma once
// One IPv4 datagram socket, optionally bound to a port and joined to a
// multicast group, that hands every datagram received from another host to
// its subscribers. All its work runs on the node's own context thread.
//
// Once the network is up (event 30, once), every process event (rate 1 Hz)
// opens the socket when auto_open is true and it is closed. Opening binds to
// bind_port when that was ever set, joins multicast_group when it is set and
// not joined yet, fires event 1 and starts receiving; close fires event 2.
// Datagrams from the host's own primary address (multicast loops back to the
// sender) and empty ones are not delivered; longer ones are cut to 2048 bytes.
//
// While host commands are off (the simulated board), the group is joined and
// sent to on the loopback interface only, so no datagram reaches the host's
// network.

#include <array>
#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <mutex>
#include <string>

#include "core/AddressIO.h"
#include "core/DigitalIO.h"
#include "core/Event.h"
#include "core/IO.h"
#include "core/Service.h"
#include "std/StringView.h"

class UDPSocket : public Service {
 public:
  using Endpoint = boost::asio::ip::udp::endpoint;
  static constexpr Events kOpenedEvent = static_cast<Events>(1);
  static constexpr Events kClosedEvent = static_cast<Events>(2);
  static constexpr Events kNetworkUpEvent = static_cast<Events>(30);
  static constexpr std::size_t kReceiveSize = 2048;

  explicit UDPSocket(const VTree& tree);
  ~UDPSocket() override;

  // The last stop pass, then the socket is closed.
  void stop3() override;

  bool open();
  void close();
  // Safe on any thread: tests and owners poll it while the context opens.
  bool isOpen() const;
  // Queues the network-up handling on the node's context.
  void onNetworkUp();
  bool isOwnPacket(const Endpoint& sender) const;

  // The sender and a view of the bytes, valid during the call only.
  Event<const Endpoint&, StringView>& receiveEvent() { return receiveEvent_; }
  // The host's primary IPv4 address as last seen.
  std::string hostAddress() const;
  // The socket the owner sends through (on the context thread).
  boost::asio::ip::udp::socket& socket() { return socket_; }

  IO<int> bind_port;
  AddressIO multicast_group;
  DigitalIO auto_open;
  DigitalIO multicast_group_bound;

 private:
  void startUp();
  void handleNetworkUp();
  void autoOpen();
  void joinGroup();
  void receive();
  void setHostAddress(const std::string& address);

  boost::asio::ip::udp::socket socket_;
  std::atomic<bool> open_{false};
  bool networkUp_ = false;  // context thread only
  std::array<char, kReceiveSize> buffer_{};
  Endpoint sender_;
  mutable std::mutex hostMutex_;
  std::string hostAddress_;
  Event<const Endpoint&, StringView> receiveEvent_;
};
