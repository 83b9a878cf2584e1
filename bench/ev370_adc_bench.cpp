// The 128-channel board's packet step on one 128-word packet (averages of
// two packets, as with the defaults).
// Run: build/bench_ev370_adc_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "InlineRoot.h"
#include "products/EV370Micro.h"
#include "sim/Machine.h"
#include "std/xtime.h"

namespace {

void BM_Ev370PacketStep(benchmark::State& state) {
  sim::MachineScope scope{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  bench::InlineRoot root;
  xtime::cached_ns.store(1000);
  auto product = std::make_unique<EV370Micro>(VTree(&root).set("name", "ev370"));
  product->init();
  std::vector<std::uint32_t> words(128);
  for (std::uint32_t i = 0; i < 128; ++i) words[i] = 1000 + 37 * i;
  for (auto _ : state) product->adc.processPacket(words.data());
  benchmark::DoNotOptimize(product->adc.channels[0].value.get());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ev370PacketStep);

}  // namespace

BENCHMARK_MAIN();
