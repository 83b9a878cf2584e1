// The ZEK6 product's acquisition cycle: one processCycle with the three
// Gaussian fits over the board's 256 averaged values (X over 1 to 128, Y over
// 129 to 256, AB over all). It runs on the acquisition thread at up to
// 2000 Hz, so one cycle must stay well below 500 µs.
// Run: build/bench_zek6_cycle_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "InlineRoot.h"
#include "products/ZEK6.h"
#include "sim/Machine.h"
#include "std/xtime.h"

namespace {

struct Zek6CycleBench {
  sim::MachineScope scope{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  bench::InlineRoot root;
  std::unique_ptr<ZEK6> product;

  Zek6CycleBench() {
    xtime::cached_ns.store(1000);
    product = std::make_unique<ZEK6>(VTree(&root).set("name", "zek6"));
    product->init();
    ZEK6ADC& adc = product->adc;
    // A beam in each plane; the fits run on every cycle.
    for (int i = 0; i < 128; ++i) {
      adc.averageValues[i] = static_cast<float>(500.0 * std::exp(-0.5 * (i - 40.3) * (i - 40.3) / 20.0));
      adc.averageValues[128 + i] = static_cast<float>(300.0 * std::exp(-0.5 * (i - 71.6) * (i - 71.6) / 12.0));
    }
    adc.averageMaxX = *std::max_element(adc.averageValues, adc.averageValues + 128);
    adc.averageMaxY = *std::max_element(adc.averageValues + 128, adc.averageValues + 256);
    product->fit_divider.store(1);
  }
};

void BM_ProcessCycleWithThreeFits(benchmark::State& state) {
  Zek6CycleBench fixture;
  ZEK6& product = *fixture.product;
  for (auto _ : state) product.processCycle();
  benchmark::DoNotOptimize(product.gaussian_fit_ab.mean.value.get());
  state.counters["error_code_ab"] = product.gaussian_fit_ab.error_code.value.get();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessCycleWithThreeFits);

}  // namespace

BENCHMARK_MAIN();
