// Period jitter of the 1 ms control-loop routine: how far each cycle's start
// lies from one period after the previous one, over 10 s of cycles. The
// routine thread runs at the control loop's priority (255), under real-time
// scheduling where the process may use it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/ServiceWorker.h"
#include "std/platform/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kCycles = 10000;  // 10 s of 1 ms cycles

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  std::size_t index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

}  // namespace

static void BM_RoutineJitter1ms(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<Clock::time_point> starts;
    starts.reserve(kCycles + 1);
    std::atomic<bool> done{false};
    std::atomic<bool> realtime{false};
    ServiceWorker worker(VTree().set("name", "service_worker"));
    worker.addRoutine(1, [&] {
      if (starts.size() <= kCycles) {
        if (starts.empty()) realtime = threads::is_realtime(threads::current_id());
        starts.push_back(Clock::now());
      } else {
        done = true;
      }
    }, 255);
    worker.start();
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    worker.stop0();

    std::vector<double> jitter_us;
    jitter_us.reserve(kCycles);
    for (std::size_t i = 1; i < starts.size(); ++i) {
      double period_us = std::chrono::duration<double, std::micro>(starts[i] - starts[i - 1]).count();
      jitter_us.push_back(std::abs(period_us - 1000.0));
    }
    state.counters["p50_us"] = percentile(jitter_us, 0.50);
    state.counters["p99_us"] = percentile(jitter_us, 0.99);
    state.counters["max_us"] = *std::max_element(jitter_us.begin(), jitter_us.end());
    state.counters["realtime"] = realtime ? 1 : 0;
  }
}
BENCHMARK(BM_RoutineJitter1ms)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
