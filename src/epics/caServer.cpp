/*
 * Runs the Channel Access server around one io_context: it accepts circuits over TCP, answers name
 * searches over UDP and announces itself with beacons. Nothing happens in the background; the
 * handlers run while fdManager::process or caServer::process is called, and during stop.
 * Accepting, receiving and the beacon each start themselves again from their own handler until
 * stopped is set. The file also holds the default behaviour of channels and PVs, which derived
 * classes override.
 */
#include "epics/caServer.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <thread>

#include "caCircuit.h"
#include "std/logging.h"

namespace asio = boost::asio;
using boost::asio::ip::tcp;
using boost::asio::ip::udp;

fdManager fileDescriptorManager;

void fdManager::process(double delay) {
  // The list is copied so that the mutex is not held while the servers run, which would block the
  // creation or destruction of a server for the whole step.
  std::vector<caServer*> servers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    servers = servers_;
  }
  if (servers.empty()) {
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    return;
  }
  // The servers share the time and run in turn: a delay of 0.1 s with two of them gives 0.05 s to
  // each.
  for (caServer* server : servers) server->process(delay / static_cast<double>(servers.size()));
}

// Channels

casChannel::casChannel(const casCtx&) {}
casChannel::~casChannel() = default;
void casChannel::setOwner(const char*, const char*) {}
bool casChannel::readAccess() const { return true; }
bool casChannel::writeAccess() const { return true; }
// The default suits objects made with new; a channel owned in some other way must override it. The
// circuit does not touch the channel after this call.
void casChannel::destroy() { delete this; }
void casChannel::show(unsigned) const {}

// PVs

casPV::casPV(caServer& server) : server_(server) {}
casPV::~casPV() = default;
void casPV::show(unsigned) const {}
caStatus casPV::interestRegister() { return S_casApp_success; }
void casPV::interestDelete() {}
caStatus casPV::beginTransaction() { return S_casApp_success; }
void casPV::endTransaction() {}
caStatus casPV::read(const casCtx&, gdd&) { return S_casApp_noSupport; }
caStatus casPV::write(const casCtx&, const gdd&) { return S_casApp_noSupport; }
// A PV that overrides just write serves both kinds of request.
caStatus casPV::writeNotify(const casCtx& ctx, const gdd& value) { return write(ctx, value); }
casChannel* casPV::createChannel(const casCtx& ctx, const char*, const char*) { return new casChannel(ctx); }
aitEnum casPV::bestExternalType() const { return aitEnumString; }
unsigned casPV::maxDimension() const { return 0; }
std::uint32_t casPV::maxBound(unsigned) const { return 1; }
// Called when the last channel has gone, or when the first could not be made. A PV that is to
// outlive its clients overrides this.
void casPV::destroy() { delete this; }

// The server

caServer::Impl::Impl(caServer& o, const caServerSettings& s)
    : owner(o), settings(s), beaconSocket(io), beaconTimer(io), beaconInterval(s.firstBeaconInterval) {}

void caServer::Impl::open() {
  for (std::uint32_t ip : settings.interfaces) {
    const asio::ip::address_v4 address(ip);
    boost::system::error_code ec;
    // The pending accept keeps a reference to its acceptor, and a deque leaves the other elements
    // in place when one is added or removed at the end; a vector could move them. The same holds
    // for udp.
    tcp::acceptor& acceptor = acceptors.emplace_back(io);
    const tcp::endpoint endpoint(address, settings.serverPort);
    // Each step runs if the one before succeeded, so ec holds the first error. An interface that
    // fails is logged and skipped, and the others still serve.
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      LOG("Error: ", "Channel Access server cannot listen on ", address.to_string(), ":", settings.serverPort, " ",
          ec.message());
      acceptors.pop_back();
      continue;
    }
    // Asked of the socket because a configured port of 0 lets the system choose. Searches and
    // beacons announce this number.
    if (tcpPort == 0) tcpPort = acceptor.local_endpoint(ec).port();
    accept(acceptor);

    // Searches arrive on the same port number over UDP; several servers of
    // one host share it.
    Datagrams& d = udp.emplace_back(io);
    const udp::endpoint local(address, tcpPort);
    d.socket.open(local.protocol(), ec);
    if (!ec) d.socket.set_option(udp::socket::reuse_address(true), ec);
    if (!ec) d.socket.bind(local, ec);
    if (ec) {
      LOG("Error: ", "Channel Access server cannot receive searches on ", address.to_string(), ":", tcpPort, " ",
          ec.message());
      // Just the search socket is dropped; the TCP acceptor of this interface goes on listening.
      udp.pop_back();
      continue;
    }
    receive(d);
  }
  boost::system::error_code ec;
  beaconSocket.open(udp::v4(), ec);
  if (!ec) beaconSocket.set_option(asio::socket_base::broadcast(true), ec);
  if (ec) LOG("Error: ", "Channel Access server cannot open its beacon socket ", ec.message());
  // Without a listening acceptor there is no port to announce.
  if (tcpPort != 0) beacon();
}

