// Cost of one save of a store policy with 1000 bound IOs: the file text
// built in the policy's buffer, the synced write of a temporary file, the
// rename and the folder sync. Policies that save every second (hourmeter,
// accumulation) pay this once per tick.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/IO.h"
#include "core/StorePolicy.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/xtime.h"

namespace {

struct BoundPolicy {
  explicit BoundPolicy(int count) : top(VTree().set("name", "top")) {
    // Values count as set only once stamped by a running clock.
    xtime::cached_ns.store(1000);
    for (int i = 0; i < count; ++i) {
      auto io = std::make_unique<IO<double>>(VTree(&top).set("name", "value_" + std::to_string(i)));
      io->value.set(i * 1.25);
      ios.push_back(std::move(io));
    }
    policy = std::make_unique<StorePolicy>(VTree(&top).set("name", "bench"));
    top.init();
    for (auto& io : ios) policy->addStoreIO(*io);
  }
  ~BoundPolicy() {
    policy.reset();
    ios.clear();
  }

  Node top;
  std::vector<std::unique_ptr<IO<double>>> ios;
  std::unique_ptr<StorePolicy> policy;
};

void BM_StorePolicySave1000(benchmark::State& state) {
  char dir[] = "/tmp/qva_store_bench_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  device::set_root(dir);
  {
    BoundPolicy bound(1000);
    for (auto _ : state) bound.policy->saveFile(false);
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(filesystem::file_size(device::path("/root/config/bench.json"))));
  }
  filesystem::remove(device::path("/root/config/bench.json"));
  device::set_root("");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StorePolicySave1000)->Unit(benchmark::kMillisecond);

void BM_StorePolicyText1000(benchmark::State& state) {
  BoundPolicy bound(1000);
  for (auto _ : state) benchmark::DoNotOptimize(bound.policy->toJSON(false).size());
}
BENCHMARK(BM_StorePolicyText1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
