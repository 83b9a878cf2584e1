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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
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

std::int64_t cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// What one build in a fresh process cost.
struct FirstBuild {
  double seconds = -1;
  double cpu_seconds = 0;
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;
};

// The child's side: one build; its wall and CPU nanoseconds, allocations and
// bytes on standard output.
int first_build_child(int groups) {
  xtime::now(xtime::cached_ns);
  const std::string text = configuration(groups);
  const counting::Snapshot before = counting::now();
  const std::int64_t cpu_start = cpu_ns();
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<Node> top = build(text);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::int64_t cpu = cpu_ns() - cpu_start;
  const counting::Snapshot after = counting::now();
  std::printf("%lld %lld %llu %llu\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
              static_cast<long long>(cpu), static_cast<unsigned long long>(after.allocations - before.allocations),
              static_cast<unsigned long long>(after.bytes - before.bytes));
  destroy(top);
  return 0;
}

// The parent's side: runs this program with --first-build and reads the
// figures back; negative seconds when the child failed.
FirstBuild first_build(int groups) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return FirstBuild();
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
  FirstBuild result;
  long long wall = 0, cpu = 0;
  unsigned long long allocations = 0, bytes = 0;
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(out.c_str(), "%lld %lld %llu %llu", &wall, &cpu, &allocations, &bytes) != 4)
    return result;
  result.seconds = static_cast<double>(wall) * 1e-9;
  result.cpu_seconds = static_cast<double>(cpu) * 1e-9;
  result.allocations = allocations;
  result.bytes = bytes;
  return result;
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
  const int groups = static_cast<int>(state.range(0));
  const std::string text = configuration(groups);
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const counting::Snapshot before = counting::now();
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size());
    std::unique_ptr<PlainNode> tree = plain_tree(document.document_element());
    const counting::Snapshot after = counting::now();
    allocations = after.allocations - before.allocations;
    bytes = after.bytes - before.bytes;
    benchmark::DoNotOptimize(tree.get());
  }
  const double nodes = node_count(groups);
  state.counters["allocs/node"] = static_cast<double>(allocations) / nodes;
  state.counters["bytes/node"] = static_cast<double>(bytes) / nodes;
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