void caServer::Impl::accept(tcp::acceptor& acceptor) {
  acceptor.async_accept([this, &acceptor](const boost::system::error_code& ec, tcp::socket socket) {
    // Closing the acceptor also ends in this handler, and without the test it would start
    // accepting again on a closed socket.
    if (stopped) return;
    if (!ec) {
      auto circuit = std::make_shared<caCircuit>(*this, std::move(socket));
      // The set keeps the circuit alive between its operations. The circuit takes itself out in
      // close, where circuitCount is lowered as well.
      circuits.insert(circuit);
      ++circuitCount;
      circuit->start();
    }
    accept(acceptor);
  });
}

void caServer::Impl::receive(Datagrams& d) {
  // The buffer and the sender's address belong to this one pending receive, so the next starts
  // after the searches have been answered. Other errors than an abort do not end the receiving.
  d.socket.async_receive_from(asio::buffer(d.buffer), d.from,
                              [this, &d](const boost::system::error_code& ec, std::size_t size) {
                                if (stopped || ec == asio::error::operation_aborted) return;
                                if (!ec) answerSearches(d, size);
                                receive(d);
                              });
}

// A datagram holds messages one after the other: a VERSION, then searches.
// Each found name gets a reply carrying the TCP port and the server's minor
// version; a name not found gets NOT_FOUND only when the search asks for it.
void caServer::Impl::answerSearches(Datagrams& d, std::size_t size) {
  std::string reply;
  std::size_t at = 0;
  const unsigned char* data = d.buffer.data();
  const caNetAddr client{d.from.address().to_v4().to_uint(), d.from.port()};
  const casCtx ctx{d.from.address().to_string() + ":" + std::to_string(d.from.port()), "", ""};
  while (at + ca::kHeaderSize <= size) {
    const ca::Header h = ca::read_header(data + at);
    const std::size_t payload = h.payloadSize;
    // The loop condition ensures that a full header remains, so the subtraction cannot wrap. A
    // message cut short ends the parsing, but names found before it are still answered.
    if (payload > size - at - ca::kHeaderSize) break;
    const char* name = reinterpret_cast<const char*>(data + at + ca::kHeaderSize);
    at += ca::kHeaderSize + payload;
    if (h.command != ca::SEARCH) continue;
    // The name may fill its payload without a closing zero, so the payload size bounds it.
    const std::string text(name, strnlen(name, payload));
    if (text.empty()) continue;
    if (owner.pvExistTest(ctx, client, text.c_str()) == pverExistsHere) {
      std::string version(8, '\0');
      version[0] = static_cast<char>(ca::kMinorVersion >> 8);
      version[1] = static_cast<char>(ca::kMinorVersion & 0xFF);
      // 0xFFFFFFFF: the client takes the address the reply came from.
      ca::append_message({ca::SEARCH, 0, tcpPort, 0, 0xFFFFFFFFu, h.p1}, version, reply);
    } else if (h.dataType == ca::kDoReply) {
      ca::append_header({ca::NOT_FOUND, 0, h.dataType, h.count, h.p1, h.p2}, reply);
    }
  }
  // A client whose names are unknown here and who asked for no refusal hears nothing, which leaves
  // the answer to other servers.
  if (reply.empty()) return;
  std::string datagram;
  ca::append_header({ca::VERSION, 0, 0, ca::kMinorVersion, 0, 0}, datagram);
  datagram += reply;
  boost::system::error_code ec;
  d.socket.send_to(asio::buffer(datagram), d.from, 0, ec);
}

