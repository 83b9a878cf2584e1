// Cost of setting a field and notifying its subscribers: the control loop
// sets thousands of fields per 1 ms tick, while sessions read them from other
// threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Field.h"
#include "core/ValueField.h"
#include "core/subs/FieldSubscriptionBuffered.h"
#include "std/xtime.h"

namespace {

// Each set sees a new value, as a measurement does.
void tick(std::uint64_t& now) { xtime::cached_ns.store(++now, std::memory_order_relaxed); }

}  // namespace

static void BM_SetDouble(benchmark::State& state) {
  Field<double> field;
  int sink = 0;
  for (int i = 0; i < state.range(0); ++i)
    field.get(EVENT_VALUE_CHANGED).connect([&sink] { benchmark::DoNotOptimize(++sink); });
  std::uint64_t now = 1;
  double value = 0;
  for (auto _ : state) {
    tick(now);
    field.set(value += 1.0);
  }
}
BENCHMARK(BM_SetDouble)->Arg(0)->Arg(1)->Arg(4);

static void BM_SetDoubleUnchanged(benchmark::State& state) {
  Field<double> field;
  xtime::cached_ns.store(1);
  field.set(1.0);
  for (auto _ : state) field.set(1.0);
}
BENCHMARK(BM_SetDoubleUnchanged);

// A value field while a buffered reader records its history.
static void BM_SetDoubleRecording(benchmark::State& state) {
  ValueField<double> field;
  SubscriptionOptions options;
  auto reader = field.subscribeBuffered(options, 7382);
  int sink = 0;
  field.get(EVENT_VALUE_CHANGED).connect([&sink] { benchmark::DoNotOptimize(++sink); });
  std::uint64_t now = 1;
  double value = 0;
  std::uint64_t n = 0;
  for (auto _ : state) {
    tick(now);
    field.set(value += 1.0);
    // A reader finishing an update now and then keeps recording on.
    if ((++n & 1023) == 0) reader->endUpdate();
  }
}
BENCHMARK(BM_SetDoubleRecording);

static void BM_SetString(benchmark::State& state) {
  Field<std::string> field;
  int sink = 0;
  field.get(EVENT_VALUE_CHANGED).connect([&sink] { benchmark::DoNotOptimize(++sink); });
  const std::string texts[2] = {std::string(state.range(0), 'a'), std::string(state.range(0), 'b')};
  std::uint64_t now = 1;
  std::uint64_t n = 0;
  for (auto _ : state) {
    tick(now);
    field.set(texts[++n & 1]);
  }
}
BENCHMARK(BM_SetString)->Arg(8)->Arg(64);

static void BM_SetStringUnchanged(benchmark::State& state) {
  Field<std::string> field;
  xtime::cached_ns.store(1);
  const std::string text(64, 'a');
  field.set(text);
  for (auto _ : state) field.set(text);
}
BENCHMARK(BM_SetStringUnchanged);

// Sets while another thread keeps reading samples of the same fields, as a
// session polling at full speed would.
static void BM_SetWithConcurrentReader(benchmark::State& state) {
  Field<double> number;
  Field<std::string> text;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::string out;
    while (!stop.load(std::memory_order_relaxed)) {
      out.clear();
      number.writeJSONSample(out);
      text.writeJSONSample(out);
      benchmark::DoNotOptimize(out.data());
    }
  });
  const std::string texts[2] = {std::string(32, 'a'), std::string(32, 'b')};
  std::uint64_t now = 1;
  std::uint64_t n = 0;
  for (auto _ : state) {
    tick(now);
    number.set(static_cast<double>(++n));
    text.set(texts[n & 1]);
  }
  stop = true;
  reader.join();
}
BENCHMARK(BM_SetWithConcurrentReader)->UseRealTime();

// A thousand double fields set once each: one control-loop tick's worth.
static void BM_SetThousandDoubles(benchmark::State& state) {
  std::vector<std::unique_ptr<Field<double>>> fields;
  int sink = 0;
  for (int i = 0; i < 1000; ++i) {
    fields.push_back(std::make_unique<Field<double>>());
    fields.back()->get(EVENT_VALUE_CHANGED).connect([&sink] { benchmark::DoNotOptimize(++sink); });
  }
  std::uint64_t now = 1;
  for (auto _ : state) {
    tick(now);
    const double value = static_cast<double>(now);
    for (auto& field : fields) field->set(value);
  }
}
BENCHMARK(BM_SetThousandDoubles);

// The floor of the one above: a thousand plain values on the heap, each set by
// the same rule (compare, store, stamp with the cached clock, notify one
// subscriber) without a field around it.
static void BM_SetThousandPlainFloor(benchmark::State& state) {
  struct Plain {
    std::atomic<double> value{0};
    std::atomic<std::uint64_t> stamp{0};
    std::function<void()> notify;
  };
  std::vector<std::unique_ptr<Plain>> plains;
  int sink = 0;
  for (int i = 0; i < 1000; ++i) {
    plains.push_back(std::make_unique<Plain>());
    plains.back()->notify = [&sink] { benchmark::DoNotOptimize(++sink); };
  }
  std::uint64_t now = 1;
  for (auto _ : state) {
    tick(now);
    const double value = static_cast<double>(now);
    for (auto& plain : plains) {
      if (plain->value.load(std::memory_order_relaxed) == value) continue;
      plain->value.store(value, std::memory_order_relaxed);
      plain->stamp.store(xtime::cached_ns.load(std::memory_order_relaxed), std::memory_order_release);
      plain->notify();
    }
  }
}
BENCHMARK(BM_SetThousandPlainFloor);

static void BM_WriteJSONSample(benchmark::State& state) {
  Field<double> field;
  xtime::cached_ns.store(1700000000000000000ull);
  field.set(3.25);
  std::string out;
  for (auto _ : state) {
    out.clear();
    field.writeJSONSample(out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WriteJSONSample);

BENCHMARK_MAIN();
