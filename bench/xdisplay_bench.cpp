// The front-panel LCD's start-up job on the simulated GPIO bank: the panel
// commands, the full-screen black fill (240 × 240 pixels, bit-banged through
// the bank's set and clear registers) and the frame. Reports the register
// writes of one job and their rate. Run: build/bench_xdisplay_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "devices/AM335X.h"
#include "devices/XDisplay.h"
#include "sim/Machine.h"
#include "std/device.h"
#include "std/filesystem.h"

namespace {

void run_start_up(XDisplay& display) {
  display.initializeDisplay();
  display.context.ioContext().restart();
  display.context.ioContext().poll();
}

void BM_XDisplayStartUp(benchmark::State& state) {
  // A device root of its own: the fonts are looked for there, and missed.
  char folder[] = "/tmp/qva-xdisplay-bench-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string previous = device::root();
  device::set_root(folder);
  {
    sim::MachineScope scope(sim::Profile::for_machine(sim::Profile::kAm335xMachine));
    AM335X board(VTree().set("name", "board"));
    XDisplay display(VTree(&board).set("name", "display"), board);
    board.init0();  // the bank's register base reaches it
    board.gpio_1.mapMemory();

    // One untimed job counts the stores to the set and clear registers.
    scope->memory().setWriteLogCapacity(8u << 20);
    scope->memory().clearWriteLog();
    run_start_up(display);
    std::uint64_t writes = 0;
    for (const auto& write : scope->memory().writeLog())
      if (write.physical == 0x4804C190 || write.physical == 0x4804C194) ++writes;
    scope->memory().setWriteLogCapacity(0);

    for (auto _ : state) run_start_up(display);
    state.counters["register_writes"] = static_cast<double>(writes);
    state.counters["writes_per_second"] =
        benchmark::Counter(static_cast<double>(writes * state.iterations()), benchmark::Counter::kIsRate);
  }
  device::set_root(previous);
  filesystem::clear_dir(folder);
  filesystem::remove(folder);
}

BENCHMARK(BM_XDisplayStartUp)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
