// The distribution dose controller's per-sample step: processSample on a
// sample inside a spot (the spot limits, the strip doses, both fits of the
// sample's profiles, the per-sample interlocks) and on a sample that ends a
// spot (both fits of the summed profiles, the accumulators cleared, the next
// spot's limits). Both fits are enabled and the beam is detected. It runs on
// the board's acquisition thread at up to 2000 samples per second, so one
// step must stay well below 500 µs. The controller has no block and no rows
// here: the row results and the point interlocks of a spot's end are left out,
// and a spot end refills the summed profiles the previous one cleared (a
// copy of 1 KB, counted in).
// Run: build/bench_distribution_dose_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "InlineRoot.h"
#include "core/AdminManager.h"
#include "core/ExpressionManager.h"
#include "core/table/ControlPointTable.h"
#include "devices/AnalogInIO.h"
#include "products/EY730.h"
#include "products/controls/DistributionDoseController.h"
#include "sim/Machine.h"
#include "std/xtime.h"

namespace {

class DoseBenchRoot : public bench::InlineRoot {
 public:
  DoseBenchRoot() { install(); }
  ~DoseBenchRoot() override { uninstall(); }
  AdminManager admin{VTree(this).set("name", "admin")};
  ExpressionManager expressions{VTree(this).set("name", "expressions")};
};

struct DistributionBench {
  sim::MachineScope scope{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  DoseBenchRoot root;
  std::unique_ptr<EY730> product;
  std::unique_ptr<ControlPointTable> table;
  std::unique_ptr<AnalogInIO> scale;
  std::unique_ptr<AnalogInIO> observed;
  std::unique_ptr<DistributionDoseController> controller;
  float summed[ZEK6ADC::kChannels];

  DistributionBench() {
    xtime::cached_ns.store(1000);
    product = std::make_unique<EY730>(VTree(&root).set("name", "ey730"));
    table = std::make_unique<ControlPointTable>(VTree(&root).set("name", "control_point_table"));
    scale = std::make_unique<AnalogInIO>(VTree(&root).set("name", "scale").set("units", "nA"));
    observed = std::make_unique<AnalogInIO>(VTree(&root).set("name", "observed").set("units", "nA"));
    controller = std::make_unique<DistributionDoseController>(VTree(&root), root.admin, *table, *scale, *observed,
                                                              *product);
    root.init();
    ZEK6ADC& adc = product->adc;
    // A beam in each plane, in the sample and summed over a spot.
    for (int i = 0; i < 128; ++i) {
      adc.lastValues[i] = static_cast<float>(500.0 * std::exp(-0.5 * (i - 40.3) * (i - 40.3) / 20.0));
      adc.lastValues[128 + i] = static_cast<float>(300.0 * std::exp(-0.5 * (i - 71.6) * (i - 71.6) / 12.0));
    }
    for (std::size_t i = 0; i < ZEK6ADC::kChannels; ++i) summed[i] = adc.lastValues[i] * 40.0f;
    adc.maxX = *std::max_element(adc.lastValues, adc.lastValues + 128);
    adc.maxY = *std::max_element(adc.lastValues + 128, adc.lastValues + 256);
    adc.statusWords[EY730::kStatusBeamDetected] = 1;
    controller->gaussian_fit_sample.value.set(true);
    controller->gaussian_fit_sum.value.set(true);
    controller->start();
  }
  void refill() { std::memcpy(product->adc.runningTotals, summed, sizeof(summed)); }
};

void BM_SampleInsideASpot(benchmark::State& state) {
  DistributionBench fixture;
  DistributionDoseController& controller = *fixture.controller;
  fixture.product->adc.statusWords[EY730::kStatusPointNumber] = 1;
  controller.processSample();
  for (auto _ : state) controller.processSample();
  state.counters["error_code_x"] = controller.gaussian_fit_x.error_code.value.get();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SampleInsideASpot);

void BM_SampleEndingASpot(benchmark::State& state) {
  DistributionBench fixture;
  DistributionDoseController& controller = *fixture.controller;
  std::uint32_t point = 1;
  fixture.product->adc.statusWords[EY730::kStatusPointNumber] = point;
  controller.processSample();
  for (auto _ : state) {
    fixture.refill();
    fixture.product->adc.statusWords[EY730::kStatusPointNumber] = ++point;
    controller.processSample();
  }
  state.counters["error_code_x"] = controller.gaussian_fit_x.error_code.value.get();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SampleEndingASpot);

}  // namespace

BENCHMARK_MAIN();
