// The cost of one 32-bit register store through the register accessors, on a
// block without a model and on one whose model sees every store (a front
// panel bit-bangs millions of them). Run: build/bench_register_access_bench
#include <benchmark/benchmark.h>

#include "sim/Machine.h"
#include "std/mio.h"
#include "std/platform/registers.h"

namespace {

struct CountingStores : sim::RegisterModel {
  std::uint64_t stores = 0;
  void stored(sim::RegisterBlock&, const sim::RegisterStore&) override { ++stores; }
};

void store_loop(benchmark::State& state, bool hooked) {
  sim::MachineScope scope(sim::Profile::for_machine(sim::Profile::kAm335xMachine));
  auto model = std::make_shared<CountingStores>();
  if (hooked) scope->memory().attach("gpio1", model);
  mio::Address bank = 0;
  mio::map(0x198, 0x4804C000, bank);
  std::uint32_t value = 0;
  for (auto _ : state) {
    reg::write32(bank + 0x194, ++value);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RegisterStoreWithoutHook(benchmark::State& state) { store_loop(state, false); }
void BM_RegisterStoreWithHook(benchmark::State& state) { store_loop(state, true); }

void BM_RegisterStoreWithoutLog(benchmark::State& state) {
  sim::MachineScope scope(sim::Profile::for_machine(sim::Profile::kAm335xMachine));
  scope->memory().setWriteLogCapacity(0);
  mio::Address bank = 0;
  mio::map(0x198, 0x4804C000, bank);
  std::uint32_t value = 0;
  for (auto _ : state) reg::write32(bank + 0x194, ++value);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RegisterStoreWithoutHook);
BENCHMARK(BM_RegisterStoreWithHook);
BENCHMARK(BM_RegisterStoreWithoutLog);

}  // namespace

BENCHMARK_MAIN();
