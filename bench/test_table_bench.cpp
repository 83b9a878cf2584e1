// The PRU shared-table demonstration: the board's fill of its 5000 rows of
// ten columns at the initialised event (50000 cells, each reported as its
// row), alone and with a live-data table subscription reading the ring of
// changed ranges; and one row of the "test_table_pru0" stand-in (counted up
// and marked in the descriptor) followed by the table's 10 ms routine turning
// the mark into the row's report, which bounds the speed the demonstration
// can show.
// Run: build/bench_test_table_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "InlineRoot.h"
#include "sim/Machine.h"
#include "sim/TestTableFirmware.h"
#include "std/xtime.h"
#include "test/TestTable.h"

namespace {

constexpr std::uint64_t kBenchPruss = 0x4A300000;

struct TestTableBench {
  sim::MachineScope scope{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  bench::InlineRoot root;
  std::unique_ptr<TestTable> board;

  TestTableBench() {
    xtime::cached_ns.store(1000);
    board = std::make_unique<TestTable>(VTree(&root).set("name", "test_table"));
    board->init();
    if (!board->block()) throw std::runtime_error("the demonstration block is not bound");
  }
  ~TestTableBench() {
    board->stop();
    board.reset();
  }
};

void BM_FillSharedTable(benchmark::State& state) {
  TestTableBench fixture;
  TableSharedPRU& table = fixture.board->shared_table;
  const bool subscribed = state.range(0) != 0;
  if (subscribed) table.addRangeReader();
  std::uint64_t reports = 0;
  table.rowsChanged.connect([&reports](RowRange) { ++reports; });
  for (auto _ : state) fixture.board->fillSharedTable();
  if (subscribed) table.removeRangeReader();
  state.counters["reports_per_fill"] = static_cast<double>(reports) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * TestTable::kRows * TestTable::kColumns);
}
BENCHMARK(BM_FillSharedTable)->ArgName("subscribed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_StandInRowToReport(benchmark::State& state) {
  TestTableBench fixture;
  TableSharedPRU& table = fixture.board->shared_table;
  sim::Machine& machine = fixture.scope.machine();
  // The fastest speed: one row every millisecond.
  fixture.board->test_speed.value.set(1u);
  auto firmware = std::make_shared<sim::TestTableFirmware>();
  machine.startFirmware(firmware, sim::FirmwareSite{&machine, kBenchPruss, 0});
  machine.advance(1);  // the bound descriptor is seen
  std::uint64_t reports = 0;
  table.rowsChanged.connect([&reports](RowRange) { ++reports; });
  for (auto _ : state) {
    machine.advance(1);
    table.writeToFile();
  }
  machine.stopFirmware(firmware);
  const auto iterations = static_cast<std::uint64_t>(state.iterations());
  if (reports != iterations || firmware->rowsWritten() != iterations)
    state.SkipWithError("a row was not written or not reported");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StandInRowToReport);

}  // namespace

BENCHMARK_MAIN();
