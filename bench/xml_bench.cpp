// Cost of reading the configuration file into a node tree and of writing a
// tree back: the start-up reads the file once before anything runs, so a large
// instrument's configuration must not delay it noticeably. Each figure stands
// beside its floor from the same run: the XML library's bare parse and print,
// and a plain C++ tree built from the parsed document.
//
// The first build of a process pays for cold caches, page faults and the
// allocator's growth, so it is measured in fresh processes of this program
// (started with --first-build), every run, next to the warm build.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "core/Node.h"
#include "formats/FormatXML.h"
#include "std/xtime.h"

namespace {

constexpr int kLeaves = 100;

// A top node and `groups` groups of 100 leaves each, every node with a few
// attributes as a real configuration has: 99 groups make 10,000 nodes.
std::string configuration(int groups) {
  std::string text = "<node name=\"top\" label=\"Bench\">\n";
  for (int g = 0; g < groups; ++g) {
    const std::string group = std::to_string(g);
    text += "  <node name=\"group_" + group + "\" label=\"Group " + group + "\" icon=\"folder\">\n";
    for (int n = 0; n < kLeaves; ++n) {
      const std::string leaf = std::to_string(n);
      text += "    <node name=\"leaf_" + leaf + "\" label=\"Leaf " + leaf + "\" detail=\"Leaf " + leaf +
              " of group " + group + "\" hidden=\"false\" color=\"blue\"/>\n";
    }
    text += "  </node>\n";
  }
  text += "</node>\n";
  return text;
}

int node_count(int groups) { return 1 + groups * (kLeaves + 1); }

std::unique_ptr<Node> build(const std::string& text) {
  FormatXML format(text);
  std::unique_ptr<Node> top(static_cast<Node*>(format.flushToVertex(nullptr)));
  top->init();
  return top;
}

void destroy(std::unique_ptr<Node>& top) {
  top->deleteDynamicChildren();
  top.reset();
}

// The plain tree of the floor: what any program reading this file keeps.
struct PlainNode {
  std::string type;
  std::map<std::string, std::string> attributes;
  std::vector<std::unique_ptr<PlainNode>> children;
};

std::unique_ptr<PlainNode> plain_tree(const pugi::xml_node& element) {
  auto node = std::make_unique<PlainNode>();
  node->type = element.name();
  for (const pugi::xml_attribute& attribute : element.attributes()) node->attributes[attribute.name()] = attribute.value();
  for (const pugi::xml_node& child : element.children())
    if (child.type() == pugi::node_element) node->children.push_back(plain_tree(child));
  return node;
}

class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  void write(const void* data, std::size_t size) override { out_.append(static_cast<const char*>(data), size); }

 private:
  std::string& out_;
};

// --- fresh processes ------------------------------------------------------------------

// The child's side: one build, its nanoseconds on standard output.
int first_build_child(int groups) {
  xtime::now(xtime::cached_ns);
  const std::string text = configuration(groups);
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<Node> top = build(text);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
  destroy(top);
  return 0;
}

// The parent's side: runs this program with --first-build and reads the
// figure back; negative when the child failed.
double first_build_seconds(int groups) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_ends[1], 1);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    const std::string count = std::to_string(groups);
    char flag[] = "--first-build";
    char* argv[] = {flag, flag, const_cast<char*>(count.c_str()), nullptr};
    ::execv("/proc/self/exe", argv);
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  std::string out;
  char buffer[64];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) return -1;
  return static_cast<double>(std::stoll(out)) * 1e-9;
}

}  // namespace

// --- floors --------------------------------------------------------------------------------

static void BM_PugixmlParse(benchmark::State& state) {
  const std::string text = configuration(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size());
    benchmark::DoNotOptimize(document.first_child());
  }
}

static void BM_PugixmlParsePlainTree(benchmark::State& state) {
  const std::string text = configuration(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size());
    std::unique_ptr<PlainNode> tree = plain_tree(document.document_element());
    benchmark::DoNotOptimize(tree.get());
  }
}

static void BM_PugixmlPrint(benchmark::State& state) {
  const std::string text = configuration(static_cast<int>(state.range(0)));
  pugi::xml_document document;
  document.load_buffer(text.data(), text.size());
  for (auto _ : state) {
    std::string out;
    StringWriter writer(out);
    document.print(writer, "\t", pugi::format_indent);
    benchmark::DoNotOptimize(out.data());
  }
}

// --- the node tree ---------------------------------------------------------------------------