// "Server is up": fast at first, so that clients waiting for the server find
// it at once, then slowing to the beacon period.
void caServer::Impl::beacon() {
  if (stopped) return;
  std::string message;
  const std::uint32_t address = settings.interfaces.empty() ? 0 : settings.interfaces.front();
  ca::append_header({ca::RSRV_IS_UP, 0, ca::kMinorVersion, tcpPort, beaconId++, address}, message);
  for (const caNetAddr& to : settings.beaconAddresses) {
    boost::system::error_code ec;
    // The error is ignored for this address so that the remaining ones still get their beacon.
    beaconSocket.send_to(asio::buffer(message), udp::endpoint(asio::ip::address_v4(to.ip), to.port), 0, ec);
  }
  // The timer takes the current interval before it is doubled. Starting at 0.02 s with a period of
  // 15 s, the waits are 0.02, 0.04, 0.08 and so on to 10.24, then 15 from there on.
  beaconTimer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(beaconInterval)));
  beaconInterval = std::min(beaconInterval * 2, settings.beaconPeriod);
  beaconTimer.async_wait([this](const boost::system::error_code& ec) {
    // A cancelled timer reports an error, which ends the chain.
    if (!ec) beacon();
  });
}

// The reference may be dead after this call, since destroy deletes the PV by default.
void caServer::Impl::releasePV(casPV& pv) {
  --pvCount;
  pv.destroy();
}

void caServer::Impl::stop() {
  // Both the public stop and the destructor come here, so a second call must do nothing.
  if (stopped) return;
  // Set before the sockets close, so that handlers woken by the closing do not start new
  // operations.
  stopped = true;
  boost::system::error_code ec;
  for (auto& a : acceptors) a.close(ec);
  for (auto& d : udp) d.socket.close(ec);
  beaconSocket.close(ec);
  beaconTimer.cancel();
  // Tell every client, and give the goodbyes a bounded time to leave.
  const auto all = circuits;
  // Goes over a copy, because a circuit without channels closes at once and erases itself from
  // circuits during the loop.
  for (const auto& circuit : all) circuit->disconnectAll();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // An io_context that has run out of work stays stopped and would run no handler until restarted.
  io.restart();
  while (!circuits.empty() && std::chrono::steady_clock::now() < end) io.run_one_for(std::chrono::milliseconds(10));
  const auto rest = circuits;
  // Clients that did not take their goodbye within the second are cut off.
  for (const auto& circuit : rest) circuit->close();
  // Let the handlers that still hold circuits run out.
  io.restart();
  // Runs the handlers that are ready, without waiting for more.
  io.poll();
}

caServer::caServer(const caServerSettings& settings) : impl_(std::make_unique<Impl>(*this, settings)) {
  impl_->open();
  // Registered once open has finished, so fdManager::process does not see a half-built server. The
  // destructor takes it off the list before stopping it.
  std::lock_guard<std::mutex> lock(fileDescriptorManager.mutex_);
  fileDescriptorManager.servers_.push_back(this);
}

caServer::~caServer() {
  {
    std::lock_guard<std::mutex> lock(fileDescriptorManager.mutex_);
    auto& list = fileDescriptorManager.servers_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  impl_->stop();
}

void caServer::stop() { impl_->stop(); }

// The circuit asks the version with the address; it passes on to the shorter one, so a derived
// server may override whichever it needs.
pvExistReturn caServer::pvExistTest(const casCtx& ctx, const caNetAddr&, const char* name) {
  return pvExistTest(ctx, name);
}
pvExistReturn caServer::pvExistTest(const casCtx&, const char*) { return pverDoesNotExistHere; }
pvAttachReturn caServer::pvAttach(const casCtx&, const char*) { return S_casApp_pvNotFound; }

void caServer::process(double delay) {
  const auto span = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(delay));
  const auto end = std::chrono::steady_clock::now() + span;
  // Needed at each step: if the previous one ran out of work, run_until would otherwise return at
  // once and handle nothing.
  impl_->io.restart();
  impl_->io.run_until(end);
  // With nothing to wait on (a stopped server) the step still takes its time.
  if (std::chrono::steady_clock::now() < end) std::this_thread::sleep_until(end);
}

std::uint16_t caServer::tcpPort() const { return impl_->tcpPort; }
const caServerSettings& caServer::settings() const { return impl_->settings; }

caServer::Counts caServer::counts() const {
  // Each number is read atomically but on its own, so the four may belong to slightly different
  // moments when another thread asks.
  return {impl_->circuitCount.load(), impl_->channelCount.load(), impl_->subscriptionCount.load(),
          impl_->pvCount.load()};
}
