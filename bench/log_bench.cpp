// The time a log call takes on a 1 ms loop thread while four other threads
// log as fast as they can, with the log capture on and off. The loop must not
// wait for the capture's disk: its p99 and max stay those of capture off.
//
// Runs in a device root of its own under /tmp; the terminal lines go to
// /dev/null while a case runs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/LogIO.h"
#include "std/device.h"
#include "std/logging.h"
#include "std/xtime.h"

namespace {

using Clock = std::chrono::steady_clock;

// Standard output to /dev/null for the life of the object.
class Quiet {
 public:
  Quiet() : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

void BM_LoopLogCallWhileFourThreadsLog(benchmark::State& state) {
  const bool capture = state.range(0) != 0;
  char folder[] = "/tmp/qva-log-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  device::set_root(folder);
  std::filesystem::create_directories(std::string(folder) + "/root/reports/session");
  xtime::now(xtime::cached_ns);

  std::vector<double> micros;
  for (auto _ : state) {
    LogIO log(VTree().set("name", "log"));
    log.init();
    log.capture.capture_enabled.value.set(capture);
    logging::set_record_target([&log](const std::string& record) { log.record(record); });

    Quiet quiet;
    std::atomic<bool> stop{false};
    std::vector<std::thread> others;
    for (int t = 0; t < 4; ++t)
      others.emplace_back([&stop, t] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) LOG("worker ", t, " line ", i);
      });

    constexpr int kTicks = 2000;  // two seconds of a 1 ms loop
    micros.clear();
    micros.reserve(kTicks);
    auto next = Clock::now();
    for (int tick = 0; tick < kTicks; ++tick) {
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
      const auto start = Clock::now();
      LOG("loop tick ", tick);
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    stop = true;
    for (std::thread& other : others) other.join();
    logging::set_record_target({});
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
  std::filesystem::remove_all(folder);
}

BENCHMARK(BM_LoopLogCallWhileFourThreadsLog)
    ->ArgName("capture")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
