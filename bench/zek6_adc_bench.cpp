// The 256-channel board's packet path: processPacket on one 261-word packet,
// and one 1 ms poll that drains the two packets of 2000 Hz integrations.
// 2000 packets per second must fit the 1 ms routine with room to spare.
// Run: build/bench_zek6_adc_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "InlineRoot.h"
#include "products/ZEK6.h"
#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "std/xtime.h"

namespace {

struct Zek6Bench {
  sim::MachineScope scope{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  bench::InlineRoot root;
  std::unique_ptr<ZEK6> product;

  Zek6Bench() {
    xtime::cached_ns.store(1000);
    product = std::make_unique<ZEK6>(VTree(&root).set("name", "zek6"));
    product->init();
    product->adc.sample_frequency.value.set(1000.0);  // averages of two packets
    product->adc.pollPackets();
  }
  std::vector<std::uint32_t> packet() const {
    std::vector<std::uint32_t> words(ZEK6ADC::kPacketWords);
    for (std::uint32_t i = 0; i < 256; ++i) words[i] = 1000 + 37 * i;
    return words;
  }
};

void BM_ProcessPacket(benchmark::State& state) {
  Zek6Bench fixture;
  const auto words = fixture.packet();
  for (auto _ : state) fixture.product->adc.processPacket(words.data());
  benchmark::DoNotOptimize(fixture.product->adc.lastValues[0]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessPacket);

void BM_PollTwoPackets(benchmark::State& state) {
  Zek6Bench fixture;
  ZEK6& product = *fixture.product;
  std::uint8_t* control = product.pruss.shared_ram.load() + 204;
  sim::InboxWriter writer(fixture.scope->memory(), control, ZEK6ADC::kPacketWords);
  const auto words = fixture.packet();
  std::uint64_t drained = 0;
  for (auto _ : state) {
    state.PauseTiming();
    writer.write(words.data());
    writer.write(words.data());
    state.ResumeTiming();
    product.adc.pollPackets();
    drained += product.pruss.packet_inbox.packets_received.value.get();
  }
  state.counters["packets_per_poll"] = double(drained) / double(state.iterations());
}
BENCHMARK(BM_PollTwoPackets);

}  // namespace

BENCHMARK_MAIN();