// The same build in fresh processes of this program, one per iteration. Its
// CPU time is the child's (the parent only waits), as a counter in ms.
static void BM_FirstBuildConfiguration(benchmark::State& state) {
  const int groups = static_cast<int>(state.range(0));
  FirstBuild last;
  double cpu_seconds = 0;
  for (auto _ : state) {
    last = first_build(groups);
    if (last.seconds < 0) {
      state.SkipWithError("the fresh process failed");
      break;
    }
    cpu_seconds += last.cpu_seconds;
    state.SetIterationTime(last.seconds);
  }
  const double nodes = node_count(groups);
  state.counters["child CPU ms"] = state.iterations() ? cpu_seconds * 1e3 / static_cast<double>(state.iterations()) : 0;
  state.counters["allocs/node"] = static_cast<double>(last.allocations) / nodes;
  state.counters["bytes/node"] = static_cast<double>(last.bytes) / nodes;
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

// Keeps every run's real and CPU time per iteration, then prints the figures
// the goals are stated in, by both clocks: on a shared machine the real time
// also counts the moments the benchmark waited for a core. Only what was
// measured is printed: a filtered run leaves out the lines whose benchmarks
// did not run, and repetitions are averaged (their "mean" when the library
// reports one).
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
      if (run.run_type == Run::RT_Aggregate && !mean) continue;
      Figures& figures = figures_[run.run_name.str()];
      if (figures.from_mean && !mean) continue;
      if (mean && !figures.from_mean) figures = Figures{};
      figures.from_mean = mean;
      const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
      Sample sample{run.GetAdjustedRealTime() / unit, run.GetAdjustedCPUTime() / unit, 0, 0};
      // A fresh process's CPU time is the child's, not the waiting parent's.
      auto child = run.counters.find("child CPU ms");
      if (child != run.counters.end()) sample.cpu = child->second.value * 1e-3;
      auto allocations = run.counters.find("allocs/node");
      if (allocations != run.counters.end()) sample.allocations = allocations->second.value;
      auto bytes = run.counters.find("bytes/node");
      if (bytes != run.counters.end()) sample.bytes = bytes->second.value;
      figures.add(sample);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const double n_small = node_count(9);
    const double n_large = node_count(99);
    const std::string large = "/99";
    const std::string manual = "/99/iterations:5/manual_time";
    bool header = false;
    auto line = [&](const char* what, const std::string& name, const char* goal) {
      const auto figures = get(name);
      if (!figures) return;
      if (!header) {
        std::printf("\nPer node, 10,000 nodes:%38s %10s %10s %10s\n", "real ns", "CPU ns", "allocs", "bytes");
        header = true;
      }
      std::printf("  %-52s %10.1f %10.1f %10.2f %10.1f   %s\n", what, figures->real * 1e9 / n_large,
                  figures->cpu * 1e9 / n_large, figures->allocations, figures->bytes, goal);
    };
    line("pugixml bare parse", "BM_PugixmlParse" + large, "floor");
    line("pugixml parse + plain C++ tree", "BM_PugixmlParsePlainTree" + large, "floor");
    line("pugixml print", "BM_PugixmlPrint" + large, "floor");
    line("build, warm", "BM_BuildConfiguration" + large, "");
    line("build, first in a fresh process", "BM_FirstBuildConfiguration" + manual, "");
    line("write-back", "BM_WriteConfiguration" + large, "");
    line("destruction", "BM_DestroyConfiguration" + large, "");
    bool ratios = false;
    auto ratio = [&](const char* what, std::optional<Sample> a, std::optional<Sample> b, const char* goal) {
      if (!a || !b) return;
      if (!ratios) {
        std::printf("Ratios:%53s %10s\n", "real", "CPU");
        ratios = true;
      }
      std::printf("  %-52s %10.2f %10.2f   %s\n", what, a->real / b->real, a->cpu / b->cpu, goal);
    };
    ratio("warm build / pugixml parse", get("BM_BuildConfiguration" + large), get("BM_PugixmlParse" + large),
          "goal <= 10");
    ratio("first build / warm build", get("BM_FirstBuildConfiguration" + manual),
          get("BM_BuildConfiguration" + large), "goal <= 2");
    ratio("write-back / pugixml print", get("BM_WriteConfiguration" + large), get("BM_PugixmlPrint" + large),
          "goal <= 5");
    std::optional<Sample> per_large = get("BM_BuildConfiguration" + large);
    std::optional<Sample> per_small = get("BM_BuildConfiguration/9");
    if (per_large && per_small) {
      per_large->real /= n_large;
      per_large->cpu /= n_large;
      per_small->real /= n_small;
      per_small->cpu /= n_small;
    }
    ratio("build per node, 10,000 / 1,000 nodes", per_large, per_small, "goal <= 1.5");
  }

 private:
  struct Sample {
    double real = 0;
    double cpu = 0;
    double allocations = 0;
    double bytes = 0;
  };
  // The sum of a benchmark's runs: several when it was repeated.
  struct Figures {
    Sample sum;
    int runs = 0;
    bool from_mean = false;
    void add(const Sample& sample) {
      sum.real += sample.real;
      sum.cpu += sample.cpu;
      sum.allocations += sample.allocations;
      sum.bytes += sample.bytes;
      ++runs;
    }
  };
  // The average of the benchmark's runs; nothing when it did not run.
  std::optional<Sample> get(const std::string& name) const {
    auto it = figures_.find(name);
    if (it == figures_.end() || it->second.runs == 0) return std::nullopt;
    const Figures& figures = it->second;
    const double n = figures.runs;
    return Sample{figures.sum.real / n, figures.sum.cpu / n, figures.sum.allocations / n, figures.sum.bytes / n};
  }

  std::map<std::string, Figures> figures_;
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
