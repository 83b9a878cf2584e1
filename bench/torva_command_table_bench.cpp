// The ion-chamber simulator controller's command-table build for 10000
// control points (the capacity of its table) on a simulated AM335x: 128
// exponentials and 129 stores per point. It runs on the thread that loads
// the control points, once per load.
// Run: build/bench_torva_command_table_bench
#include <benchmark/benchmark.h>

#include <bit>
#include <memory>

#include "InlineRoot.h"
#include "core/AdminManager.h"
#include "core/ExpressionManager.h"
#include "products/TORVA.h"
#include "sim/Machine.h"
#include "std/xtime.h"

namespace {

class TorvaTableBenchRoot : public bench::InlineRoot {
 public:
  TorvaTableBenchRoot() { install(); }
  ~TorvaTableBenchRoot() override { uninstall(); }
  AdminManager admin{VTree(this).set("name", "admin")};
  ExpressionManager expressions{VTree(this).set("name", "expressions")};
};

void BM_BuildDacCommandTable10000(benchmark::State& state) {
  sim::MachineScope scope{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  TorvaTableBenchRoot root;
  xtime::cached_ns.store(1000);
  auto product = std::make_unique<TORVA>(VTree(&root).set("name", "torva"));
  root.init();
  Table& points = product->control_point_table.table;
  points.config.column_count.value.set(14u);
  points.config.row_capacity.value.set(10000u);
  if (!points.allocate()) {
    state.SkipWithError("no control-point table");
    return;
  }
  points.config.row_count.value.set(10000u);
  for (std::uint32_t i = 0; i < 10000; ++i) {
    const float at = 10.0f + static_cast<float>(i % 100);
    const float cells[] = {0, 0, 1.0f, 0.5f, at - 1, at + 1, 2, 4};
    for (std::uint32_t c = 0; c < 8; ++c) points.setCell(i, c, std::bit_cast<std::uint32_t>(cells[c]));
  }
  for (auto _ : state) product->dose_controller.buildDacCommandTable();
  if (product->dose_controller.rowsBuilt() != 10000) state.SkipWithError("not every row was built");
  product->stop();
}
BENCHMARK(BM_BuildDacCommandTable10000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
