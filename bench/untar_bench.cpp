// Speed of unpacking a gzip-compressed tar archive entry by entry (firmware
// installs and archive uploads), against GNU tar unpacking the same archive
// in the same run, so that the ratio of the two rates is comparable across
// machines. Rates are of the inflated content.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <random>
#include <string>

#include "std/command.h"
#include "std/filesystem.h"

namespace {

constexpr int kFiles = 64;
constexpr std::size_t kFileBytes = std::size_t(1) << 20;

// A folder of 64 files of 1 MiB, words from a small vocabulary so that they
// compress about as well as programs and pages do, packed by "tar -czf".
struct Archive {
  Archive() {
    char pattern[] = "/tmp/qva-untar-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
    dir = pattern;
    const char* words[] = {"alpha ", "beam ", "dose ", "0.125 ", "monitor ", "\n", "counts ", "gate ", "42 "};
    std::mt19937 random(7);
    for (int f = 0; f < kFiles; ++f) {
      std::string content;
      content.reserve(kFileBytes + 16);
      while (content.size() < kFileBytes) content += words[random() % 9];
      content.resize(kFileBytes);
      filesystem::create_dir(dir + "/src/sub" + std::to_string(f % 8));
      filesystem::write_file(dir + "/src/sub" + std::to_string(f % 8) + "/file" + std::to_string(f), content, false);
    }
    archive = dir + "/bench.tar.gz";
    Command("tar").arg("-czf").quotedArg(archive).arg("-C").quotedArg(dir + "/src").arg(".").system();
  }
  ~Archive() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::string archive;
};

Archive& archive() {
  static Archive a;
  return a;
}

void clear(const std::string& folder) {
  boost::system::error_code ec;
  boost::filesystem::remove_all(folder, ec);
}

}  // namespace

static void BM_UntarGzStreaming(benchmark::State& state) {
  const std::string out = archive().dir + "/out-stream";
  for (auto _ : state) {
    state.PauseTiming();
    clear(out);
    state.ResumeTiming();
    if (!filesystem::untar_gz(archive().archive, out)) state.SkipWithError("extraction failed");
  }
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_UntarGzStreaming)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_GnuTarXzf(benchmark::State& state) {
  const std::string out = archive().dir + "/out-tar";
  for (auto _ : state) {
    state.PauseTiming();
    clear(out);
    filesystem::create_dir(out);
    state.ResumeTiming();
    if (Command("tar").arg("-xzf").quotedArg(archive().archive).arg("-C").quotedArg(out).system() != 0)
      state.SkipWithError("tar failed");
  }
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_GnuTarXzf)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
