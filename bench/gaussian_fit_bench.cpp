// One Gaussian fit over a 256-channel profile, as the ZEK6 product runs three
// per acquisition cycle: the peak run of the default window (13 channels),
// the single-precision sums with the fast logarithm, the closed-form inverse
// and the four outputs written with their time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "InlineRoot.h"
#include "products/GaussianFit.h"
#include "std/xtime.h"

static void BM_GaussianFitAt(benchmark::State& state) {
  xtime::cached_ns.store(1000);
  bench::InlineRoot root;
  GaussianFit fit(VTree(&root).set("name", "fit"), 256);
  root.init();
  std::vector<float> profile(256);
  for (unsigned i = 0; i < profile.size(); ++i)
    profile[i] = static_cast<float>(120.0 * std::exp(-0.5 * std::pow((i - 130.0) / 3.5, 2)));
  for (auto _ : state) benchmark::DoNotOptimize(fit.fitAt(profile.data(), 130, profile[130]));
  if (fit.error_code.value.get() != 0) state.SkipWithError("the fit failed");
}
BENCHMARK(BM_GaussianFitAt);

BENCHMARK_MAIN();
