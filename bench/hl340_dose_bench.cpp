// The console's dose model as the control loop runs it every cycle (every
// 5 ms by default): the poll step reads the two filtered counts and the
// new-sample flag from PRU shared RAM and the eQEP position, updates the
// counters, and the delivered-dose step that follows evaluates the dose
// expression once. The eQEP stands, so the unfiltered-dose step evaluates
// nothing, as between pulses of the unfiltered path.
// Run: build/bench_hl340_dose_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "InlineRoot.h"
#include "core/AdminManager.h"
#include "core/ExpressionManager.h"
#include "products/hl340/HL340.h"
#include "sim/Machine.h"
#include "std/xtime.h"

namespace {

class Hl340BenchRoot : public bench::InlineRoot {
 public:
  Hl340BenchRoot() { install(); }
  ~Hl340BenchRoot() override { uninstall(); }
  AdminManager admin{VTree(this).set("name", "admin")};
  ExpressionManager expressions{VTree(this).set("name", "expressions")};
};

struct Hl340DoseBench {
  sim::MachineScope scope{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  Hl340BenchRoot root;
  std::unique_ptr<HL340> product;

  Hl340DoseBench() {
    xtime::cached_ns.store(1000);
    product = std::make_unique<HL340>(VTree(&root).set("name", "HL340"));
    root.init();
    product->dose.max_threshold.value.set(1e12);
  }
  ~Hl340DoseBench() { product->stop(); }
};

void BM_PollWithDeliveredDoseStep(benchmark::State& state) {
  Hl340DoseBench fixture;
  HL340Dose& dose = fixture.product->dose;
  std::uint8_t* shared = fixture.product->pruss.shared_ram.load();
  std::atomic_ref<std::uint32_t> first(*reinterpret_cast<std::uint32_t*>(shared + HL340Dose::kFirstCount));
  std::atomic_ref<std::uint32_t> second(*reinterpret_cast<std::uint32_t*>(shared + HL340Dose::kSecondCount));
  std::atomic_ref<std::uint8_t> new_sample(shared[HL340Dose::kNewSample]);
  std::uint32_t pulses = 0;
  for (auto _ : state) {
    // The firmware's part: a pulse on both counts, a new sample.
    ++pulses;
    first.store(pulses);
    second.store(pulses);
    new_sample.store(1);
    xtime::cached_ns.fetch_add(5000000);
    dose.poll();
  }
  benchmark::DoNotOptimize(dose.delivered_dose.value.get());
  state.counters["delivered_dose"] = dose.delivered_dose.value.get();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PollWithDeliveredDoseStep);

void BM_DoseExpressionOnly(benchmark::State& state) {
  Hl340DoseBench fixture;
  SimpleExpressionIO& model = fixture.product->dose.dose_model;
  double x = 0;
  for (auto _ : state) benchmark::DoNotOptimize(model.evaluate(x += 1.0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DoseExpressionOnly);

}  // namespace

BENCHMARK_MAIN();