static void BM_ParseConfiguration(benchmark::State& state) {
  const std::string text = configuration(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    FormatXML format(text);
    benchmark::DoNotOptimize(format);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Parse, build through the factory and start (attributes applied); the
// deletion is left out here and timed on its own.
static void BM_BuildConfiguration(benchmark::State& state) {
  xtime::now(xtime::cached_ns);
  const int groups = static_cast<int>(state.range(0));
  const std::string text = configuration(groups);
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const counting::Snapshot before = counting::now();
    std::unique_ptr<Node> top = build(text);
    const counting::Snapshot after = counting::now();
    allocations = after.allocations - before.allocations;
    bytes = after.bytes - before.bytes;
    benchmark::DoNotOptimize(top.get());
    state.PauseTiming();
    destroy(top);
    state.ResumeTiming();
  }
  const double nodes = node_count(groups);
  state.counters["allocs/node"] = static_cast<double>(allocations) / nodes;
  state.counters["bytes/node"] = static_cast<double>(bytes) / nodes;
}

static void BM_DestroyConfiguration(benchmark::State& state) {
  xtime::now(xtime::cached_ns);
  const std::string text = configuration(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Node> top = build(text);
    state.ResumeTiming();
    destroy(top);
  }
}

// The same build in fresh processes of this program, one per iteration.
static void BM_FirstBuildConfiguration(benchmark::State& state) {
  const int groups = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const double seconds = first_build_seconds(groups);
    if (seconds < 0) {
      state.SkipWithError("the fresh process failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
}

static void BM_WriteConfiguration(benchmark::State& state) {
  xtime::now(xtime::cached_ns);
  std::unique_ptr<Node> top = build(configuration(static_cast<int>(state.range(0))));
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

#define QVA_XML_SIZES ->Arg(9)->Arg(99)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_PugixmlParse) QVA_XML_SIZES;
BENCHMARK(BM_PugixmlParsePlainTree) QVA_XML_SIZES;
BENCHMARK(BM_PugixmlPrint) QVA_XML_SIZES;
BENCHMARK(BM_ParseConfiguration) QVA_XML_SIZES;
BENCHMARK(BM_BuildConfiguration) QVA_XML_SIZES;
BENCHMARK(BM_DestroyConfiguration) QVA_XML_SIZES;
BENCHMARK(BM_FirstBuildConfiguration)->Arg(99)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteConfiguration) QVA_XML_SIZES;

namespace {

// Keeps every run's time per iteration, then prints the ratios the goals
// are stated in.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (!run.error_occurred)
        seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    auto get = [this](const std::string& name) {
      auto it = seconds_.find(name);
      return it == seconds_.end() ? -1.0 : it->second;
    };
    auto line = [](const char* what, double value, const char* goal) {
      std::printf("  %-52s %10.2f   %s\n", what, value, goal);
    };
    const double n_small = node_count(9);
    const double n_large = node_count(99);
    const std::string large = "/99";
    const std::string manual = "/99/iterations:5/manual_time";
    std::printf("\nPer node, 10,000 nodes (ns):\n");
    line("pugixml bare parse", get("BM_PugixmlParse" + large) * 1e9 / n_large, "floor");
    line("pugixml parse + plain C++ tree", get("BM_PugixmlParsePlainTree" + large) * 1e9 / n_large, "floor");
    line("pugixml print", get("BM_PugixmlPrint" + large) * 1e9 / n_large, "floor");
    line("build, warm", get("BM_BuildConfiguration" + large) * 1e9 / n_large, "");
    line("build, first in a fresh process", get("BM_FirstBuildConfiguration" + manual) * 1e9 / n_large, "");
    line("write-back", get("BM_WriteConfiguration" + large) * 1e9 / n_large, "");
    line("destruction", get("BM_DestroyConfiguration" + large) * 1e9 / n_large, "");
    std::printf("Ratios:\n");
    line("warm build / pugixml parse", get("BM_BuildConfiguration" + large) / get("BM_PugixmlParse" + large),
         "goal <= 10");
    line("first build / warm build",
         get("BM_FirstBuildConfiguration" + manual) / get("BM_BuildConfiguration" + large), "goal <= 2");
    line("write-back / pugixml print", get("BM_WriteConfiguration" + large) / get("BM_PugixmlPrint" + large),
         "goal <= 5");
    line("build per node, 10,000 / 1,000 nodes",
         (get("BM_BuildConfiguration" + large) / n_large) / (get("BM_BuildConfiguration/9") / n_small),
         "goal <= 1.5");
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--first-build") == 0) return first_build_child(std::atoi(argv[2]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
