// The quadrant detector's work per control-loop evaluation: the position
// from four new channel values (the three field writes and the distance),
// and the evaluation listener with its one-in-ten redraw of the 21 x 21
// beam image, over all evaluations.
#include <benchmark/benchmark.h>

#include "InlineRoot.h"
#include "products/QuadrantDetector.h"
#include "std/xtime.h"

namespace {

struct QuadrantBench {
  QuadrantBench() {
    xtime::cached_ns.store(1000);
    root.init();
  }
  // New values, so that every write stores and stamps.
  void next() {
    xtime::cached_ns.fetch_add(1000);
    step = step == 7 ? 0 : step + 1;
    a.value.set(1.0f + 0.125f * static_cast<float>(step));
    b.value.set(2.0f);
    c.value.set(0.5f);
    d.value.set(0.25f * static_cast<float>(step));
    sum.value.set(a.value.get() + b.value.get() + c.value.get() + d.value.get());
  }
  bench::InlineRoot root;
  AnalogInIO a{VTree(&root).set("name", "channel_1")};
  AnalogInIO b{VTree(&root).set("name", "channel_2")};
  AnalogInIO c{VTree(&root).set("name", "channel_3")};
  AnalogInIO d{VTree(&root).set("name", "channel_4")};
  AnalogInIO sum{VTree(&root).set("name", "channel_sum")};
  QuadrantDetector detector{VTree(&root).set("name", "quadrant_detector"), a, b, c, d, sum};
  unsigned step = 0;
};

}  // namespace

static void BM_QuadrantComputePosition(benchmark::State& state) {
  QuadrantBench q;
  for (auto _ : state) {
    q.next();
    q.detector.computePosition();
  }
  benchmark::DoNotOptimize(q.detector.distance_from_nominal.value.get());
}
BENCHMARK(BM_QuadrantComputePosition);

static void BM_QuadrantEvaluate(benchmark::State& state) {
  QuadrantBench q;
  for (auto _ : state) {
    q.next();
    q.detector.evaluate();
  }
  benchmark::DoNotOptimize(q.detector.beam_image.value.get().size());
}
BENCHMARK(BM_QuadrantEvaluate);

BENCHMARK_MAIN();
