// Cost of one live-data poll: every browser tab sends a "get" several times a
// second, and the web server answers all of them on one thread, so a "get"
// over many unchanged fields must cost next to nothing and a changed field
// only its value and time stamp.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Component.h"
#include "core/IO.h"
#include "InlineRoot.h"
#include "core/subs/JSONSubscriptionSession.h"
#include "std/xtime.h"

namespace {

constexpr int kFields = 1000;

// The smallest root below which sessions resolve paths.
class BenchRoot : public bench::InlineRoot {
 public:
  BenchRoot() {
    for (int i = 0; i < kFields; ++i)
      ios.push_back(std::make_unique<IO<double>>(VTree(this).set("name", "v" + std::to_string(i))));
    init();
    install();
  }
  ~BenchRoot() override {
    uninstall();
    ios.clear();
  }

  // Sets every `step`-th field to a new value with a new stamp.
  void change(int step) {
    if (step == 0) return;
    xtime::cached_ns.fetch_add(1000);
    ++generation;
    for (int i = 0; i < kFields; i += step) ios[i]->value.set(generation + i * 0.001);
  }

  std::vector<std::unique_ptr<IO<double>>> ios;
  double generation = 1;
};

std::string subscribe_all() {
  std::string message = R"({"event":"subscribe","data":{)";
  for (int i = 0; i < kFields; ++i) message += (i ? ",\"/v" : "\"/v") + std::to_string(i) + "/value\":false";
  return message + "}}";
}

// One session over 1,000 double fields; the argument is the step between
// changed fields: 0 none, 10 a tenth, 1 all.
void BM_Get(benchmark::State& state) {
  xtime::cached_ns.store(1'000'000);
  BenchRoot root;
  root.change(1);
  JSONSubscriptionSession session;
  std::size_t bytes = 0;
  session.writer_lambda = [&bytes](StringView text, bool) { bytes += text.size(); };
  session.parseIncomingMessage(subscribe_all());
  session.parseIncomingMessage(R"({"event":"get"})");
  bytes = 0;
  const int step = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    root.change(step);
    state.ResumeTiming();
    session.parseIncomingMessage(R"({"event":"get"})");
  }
  state.counters["bytes_per_get"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Get)->ArgName("step")->Arg(0)->Arg(10)->Arg(1);

// 100 sessions polling the same 1,000 fields, a tenth of them changed between
// two rounds: one iteration is one "get" of every session.
void BM_HundredSessions(benchmark::State& state) {
  xtime::cached_ns.store(1'000'000);
  BenchRoot root;
  root.change(1);
  std::size_t bytes = 0;
  std::vector<std::unique_ptr<JSONSubscriptionSession>> sessions;
  const std::string subscribe = subscribe_all();
  for (int i = 0; i < 100; ++i) {
    sessions.push_back(std::make_unique<JSONSubscriptionSession>());
    sessions.back()->writer_lambda = [&bytes](StringView text, bool) { bytes += text.size(); };
    sessions.back()->parseIncomingMessage(subscribe);
    sessions.back()->parseIncomingMessage(R"({"event":"get"})");
  }
  bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    root.change(10);
    state.ResumeTiming();
    for (auto& session : sessions) session->parseIncomingMessage(R"({"event":"get"})");
  }
  state.counters["bytes_per_get"] = benchmark::Counter(static_cast<double>(bytes) / (state.iterations() * 100.0));
  state.counters["time_per_get"] =
      benchmark::Counter(state.iterations() * 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_HundredSessions)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
