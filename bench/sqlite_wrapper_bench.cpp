// The beam-range database through its access layer: one query through the
// open-and-close path of every operation, and the store of one beam (its
// gql_main row, 10000 sample rows of 128 channels and its detector copy) as
// one transaction with the samples as one insert stepped per row. The
// analysis stores its beam on the root's shared I/O service, so the store's
// time delays every table update queued behind it.
//
// The store runs on a fast temporary folder (/dev/shm, memory) and on a
// folder of the current directory: run it from the checkout to measure the
// checkout's disk, where each commit waits for its writes to reach it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "products/gql/gql_schema.h"
#include "sql/SqliteWrapper.h"
#include "std/device.h"
#include "std/filesystem.h"

namespace {

constexpr int kSamples = 10000;
constexpr const char* kDatabase = "/root/config/gql_database.db";

// A device root of its own in the given folder, with the tables made.
struct DatabaseRoot {
  explicit DatabaseRoot(const std::string& parent) {
    std::string pattern = parent + "/qva-sql-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder in " + parent);
    dir = boost::filesystem::absolute(pattern).string();
    device::set_root(dir);
    filesystem::create_dir(device::path("/root/config"));
    SqliteWrapper db(kDatabase);
    if (!gql_schema::create_beam_tables(db)) throw std::runtime_error("no tables");
  }
  ~DatabaseRoot() {
    device::set_root("");
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

std::string main_insert() {
  return "INSERT INTO gql_main (collect_time, nominal_energy, mean_energy, energy_spread, d80, peak_percentage, "
         "result, total_charge, name, beam_type, update_time, sample_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
         "?, ?)";
}

std::string sample_insert() {
  std::string columns = "name, collect_time, timestamp, unit";
  std::string places = "?, ?, ?, ?";
  for (unsigned i = 0; i < gql_schema::kChannels; ++i) {
    columns += ", " + gql_schema::data_column(i);
    places += ", ?";
  }
  return "INSERT INTO gql_main_data (" + columns + ") VALUES (" + places + ")";
}

std::string detector_insert() {
  std::string columns = "nickname, serial_number, variant, collected_time";
  std::string places = "?, ?, ?, ?";
  for (unsigned i = 0; i < gql_schema::kChannels; ++i) {
    columns += ", " + gql_schema::calibration_column(i);
    places += ", ?";
  }
  return "INSERT INTO gql_beam_detector (" + columns + ") VALUES (" + places + ")";
}

std::vector<SqliteWrapper::Statement> beam(const std::string& collect_time) {
  const std::string name = "2026-12-16_#1";
  std::vector<SqliteWrapper::Values> samples;
  samples.reserve(kSamples);
  for (int s = 0; s < kSamples; ++s) {
    SqliteWrapper::Values row = {name, collect_time, "2026-12-16 05:00:00." + std::to_string(100000 + s), "pA"};
    for (unsigned c = 0; c < gql_schema::kChannels; ++c) row.emplace_back(1000.0 * c + s * 0.25);
    samples.push_back(std::move(row));
  }
  SqliteWrapper::Values detector = {"Lab 3's chamber", "S1", "1", collect_time};
  for (unsigned c = 0; c < gql_schema::kChannels; ++c) detector.emplace_back(70.0 + c * 0.5);
  return {SqliteWrapper::statement(main_insert(), {collect_time, 150.0, 149.8, 0.6, 15.7, 410.0, "Pass", 1234.5, name,
                                                   "Normal", collect_time, kSamples}),
          SqliteWrapper::bulk(sample_insert(), std::move(samples)),
          SqliteWrapper::statement(detector_insert(), std::move(detector))};
}

void store_beam(benchmark::State& state, const std::string& parent) {
  DatabaseRoot root(parent);
  SqliteWrapper db(kDatabase);
  const std::string collect_time = "2026-12-16 05:00:00.000000";
  const std::vector<SqliteWrapper::Statement> statements = beam(collect_time);
  for (auto _ : state) {
    if (!db.transaction(statements)) state.SkipWithError("store failed");
    state.PauseTiming();
    db.transaction({SqliteWrapper::statement("DELETE FROM gql_main WHERE collect_time = ?", {collect_time}),
                    SqliteWrapper::statement("DELETE FROM gql_main_data WHERE collect_time = ?", {collect_time}),
                    SqliteWrapper::statement("DELETE FROM gql_beam_detector WHERE collected_time = ?", {collect_time})});
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}

}  // namespace

// One search of a stored beam by its collect time: open, prepare, bind, step,
// finalize and close.
static void BM_QueryOpenAndClose(benchmark::State& state) {
  DatabaseRoot root("/dev/shm");
  SqliteWrapper db(kDatabase);
  for (int i = 0; i < 100; ++i) {
    const std::string time = "2026-12-16 05:00:" + std::to_string(10 + i / 10) + "." + std::to_string(i);
    db.exec("INSERT INTO gql_main (collect_time, name, d80) VALUES (?, ?, ?)", {time, "beam", i * 0.1});
  }
  std::size_t found = 0;
  for (auto _ : state) {
    found += db.query("SELECT name, d80 FROM gql_main WHERE collect_time = ?", {"2026-12-16 05:00:15.55"}).size();
  }
  if (found != state.iterations()) state.SkipWithError("query found nothing");
}
BENCHMARK(BM_QueryOpenAndClose)->Unit(benchmark::kMicrosecond);

static void BM_StoreBeamFastFolder(benchmark::State& state) { store_beam(state, "/dev/shm"); }
BENCHMARK(BM_StoreBeamFastFolder)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_StoreBeamCheckoutFolder(benchmark::State& state) { store_beam(state, "."); }
BENCHMARK(BM_StoreBeamCheckoutFolder)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
