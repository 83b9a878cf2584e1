// What one IO costs in memory: 10,000 IOs of each common kind are built and
// started under one node, and the growth of the resident set, of the heap in
// use and of the allocation count is divided by the number of IOs. The
// instrument models build thousands of IOs on boards with little memory.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/InterlockIO.h"
#include "core/PermitIO.h"
#include "core/StringIO.h"
#include "std/xtime.h"

namespace {

constexpr int kUnits = 10000;
// A component with its permit and interlocks holds some forty IOs: fewer units
// keep the run short and its memory within a small machine.
constexpr int kComponentUnits = 1000;

std::size_t resident_bytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* file = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(file);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

using Make = std::function<void(Node& top, int i, std::vector<std::unique_ptr<Node>>& keep)>;

// Builds `units` units under a fresh top node, starts the tree, and reports
// the costs per unit; the tree is deleted outside the figures.
void measure(benchmark::State& state, const Make& make, int units = kUnits) {
  xtime::now(xtime::cached_ns);
  for (auto _ : state) {
    malloc_trim(0);
    const std::size_t resident_before = resident_bytes();
    const std::size_t heap_before = heap_in_use();
    const counting::Snapshot before = counting::now();
    auto top = std::make_unique<Node>(VTree().set("name", "top"));
    std::vector<std::unique_ptr<Node>> keep;
    keep.reserve(static_cast<std::size_t>(units) * 6);
    for (int i = 0; i < units; ++i) make(*top, i, keep);
    top->init();
    const counting::Snapshot after = counting::now();
    const std::size_t heap_after = heap_in_use();
    const std::size_t resident_after = resident_bytes();
    state.counters["resident B/unit"] =
        static_cast<double>(resident_after > resident_before ? resident_after - resident_before : 0) / units;
    state.counters["heap B/unit"] =
        static_cast<double>(heap_after > heap_before ? heap_after - heap_before : 0) / units;
    state.counters["allocs/unit"] = static_cast<double>(after.allocations - before.allocations) / units;
    // Children before their parents: each was kept before the node it joined.
    for (auto& node : keep) node.reset();
    top.reset();
  }
}

std::string unit_name(const char* prefix, int i) { return prefix + std::to_string(i); }

}  // namespace

static void BM_AnalogIOs(benchmark::State& state) {
  measure(state, [](Node& top, int i, std::vector<std::unique_ptr<Node>>& keep) {
    keep.push_back(std::make_unique<AnalogIO>(VTree(&top).set("name", unit_name("a", i)).set("value", i)));
  });
  state.counters["sizeof"] = sizeof(AnalogIO);
}

static void BM_DigitalIOs(benchmark::State& state) {
  measure(state, [](Node& top, int i, std::vector<std::unique_ptr<Node>>& keep) {
    keep.push_back(std::make_unique<DigitalIO>(VTree(&top).set("name", unit_name("d", i)).set("value", i % 2)));
  });
  state.counters["sizeof"] = sizeof(DigitalIO);
}

static void BM_StringIOs(benchmark::State& state) {
  measure(state, [](Node& top, int i, std::vector<std::unique_ptr<Node>>& keep) {
    keep.push_back(std::make_unique<StringIO>(VTree(&top).set("name", unit_name("s", i)).set("value", "text")));
  });
  state.counters["sizeof"] = sizeof(StringIO);
}

// A component with a permit holding four interlocks, each observing a value.
static void BM_ComponentsWithPermitAndFourInterlocks(benchmark::State& state) {
  measure(state, [](Node& top, int i, std::vector<std::unique_ptr<Node>>& keep) {
    auto component = std::make_unique<Component>(VTree(&top).set("name", unit_name("c", i)));
    auto permit = std::make_unique<PermitIO>(VTree(component.get()).set("name", "permit"));
    std::vector<std::unique_ptr<Node>> parts;
    for (int k = 0; k < 4; ++k)
      parts.push_back(std::make_unique<InterlockIO>(VTree(permit.get()).set("name", unit_name("lock_", k)),
                                                    [] { return 0; }));
    for (auto& part : parts) keep.push_back(std::move(part));
    keep.push_back(std::move(permit));
    keep.push_back(std::move(component));
  }, kComponentUnits);
  state.counters["sizeof Component"] = sizeof(Component);
  state.counters["sizeof PermitIO"] = sizeof(PermitIO);
  state.counters["sizeof InterlockIO"] = sizeof(InterlockIO);
}

BENCHMARK(BM_AnalogIOs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DigitalIOs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringIOs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComponentsWithPermitAndFourInterlocks)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
