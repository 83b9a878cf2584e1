// One processing cycle of the SW63 (every millisecond on its "poll"
// service): the run time, both channels with their references, bias
// regulation and four converters each reading a fresh pair of records, the
// temperature and the heater regulation, and the reset LED.
// Run: build/bench_sw63_cycle_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "InlineRoot.h"
#include "core/AdminManager.h"
#include "core/Context.h"
#include "core/ExpressionManager.h"
#include "products/SW63.h"
#include "pru/SharedWord.h"
#include "sim/Machine.h"
#include "std/xtime.h"

namespace {

class Sw63BenchRoot : public bench::InlineRoot {
 public:
  Sw63BenchRoot() { install(); }
  ~Sw63BenchRoot() override { uninstall(); }
  AdminManager admin{VTree(this).set("name", "admin")};
  ExpressionManager expressions{VTree(this).set("name", "expressions")};
};

struct Sw63Bench {
  sim::MachineScope scope{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  Sw63BenchRoot root;
  std::unique_ptr<SW63> product;
  std::uint8_t* ram = nullptr;

  Sw63Bench() {
    xtime::cached_ns.store(1000);
    product = std::make_unique<SW63>(VTree(&root).set("name", "sw63"));
    // No display font here: the display gives up at once instead of waiting.
    product->display.nk.fontWait = std::chrono::milliseconds(0);
    root.init();
    // The benchmark runs the cycle itself.
    for (Context* context : {static_cast<Context*>(&product->poll), static_cast<Context*>(&product->display.refresh)}) {
      context->stop();
      context->join();
    }
    product->bindSharedMemory();
    ram = product->pruss.shared_ram.load();
  }
  // The records the firmware would have written since the last cycle: 25
  // ticks of about 1 nA into every converter, in the pair left to the program.
  void records() {
    for (std::uint32_t converter : {228u, 292u, 408u, 472u}) {
      pru::shared_word<std::int32_t>(ram, converter + 12).store(-328);
      pru::shared_word<std::uint32_t>(ram, converter + 16).store(25);
      pru::shared_word<std::int32_t>(ram, converter + 36).store(-328);
      pru::shared_word<std::uint32_t>(ram, converter + 40).store(25);
      pru::shared_word<std::int16_t>(ram, converter + 60).store(2752);
    }
  }
};

void BM_ProcessCycle(benchmark::State& state) {
  Sw63Bench bench;
  if (!bench.ram) {
    state.SkipWithError("the shared RAM is not mapped");
    return;
  }
  bench.product->a.bias_command.value.set(300.0);
  for (auto _ : state) {
    bench.records();
    xtime::cached_ns.fetch_add(1000000);
    bench.product->processCycle();
  }
  if (!(bench.product->a.charge.value.get() > 0)) state.SkipWithError("no charge was read");
}
BENCHMARK(BM_ProcessCycle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
