// The store routine of a table shared with the PRU: the firmware stand-in
// fills rows of 16 columns and marks them as one pending range, and each
// routine run reports them, copies them into the memory-mapped store file and
// flushes what it wrote. Items are rows stored; the time per iteration is one
// routine run (the stand-in's writes are outside the timing). And the cost of
// one cell written and read back.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/table/TableSharedPRU.h"
#include "sim/Machine.h"
#include "sim/TableFirmware.h"
#include "std/device.h"
#include "std/mio.h"
#include "std/xtime.h"

namespace {

constexpr std::uint32_t kColumns = 16;
constexpr std::uint32_t kCapacity = 100000;
constexpr std::uint64_t kDescriptorPhysical = 0x4A310000;

struct StoreFixture {
  StoreFixture() {
    char pattern[] = "/tmp/qva-table-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
    dir = pattern;
    boost::filesystem::create_directories(dir + "/root");
    device::set_root(dir);
    xtime::cached_ns.store(1000);
    table.init();
    table.store_commit_timeout.value.set(1e9);  // no commit while measuring
    table.store_enabled.value.set(true);
    table.config.row_capacity.value.set(kCapacity);
    table.config.column_count.value.set(kColumns);
    if (!table.allocate()) throw std::runtime_error("no row block");
    table.openFile(TableSharedPRU::kOpenLength);
    mio::Address address = 0;
    if (!mio::map(sizeof(TableSharedHeader), kDescriptorPhysical, address)) throw std::runtime_error("no descriptor");
    table.attachSharedHeader(reinterpret_cast<TableSharedHeader*>(address));
  }
  ~StoreFixture() {
    table.closeFile();
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
  }

  std::string dir;
  TableSharedPRU table{VTree().set("name", "bench_table")};
};

// One table for every run: the row block, like the firmware's, is never
// given back.
StoreFixture& store_fixture() {
  static StoreFixture fixture;
  return fixture;
}

}  // namespace

static void BM_TableStoreRoutine(benchmark::State& state) {
  StoreFixture& fixture = store_fixture();
  fixture.table.reload();
  sim::TableFirmware firmware(sim::Machine::current()->memory(), kDescriptorPhysical);
  const std::uint32_t rows_per_run = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::uint32_t> row(kColumns);
  std::uint32_t next = 0;
  std::uint64_t stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (next + rows_per_run > kCapacity) {
      next = 0;
      fixture.table.reload();
    }
    for (std::uint32_t r = 0; r < rows_per_run; ++r) {
      for (std::uint32_t c = 0; c < kColumns; ++c) row[c] = next + r + c;
      firmware.writeRow(next + r, row.data());
    }
    firmware.setPending(next, next + rows_per_run - 1);
    next += rows_per_run;
    state.ResumeTiming();
    fixture.table.writeToFile();
    stored += rows_per_run;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(stored));
}
BENCHMARK(BM_TableStoreRoutine)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One cell written and one read back, as an acquisition's poll writes a row
// of cells at the sample rate and a table subscription reads them: the price
// of keeping the row block in place while it is used.
static void BM_TableCellWriteAndRead(benchmark::State& state) {
  TableSharedPRU& table = store_fixture().table;
  std::uint32_t n = 0;
  std::uint64_t sum = 0;
  for (auto _ : state) {
    const std::uint32_t row = n % kCapacity;
    const std::uint32_t column = n % kColumns;
    table.setCell(row, column, n);
    sum += table.cell(row, column);
    ++n;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TableCellWriteAndRead);

BENCHMARK_MAIN();
