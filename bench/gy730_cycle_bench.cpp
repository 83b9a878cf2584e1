// The GY730's image update with the centroid: on every acquisition cycle
// (up to 2000 Hz, on the acquisition thread) the 256 present values become
// the image and the two positions, each stamped and notified. The update
// must stay well below the cycle's 500 µs. The Gaussian fits are off, as
// the product's default has them.
// Run: build/bench_gy730_cycle_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "InlineRoot.h"
#include "core/AdminManager.h"
#include "core/ExpressionManager.h"
#include "products/GY730.h"
#include "sim/Machine.h"
#include "std/xtime.h"

namespace {

// The EY730 part's controllers take the root's administration.
class Gy730BenchRoot : public bench::InlineRoot {
 public:
  Gy730BenchRoot() { install(); }
  ~Gy730BenchRoot() override { uninstall(); }
  AdminManager admin{VTree(this).set("name", "admin")};
  ExpressionManager expressions{VTree(this).set("name", "expressions")};
};

struct Gy730CycleBench {
  sim::MachineScope scope{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  Gy730BenchRoot root;
  std::unique_ptr<GY730> product;

  Gy730CycleBench() {
    xtime::cached_ns.store(1000);
    product = std::make_unique<GY730>(VTree(&root).set("name", "gy730"));
    root.init();
    // A spot of 5 nA around row 6, column 9.
    for (int k = 0; k < 256; ++k) {
      const double dx = k % 16 - 9.2, dy = k / 16 - 6.4;
      product->adc.averageValues[k] = static_cast<float>(5.0 * std::exp(-0.5 * (dx * dx + dy * dy) / 2.25));
    }
  }
};

void BM_ImageUpdateWithCentroid(benchmark::State& state) {
  Gy730CycleBench fixture;
  GY730& product = *fixture.product;
  for (auto _ : state) product.updateImage();
  benchmark::DoNotOptimize(product.position_x.value.get());
  state.counters["position_x"] = product.position_x.value.get();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImageUpdateWithCentroid);

void BM_CentroidOnly(benchmark::State& state) {
  std::array<double, GY730::kPixels> values;
  for (int k = 0; k < 256; ++k) {
    const double dx = k % 16 - 9.2, dy = k / 16 - 6.4;
    values[k] = 5.0 * std::exp(-0.5 * (dx * dx + dy * dy) / 2.25);
  }
  for (auto _ : state) benchmark::DoNotOptimize(GY730::centroid(values, 0.1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CentroidOnly);

}  // namespace

BENCHMARK_MAIN();
