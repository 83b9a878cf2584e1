// The per-sample paths of the processing nodes: a biquad step, a bin mean,
// the three bin means of an analog bins node and a PID step. Each runs once
// per sample of a board's acquisition, so each reports its time per sample and
// the heap allocations it makes per sample (expected: none).
#include <benchmark/benchmark.h>

#include "counting_allocator.h"
#include "core/AnalogBinsNode.h"
#include "core/FilterNodeBinTime.h"
#include "core/FilterNodeIIR.h"
#include "core/PIDComponent.h"
#include "std/xtime.h"

namespace {

// Runs `step` once per iteration and reports the allocations per sample.
template <typename F>
void per_sample(benchmark::State& state, F&& step) {
  double x = 0.0;
  const counting::Snapshot before = counting::now();
  for (auto _ : state) {
    x = x > 100.0 ? 0.0 : x + 0.37;
    benchmark::DoNotOptimize(step(x));
  }
  const counting::Snapshot after = counting::now();
  state.counters["allocs/sample"] =
      static_cast<double>(after.allocations - before.allocations) / static_cast<double>(state.iterations());
}

}  // namespace

static void BM_BiquadStep(benchmark::State& state) {
  xtime::now(xtime::cached_ns);
  FilterNodeIIR filter(VTree()
                           .set("name", "filter")
                           .set("sample_frequency/value", 1000)
                           .set("filter_frequency/value", 60)
                           .set("bandwidth_frequency/value", 1));
  filter.init();
  per_sample(state, [&filter](double x) { return filter.apply(x); });
}
BENCHMARK(BM_BiquadStep);

static void BM_BinMean(benchmark::State& state) {
  xtime::now(xtime::cached_ns);
  FilterNodeBinTime bins(VTree().set("name", "bins").set("bin_duration/value", 0.1));
  bins.init();
  per_sample(state, [&bins](double x) { return bins.apply(x); });
}
BENCHMARK(BM_BinMean);

static void BM_AnalogBinsUpdate(benchmark::State& state) {
  xtime::now(xtime::cached_ns);
  AnalogIO source(VTree().set("name", "source").set("units", "nA"));
  AnalogBinsNode bins(VTree(&source).set("name", "bins"));
  source.init();
  per_sample(state, [&bins](double x) {
    bins.update(x);
    return x;
  });
}
BENCHMARK(BM_AnalogBinsUpdate);

static void BM_PIDStep(benchmark::State& state) {
  xtime::now(xtime::cached_ns);
  PIDComponent pid(VTree().set("name", "pid").set("kp/value", 0.5).set("ki/value", 0.2).set("kd/value", 0.01));
  pid.init();
  pid.setpoint.value.set(50.0);
  per_sample(state, [&pid](double x) { return pid.update(x); });
}
BENCHMARK(BM_PIDStep);

BENCHMARK_MAIN();
