// Cost of reading the configuration file into a node tree and of writing a
// tree back: the start-up reads the file once before anything runs, so a large
// instrument's configuration must not delay it noticeably.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/Node.h"
#include "formats/FormatXML.h"
#include "std/xtime.h"

namespace {

// 10,000 nodes: a top node, 99 groups of 100 leaves each, every node with a
// few attributes as a real configuration has.
std::string configuration() {
  std::string text = "<node name=\"top\" label=\"Bench\">\n";
  for (int g = 0; g < 99; ++g) {
    const std::string group = std::to_string(g);
    text += "  <node name=\"group_" + group + "\" label=\"Group " + group + "\" icon=\"folder\">\n";
    for (int n = 0; n < 100; ++n) {
      const std::string leaf = std::to_string(n);
      text += "    <node name=\"leaf_" + leaf + "\" label=\"Leaf " + leaf + "\" detail=\"Leaf " + leaf +
              " of group " + group + "\" hidden=\"false\" color=\"blue\"/>\n";
    }
    text += "  </node>\n";
  }
  text += "</node>\n";
  return text;
}

std::unique_ptr<Node> build(const std::string& text) {
  FormatXML format(text);
  std::unique_ptr<Node> top(dynamic_cast<Node*>(format.flushToVertex(nullptr)));
  top->init();
  return top;
}

void destroy(std::unique_ptr<Node>& top) {
  top->deleteDynamicChildren();
  top.reset();
}

}  // namespace

static void BM_ParseConfiguration(benchmark::State& state) {
  const std::string text = configuration();
  for (auto _ : state) {
    FormatXML format(text);
    benchmark::DoNotOptimize(format);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseConfiguration)->Unit(benchmark::kMillisecond);

// Parse, build through the factory, start (attributes applied) and delete.
static void BM_BuildConfiguration(benchmark::State& state) {
  xtime::now(xtime::cached_ns);
  const std::string text = configuration();
  for (auto _ : state) {
    std::unique_ptr<Node> top = build(text);
    benchmark::DoNotOptimize(top.get());
    destroy(top);
  }
  state.counters["nodes"] = 10000;
}
BENCHMARK(BM_BuildConfiguration)->Unit(benchmark::kMillisecond);

static void BM_WriteConfiguration(benchmark::State& state) {
  xtime::now(xtime::cached_ns);
  std::unique_ptr<Node> top = build(configuration());
  std::size_t bytes = 0;
  for (auto _ : state) {
    FormatXML format(*top);
    std::string out;
    format.print(out);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  destroy(top);
}
BENCHMARK(BM_WriteConfiguration)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
