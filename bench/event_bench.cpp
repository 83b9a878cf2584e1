// Cost of firing an event: the control loop notifies thousands of value
// changes per 1 ms tick.
#include <benchmark/benchmark.h>

#include "core/Event.h"
#include "core/Vertex.h"

static void BM_EmitNoSubscribers(benchmark::State& state) {
  Event<> event;
  for (auto _ : state) event.emit();
}
BENCHMARK(BM_EmitNoSubscribers);

static void BM_Emit(benchmark::State& state) {
  Event<> event;
  int sink = 0;
  // DoNotOptimize keeps the increment in each subscriber, so the compiler cannot reduce the calls
  // to nothing.
  for (int i = 0; i < state.range(0); ++i) event.connect([&sink] { benchmark::DoNotOptimize(++sink); });
  for (auto _ : state) event.emit();
}
BENCHMARK(BM_Emit)->Arg(1)->Arg(4)->Arg(16);

// Several threads firing one event at once contend for its lock.
static void BM_EmitContended(benchmark::State& state) {
  // Static, because each of the four threads runs this function and all must fire the same event.
  static Event<> event;
  static int sink = 0;
  // One thread connects, and the library holds all threads at the start of the loop, so the
  // subscriber is in place before the first emit.
  if (state.thread_index() == 0) event.connect([] { benchmark::DoNotOptimize(sink); });
  for (auto _ : state) event.emit();
}
BENCHMARK(BM_EmitContended)->Threads(4);

static void BM_ConnectDisconnect(benchmark::State& state) {
  Event<> event;
  for (int i = 0; i < 8; ++i) event.connect([] {});
  // The connection's result is called at once to disconnect, so each iteration starts again from
  // the eight subscribers above.
  for (auto _ : state) event.connect([] {})();
}
BENCHMARK(BM_ConnectDisconnect);

static void BM_EventMapFind(benchmark::State& state) {
  EventMap map;
  map.get(EVENT_VALUE_CHANGED);
  map.get(EVENT_NODE_INITIALIZED);
  // The key looked up is not one of the two requested above, so this times a miss.
  for (auto _ : state) benchmark::DoNotOptimize(map.find(EVENT_COMPONENT_EVALUATE));
}
BENCHMARK(BM_EventMapFind);

namespace {
struct Named : Vertex {
  // The pointer is kept, not the text, so the name must outlive the node; the literals used below
  // do.
  Named(const char* n, Vertex* p) : name(n) { setParent(p); }
  const char* getName() const override { return name; }
  const char* name;
};
}  // namespace

static void BM_FindPath(benchmark::State& state) {
  Vertex top;
  // Each node is the parent of the next, so the path takes three steps down; it starts below top,
  // which it does not name.
  Named a("detector", &top), b("channel_1", &a), c("value", &b);
  for (auto _ : state) benchmark::DoNotOptimize(top.findPath("detector/channel_1/value"));
}
BENCHMARK(BM_FindPath);

BENCHMARK_MAIN();
