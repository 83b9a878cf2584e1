// Cost of the expression engine: a text is compiled once per change, then
// evaluated by its owner every cycle; the snapshot pass runs in the 1 ms
// control loop over every IO that carries a symbol.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/DigitalIO.h"
#include "core/ExpressionHolder.h"
#include "core/ExpressionManager.h"
#include "core/IO.h"
#include "std/xtime.h"

static void BM_CompileTypicalText(benchmark::State& state) {
  double x = 1.0;
  ExpressionHolder holder;
  holder.symbols.addVariable("x", x);
  const std::string text = "clamp(0, 0.833x * (1 + 2.5e-3 * (x - 20)), 1000)";
  for (auto _ : state) benchmark::DoNotOptimize(holder.compile(text));
}
BENCHMARK(BM_CompileTypicalText);

// Ten operators over three variables that change between evaluations.
static void BM_EvaluateTenOperators(benchmark::State& state) {
  double a = 1.0, b = 2.0, c = 3.0;
  ExpressionHolder holder;
  holder.symbols.addVariable("a", a);
  holder.symbols.addVariable("b", b);
  holder.symbols.addVariable("c", c);
  if (!holder.compile("(a * b + c) / (a - b * c) + a ^ 2 - b % c * 0.5 + c")) {
    state.SkipWithError("compile failed");
    return;
  }
  for (auto _ : state) {
    a += 1e-6;
    benchmark::DoNotOptimize(holder.evaluate());
  }
}
BENCHMARK(BM_EvaluateTenOperators);

// One pass over 1,000 symbol IOs, half digital and half integer.
static void BM_UpdateSnapshots1000(benchmark::State& state) {
  xtime::cached_ns.store(1);
  ExpressionManager manager(VTree().set("name", "expressions"));
  std::vector<std::unique_ptr<IOBase>> ios;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "s" + std::to_string(i);
    VTree tree = VTree().set("name", name).set("symbol", name);
    if (i % 2)
      ios.push_back(std::make_unique<DigitalIO>(tree));
    else
      ios.push_back(std::make_unique<IO<int>>(tree));
    ios.back()->init();
    manager.addSymbolIO(*ios.back());
  }
  for (auto _ : state) manager.updateSnapshots();
  state.SetItemsProcessed(state.iterations() * 1000);
  // The IOs leave the manager before it goes.
  ios.clear();
}
BENCHMARK(BM_UpdateSnapshots1000);
BENCHMARK_MAIN();
