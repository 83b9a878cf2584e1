// The ZEK6 calibration's rewrite of every coefficient pair after a change of
// the board's pin mapping: 256 channels, each an offset and a gain written
// into the board, whose groups of four are recomputed and published. One
// iteration is one mapping change (the select's value flips between the
// factory and the universal-tester mapping, whose announcement runs
// applyAllCoefficients), and the plain applyAllCoefficients on its own.
// Run: build/bench_zek6_calibration_bench
#include <benchmark/benchmark.h>

#include <memory>

#include "InlineRoot.h"
#include "products/ZEK6.h"
#include "sim/Machine.h"
#include "std/xtime.h"

namespace {

struct Zek6CalibrationBench {
  sim::MachineScope scope{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  bench::InlineRoot root;
  std::unique_ptr<ZEK6> product;

  Zek6CalibrationBench() {
    xtime::cached_ns.store(1000);
    product = std::make_unique<ZEK6>(VTree(&root).set("name", "zek6"));
    product->init();
    ZEK6Calibration& calibration = product->zek6_calibration;
    for (std::size_t c = 0; c < 256; ++c) {
      calibration.channel_coefficients[c].gain.value.set(1.0 + double(c) / 1000.0);
      calibration.offset_calibration.background_offsets[c].value.set(double(c) / 100.0);
    }
  }
};

void BM_MappingChangeRewritesCoefficients(benchmark::State& state) {
  Zek6CalibrationBench fixture;
  PinMappingSelectIO& mapping = fixture.product->adc.pin_mapping_mode;
  bool tester = false;
  for (auto _ : state) {
    tester = !tester;
    mapping.value.set(tester ? "ut_mapping" : "default_mapping");
  }
  benchmark::DoNotOptimize(fixture.product->adc.coefficientB[0].load());
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_MappingChangeRewritesCoefficients)->Unit(benchmark::kMicrosecond);

void BM_ApplyAllCoefficients(benchmark::State& state) {
  Zek6CalibrationBench fixture;
  fixture.product->adc.pin_mapping_mode.value.set("ut_mapping");
  for (auto _ : state) fixture.product->zek6_calibration.applyAllCoefficients();
  benchmark::DoNotOptimize(fixture.product->adc.coefficientB[0].load());
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_ApplyAllCoefficients)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
