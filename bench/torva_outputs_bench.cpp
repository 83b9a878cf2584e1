// The ion-chamber simulator's output stage on the root's evaluation (every
// 10 ms on a simulator): an evaluation with nothing stale (flag tests and a
// clock read), and one after a Position change (the 128-strip profile, the
// strip codes and the 160 data command words written into the DAC area of a
// mapped shared RAM). Both must stay far below the 10 ms period.
// Run: build/bench_torva_outputs_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "InlineRoot.h"
#include "core/AdminManager.h"
#include "core/ExpressionManager.h"
#include "devices/AM335X.h"
#include "products/TORVAAnalogOut.h"
#include "sim/Machine.h"
#include "std/xtime.h"

namespace {

class TorvaBenchRoot : public bench::InlineRoot {
 public:
  TorvaBenchRoot() { install(); }
  ~TorvaBenchRoot() override { uninstall(); }
  AdminManager admin{VTree(this).set("name", "admin")};
  ExpressionManager expressions{VTree(this).set("name", "expressions")};
};

struct TorvaBench {
  sim::MachineScope scope{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  TorvaBenchRoot root;
  std::unique_ptr<AM335X> board;
  std::unique_ptr<TORVAAnalogOut> out;

  TorvaBench() {
    xtime::cached_ns.store(1000);
    board = std::make_unique<AM335X>(VTree(&root).set("name", "board"));
    out = std::make_unique<TORVAAnalogOut>(VTree(board.get()).set("name", "analog_out"));
    root.init();
    out->beam_voltage.value.set(1.0);
    out->evaluate();
    // No refresh falls due while the benchmark runs.
    out->last_refresh = std::chrono::steady_clock::now() + std::chrono::hours(1);
  }
};

void BM_EvaluateNothingStale(benchmark::State& state) {
  TorvaBench bench;
  for (auto _ : state) bench.out->evaluate();
  if (bench.out->strip_command_stale.isTrue()) state.SkipWithError("a command stayed stale");
}
BENCHMARK(BM_EvaluateNothingStale);

void BM_EvaluateAfterAPositionChange(benchmark::State& state) {
  TorvaBench bench;
  float position = 20.0f;
  for (auto _ : state) {
    // Two positions a strip apart: every pass moves the profile.
    position = position == 20.0f ? 21.0f : 20.0f;
    xtime::cached_ns.fetch_add(1000);
    bench.out->param.position().value.set(position);
    bench.out->evaluate();
  }
  if (!bench.board->pruss.isSharedRAMMapped()) state.SkipWithError("the shared RAM is not mapped");
}
BENCHMARK(BM_EvaluateAfterAPositionChange)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
