// Posting one Channel Access monitor event from a setting thread: fill the
// value container through the type mapping and queue it for 0, 1 and 10
// subscribed clients, while the server's process step runs on its own thread
// and the clients read what it sends. The console's dose values post this way
// from the 1 ms control loop.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "epics/FormatGDD.h"
#include "epics/caProtocol.h"
#include "epics/caServer.h"
#include "epics/dbr.h"
#include "epics/RawClient.h"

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
  explicit Subscriber(std::uint16_t port) : client_(port) {
    if (!client_.greet()) return;
    const auto sid = client_.createChannel("bench:dose", 1);
    if (!sid || !client_.subscribe(*sid, dbr::TIME_DOUBLE, 1, 1)) return;
    reader_ = std::thread([this] {
      while (client_.receive()) {
      }
    });
  }
  ~Subscriber() {
    client_.shutdown();
    if (reader_.joinable()) reader_.join();
  }

 private:
  test::RawClient client_;
  std::thread reader_;
};

void BM_PostMonitorEvent(benchmark::State& state) {
  caServerSettings settings;
  settings.serverPort = test::free_port();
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
