// Posting one Channel Access monitor event from a setting thread: fill the
// value container through the type mapping and queue it for 0, 1 and 10
// subscribed clients, while the server's process step runs on its own thread
// and the clients read what it sends. The console's dose values post this way
// from the 1 ms control loop.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "epics/FormatGDD.h"
#include "epics/caProtocol.h"
#include "epics/caServer.h"
#include "epics/dbr.h"

namespace {

class BenchPV : public casPV {
 public:
  explicit BenchPV(caServer& server) : casPV(server) {}
  caStatus read(const casCtx&, gdd& prototype) override {
    gdd value(gdd_app::value);
    value.put(dose);
    return smartCopy(prototype, value);
  }
  aitEnum bestExternalType() const override { return aitEnumFloat64; }
  const char* getName() const override { return "bench:dose"; }
  void destroy() override {}  // the benchmark owns it
  double dose = 0;
};

class BenchServer : public caServer {
 public:
  explicit BenchServer(const caServerSettings& s) : caServer(s), pv(*this) {}
  ~BenchServer() override { stop(); }
  pvExistReturn pvExistTest(const casCtx&, const char* name) override {
    return std::string(name) == "bench:dose" ? pverExistsHere : pverDoesNotExistHere;
  }
  pvAttachReturn pvAttach(const casCtx&, const char* name) override {
    if (std::string(name) != "bench:dose") return S_casApp_pvNotFound;
    return pv;
  }
  BenchPV pv;
};

// A client that subscribes to the PV and then reads everything until closed.
class Subscriber {
 public:
  explicit Subscriber(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    std::string out;
    ca::append_header({ca::VERSION, 0, 0, ca::kMinorVersion, 0, 0}, out);
    ca::append_message({ca::CREATE_CHAN, 0, 0, 0, 1, ca::kMinorVersion}, std::string("bench:dose\0", 11), out);
    send(fd_, out.data(), out.size(), 0);
    // The channel's server id comes in the CREATE_CHAN reply.
    std::uint32_t sid = 0;
    unsigned char head[16];
    while (readExactly(head, 16)) {
      const ca::Header h = ca::read_header(head);
      std::vector<unsigned char> payload(h.payloadSize);
      if (!payload.empty() && !readExactly(payload.data(), payload.size())) break;
      if (h.command == ca::CREATE_CHAN) {
        sid = h.p2;
        break;
      }
    }
    std::string request(16, '\0');
    request[13] = 1;
    out.clear();
    ca::append_message({ca::EVENT_ADD, 0, dbr::TIME_DOUBLE, 1, sid, 1}, request, out);
    send(fd_, out.data(), out.size(), 0);
    reader_ = std::thread([this] {
      char buffer[65536];
      while (recv(fd_, buffer, sizeof buffer, 0) > 0) {
      }
    });
  }
  ~Subscriber() {
    shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    close(fd_);
  }

 private:
  bool readExactly(unsigned char* to, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = recv(fd_, to + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  int fd_ = -1;
  std::thread reader_;
};

std::uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);
  return ntohs(a.sin_port);
}

void BM_PostMonitorEvent(benchmark::State& state) {
  caServerSettings settings;
  settings.serverPort = free_port();
  settings.beaconAddresses.clear();
  BenchServer server(settings);
  std::atomic<bool> running{true};
  std::thread network([&] {
    while (running) server.process(0.05);
  });
  std::vector<std::unique_ptr<Subscriber>> clients;
  for (int i = 0; i < state.range(0); ++i) clients.push_back(std::make_unique<Subscriber>(server.tcpPort()));
  while (server.counts().subscriptions < state.range(0)) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  gdd value(gdd_app::value);
  double dose = 0;
  for (auto _ : state) {
    dose += 0.001;
    FormatGDD format(value);
    format.put(dose);
    value.setTimeStamp(aitTimeStamp::now());
    server.pv.postEvent(server.valueEventMask(), value);
  }
  state.SetItemsProcessed(state.iterations());
  clients.clear();
  running = false;
  network.join();
}
BENCHMARK(BM_PostMonitorEvent)->Arg(0)->Arg(1)->Arg(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
