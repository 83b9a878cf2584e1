// The root's control loop over 10 s with a configuration of 1,000 analog IOs:
// the jitter of each tick's start against one period after the previous one,
// and the CPU time that one tick (job check, evaluation, snapshots, outputs,
// slow evaluation) takes on its thread. The loop runs on a routine thread of
// the control loop's priority, as the root registers it.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Root.h"
#include "core/ServiceWorker.h"
#include "formats/FormatXML.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTicks = 10000;  // 10 s of 1 ms ticks

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

double thread_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

std::string configuration() {
  std::string xml = "<root>";
  for (int i = 0; i < 1000; ++i) xml += "<analog_io name=\"a" + std::to_string(i) + "\" value=\"" + std::to_string(i) + "\"/>";
  return xml + "</root>";
}

}  // namespace

static void BM_ControlLoop1000AnalogIOs(benchmark::State& state) {
  for (auto _ : state) {
    FormatXML format(configuration());
    std::unique_ptr<Root> root(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
    if (!root) {
      state.SkipWithError("no root");
      return;
    }
    // Attributes applied, no system thread started: the loop below is the only
    // one that drives the tree.
    root->init0();
    root->followPeriods();

    std::vector<Clock::time_point> starts;
    std::vector<double> cpu_us;
    starts.reserve(kTicks + 1);
    cpu_us.reserve(kTicks + 1);
    std::atomic<bool> done{false};
    ServiceWorker worker(VTree().set("name", "bench_worker"));
    worker.addRoutine(1, [&] {
      if (starts.size() > kTicks) {
        done = true;
        return;
      }
      starts.push_back(Clock::now());
      double before = thread_cpu_us();
      root->controlLoop();
      cpu_us.push_back(thread_cpu_us() - before);
    }, 255);
    worker.start();
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    worker.stop0();

    std::vector<double> jitter_us;
    for (std::size_t i = 1; i < starts.size(); ++i)
      jitter_us.push_back(std::abs(std::chrono::duration<double, std::micro>(starts[i] - starts[i - 1]).count() - 1000.0));
    state.counters["jitter_p50_us"] = percentile(jitter_us, 0.50);
    state.counters["jitter_p99_us"] = percentile(jitter_us, 0.99);
    state.counters["jitter_max_us"] = *std::max_element(jitter_us.begin(), jitter_us.end());
    state.counters["cpu_per_tick_p50_us"] = percentile(cpu_us, 0.50);
    double total = 0;
    for (double v : cpu_us) total += v;
    state.counters["cpu_per_tick_mean_us"] = total / static_cast<double>(cpu_us.size());
    state.counters["cpu_per_tick_max_us"] = *std::max_element(cpu_us.begin(), cpu_us.end());
  }
}
BENCHMARK(BM_ControlLoop1000AnalogIOs)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
