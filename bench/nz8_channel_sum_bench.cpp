// The electrometer's channel sum at the default rate: the handler that runs
// on every sample of channel D (four reads, the sum and its overrange flag
// at D's time, one acquisition step). The counter "core_share_at_10k" is the
// share of one core that the default 10 samples per millisecond take.
// Run: build/bench_nz8_channel_sum_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "InlineRoot.h"
#include "core/AdminManager.h"
#include "products/NZ8.h"
#include "sim/Machine.h"
#include "std/xtime.h"

namespace {

// The dose controller's administration node, found as the root's child.
class Nz8BenchRoot : public bench::InlineRoot {
 public:
  Nz8BenchRoot() { install(); }
  ~Nz8BenchRoot() override { uninstall(); }
  AdminManager admin{VTree(this).set("name", "admin")};
};

void BM_Nz8ChannelSum(benchmark::State& state) {
  sim::MachineScope scope{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  Nz8BenchRoot root;
  xtime::cached_ns.store(1000);
  auto product = std::make_unique<NZ8>(VTree(&root).set("name", "nz8"));
  product->init();
  for (std::size_t i = 0; i < 3; ++i) product->inputs[i]->value.set(1.5f + float(i));
  product->inputs[3]->value.setAlwaysAt(-0.25f, 2000);
  for (auto _ : state) product->updateChannelSum();
  benchmark::DoNotOptimize(product->channel_sum.value.get());
  state.SetItemsProcessed(state.iterations());
  state.counters["core_share_at_10k"] =
      benchmark::Counter(double(state.iterations()) * 1e-4, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Nz8ChannelSum);

}  // namespace

BENCHMARK_MAIN();
