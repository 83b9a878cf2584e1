#pragma once
// One client's TCP circuit and the server's shared state. Everything here
// runs on the thread of the process step, but for `scheduleFlush`, which
// posting threads call.

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>

#include "epics/caProtocol.h"
#include "epics/caServer.h"

// One monitor: what the client asked for and the events not yet sent.
struct casSubscription {
  std::weak_ptr<caCircuit> circuit;
  std::uint32_t id = 0;
  std::uint32_t sid = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  casEventMask mask;
  // Guarded by the PV's subscriptions mutex.
  std::deque<std::shared_ptr<const gdd>> queue;
};

struct caServer::Impl {
  explicit Impl(caServer& owner, const caServerSettings& settings);

  struct Datagrams {
    explicit Datagrams(boost::asio::io_context& io) : socket(io) {}
    boost::asio::ip::udp::socket socket;
    boost::asio::ip::udp::endpoint from;
    std::array<unsigned char, 16384> buffer{};
  };

  void open();
  void accept(boost::asio::ip::tcp::acceptor& acceptor);
  void receive(Datagrams& datagrams);
  void answerSearches(Datagrams& datagrams, std::size_t size);
  void beacon();
  void releasePV(casPV& pv);
  void stop();

  caServer& owner;
  caServerSettings settings;
  boost::asio::io_context io;
  std::deque<boost::asio::ip::tcp::acceptor> acceptors;
  std::deque<Datagrams> udp;
  boost::asio::ip::udp::socket beaconSocket;
  boost::asio::steady_timer beaconTimer;
  double beaconInterval = 0;
  std::uint32_t beaconId = 0;
  std::uint16_t tcpPort = 0;
  std::uint32_t nextSid = 1;
  bool stopped = false;
  std::set<std::shared_ptr<caCircuit>> circuits;
  std::atomic<int> circuitCount{0};
  std::atomic<int> channelCount{0};
  std::atomic<int> subscriptionCount{0};
  std::atomic<int> pvCount{0};
};

class caCircuit : public std::enable_shared_from_this<caCircuit> {
 public:
  caCircuit(caServer::Impl& server, boost::asio::ip::tcp::socket socket);
  void start();
  // Sends SERVER_DISCONN for every channel; the circuit closes once written.
  void disconnectAll();
  // Closes the socket and releases every channel.
  void close();
  bool writing() const { return writing_ || !pending_.empty(); }
  // Any thread: a subscription of this circuit has events to send.
  void scheduleFlush();
  void accessRightsChanged(std::uint32_t sid);
  boost::asio::io_context& io() { return server_.io; }

 private:
  struct Channel {
    casChannel* channel = nullptr;
    casPV* pv = nullptr;
    std::uint32_t cid = 0;
    std::uint32_t rights = 0;
    std::map<std::uint32_t, std::shared_ptr<casSubscription>> subscriptions;
  };

  void readHeader();
  void readPayload();
  void dispatch();
  void fail(const std::string& what);
  void send(const ca::Header& header, const std::string& payload = std::string());
  void writeNext();
  void sendError(std::uint32_t status, std::uint32_t cid, const std::string& text);
  Channel* channel(std::uint32_t sid);
  std::uint32_t rightsOf(const Channel& c) const;
  casCtx context() const;
  std::string text(std::size_t limit) const;

  void createChannel();
  void read(bool notify);
  void write(bool notify);
  void addEvent();
  void cancelEvent();
  void clearChannel();
  void setOwner();
  void cancel(Channel& c, std::uint32_t id);
  void removeChannel(std::uint32_t sid);
  void sendEvent(Channel& c, casSubscription& s, const gdd& event);
  void flushEvents();

  caServer::Impl& server_;
  boost::asio::ip::tcp::socket socket_;
  std::string peer_;
  std::string user_;
  std::string host_;
  std::array<unsigned char, ca::kExtendedHeaderSize> head_{};
  ca::Header header_;
  std::vector<unsigned char> payload_;
  std::unordered_map<std::uint32_t, Channel> channels_;
  std::string pending_;
  std::string inflight_;
  bool writing_ = false;
  bool closed_ = false;
  bool closing_ = false;
  bool eventsOn_ = true;
  bool backlog_ = false;
  std::atomic<bool> flushScheduled_{false};
};
