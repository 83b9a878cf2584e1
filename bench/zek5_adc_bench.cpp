// The eight-channel board's packet path: processPacket on one packet of eight
// active channels at the default rate (100000 conversions per second, ten per
// sample). The counter "core_share_at_100k" is the share of one core that
// 100000 packets per second take.
// Run: build/bench_zek5_adc_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "InlineRoot.h"
#include "products/ZEK5.h"
#include "sim/Machine.h"
#include "std/xtime.h"

namespace {

void BM_Zek5ProcessPacket(benchmark::State& state) {
  sim::MachineScope scope{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  bench::InlineRoot root;
  xtime::cached_ns.store(1000);
  auto product = std::make_unique<ZEK5>(VTree(&root).set("name", "zek5"));
  product->init();
  std::vector<std::uint32_t> words(1 + ZEK5ADC::kChannels);
  for (std::uint32_t i = 1; i < words.size(); ++i) words[i] = 25600 * i + 17;
  for (auto _ : state) product->adc.processPacket(words.data());
  benchmark::DoNotOptimize(product->adc.channels[0].value.get());
  state.SetItemsProcessed(state.iterations());
  state.counters["core_share_at_100k"] =
      benchmark::Counter(double(state.iterations()) * 1e-5, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Zek5ProcessPacket);

}  // namespace

BENCHMARK_MAIN();
