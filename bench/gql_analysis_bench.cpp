// The analysis of one collected beam of the beam-range product: 10000
// samples of 128 channels read from the base acquisition window, the
// profile, the fit and the quantities, the verdict, and the store of the
// beam (10001 sample rows, its summary row and its detector copy) in one
// transaction. It runs on the root's shared I/O service, so every table
// update queued there waits for it.
//
// The database lies on a fast temporary folder (/dev/shm, memory) and on a
// folder of the current directory: run it from the checkout to measure the
// checkout's disk.
// Run: build/bench_gql_analysis_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "InlineRoot.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_schema.h"
#include "sim/Machine.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/xtime.h"

namespace {

constexpr unsigned kSamples = 10000;

struct BenchRoot {
  explicit BenchRoot(const std::string& parent) {
    std::string pattern = parent + "/qva-gql-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder in " + parent);
    dir = boost::filesystem::absolute(pattern).string();
    device::set_root(dir);
    for (const char* folder : {"/root", "/root/config", "/root/reports"}) filesystem::create_dir(device::path(folder));
    SqliteWrapper db(GQL::kDatabasePath);
    if (!gql_schema::create_beam_tables(db) || !gql_schema::create_daily_counter(db))
      throw std::runtime_error("no tables");
  }
  ~BenchRoot() {
    device::set_root("");
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

void analyze(benchmark::State& state, const std::string& folder) {
  BenchRoot files(folder);
  sim::MachineScope scope{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  bench::InlineRoot root;
  xtime::cached_ns.store(1000);
  auto product = std::make_unique<GQL>(VTree(&root).set("name", "gql"));
  product->init();
  product->detector_data.nickname.value.set("Bench");
  product->detector_data.serial_number.value.set("B1");
  for (std::size_t k = 0; k < 128; ++k) product->detector_data.calibrations[k].value.set(50.0 + k);
  // One collection of a Gaussian beam with a little variation per sample,
  // analysed again in every iteration (each a new beam of the day).
  TableWindowAcquisition& window = product->adc.data_acquisition;
  window.start_trigger.enabled.value.set(false);
  window.buffer_size.value.set(kSamples);
  window.collect();
  for (unsigned i = 0; i < kSamples; ++i) {
    for (std::size_t c = 0; c < 128; ++c)
      product->adc.channels[c].value.set(
          static_cast<float>(40.0 * std::exp(-0.5 * std::pow((double(c) - 60.0) / 6.0, 2.0)) + 0.01 * (i % 7)));
    window.poll();
  }
  if (window.sample_count.value.get() != kSamples) {
    state.SkipWithError("the collection did not take its samples");
    product->stop();
    return;
  }
  for (auto _ : state) product->analyzeBeam();
  benchmark::DoNotOptimize(product->beam_plot.selected_dataset.mean_energy.value.get());
  state.SetItemsProcessed(state.iterations() * kSamples);
  // The sample rows stored, 10001 for each analysed beam.
  const SqliteWrapper::Rows stored = product->database.query("SELECT COUNT(*) AS n FROM gql_main_data;");
  state.counters["stored_rows"] = stored.empty() ? 0 : SqliteWrapper::cellInt(stored[0], "n");
  product->stop();
}

void BM_AnalyzeBeamFastFolder(benchmark::State& state) { analyze(state, "/dev/shm"); }
BENCHMARK(BM_AnalyzeBeamFastFolder)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AnalyzeBeamCheckoutFolder(benchmark::State& state) { analyze(state, "."); }
BENCHMARK(BM_AnalyzeBeamCheckoutFolder)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
