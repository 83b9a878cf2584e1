// The dose mezzanine's 5 ms drain at the default 100 kHz: 500 two-word
// packets through the inbox into the two channels (averages of 100, so five
// samples a channel). The per-packet cost is the drain's time over 500.
// Run: build/bench_nw6_mezzanine_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "InlineRoot.h"
#include "products/EY730.h"
#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "std/xtime.h"

namespace {

constexpr unsigned kNw6PacketsPerDrain = 500;

void BM_DrainFiveMilliseconds(benchmark::State& state) {
  sim::MachineScope scope{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  bench::InlineRoot root;
  xtime::cached_ns.store(1000);
  auto product = std::make_unique<EY730>(VTree(&root).set("name", "ey730"));
  product->init();
  NW6Mezzanine& mezzanine = product->mezzanine;
  std::uint8_t* control = product->pruss.shared_ram.load() + NW6Mezzanine::kBlock + NW6Mezzanine::kInbox;
  sim::InboxWriter writer(scope->memory(), control, NW6Mezzanine::kPacketWords);
  mezzanine.processPackets();
  std::uint64_t drained = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::uint32_t i = 0; i < kNw6PacketsPerDrain; ++i) {
      const std::uint32_t packet[2] = {1000000 + i, 400000 + i};
      writer.write(packet);
    }
    state.ResumeTiming();
    mezzanine.processPackets();
    drained += mezzanine.packet_inbox.packets_received.value.get();
  }
  benchmark::DoNotOptimize(mezzanine.channel_1.value.get());
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kNw6PacketsPerDrain);
  state.counters["packets_per_drain"] = double(drained) / double(state.iterations());
  state.counters["time_per_packet"] = benchmark::Counter(double(state.iterations()) * kNw6PacketsPerDrain,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DrainFiveMilliseconds);

}  // namespace

BENCHMARK_MAIN();
