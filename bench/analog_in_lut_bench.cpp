// Refilling an analog input's lookup table, which a board does on its
// routine thread after a setting changed: every code of the resolution goes
// through the raw converter, the transfer function (here a transimpedance
// range with scalar and zero offset) and, in fixed-point mode, the entry's
// conversion, and is stored with one atomic access. The time per iteration
// is one whole fill.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "devices/AnalogInIO.h"
#include "devices/FrontendIO.h"
#include "std/xtime.h"

namespace {

struct LutFixture {
  LutFixture(unsigned bits, bool fixed)
      : input(VTree()
                  .set("name", "in")
                  .set("units", "nA")
                  .set("lut_units/value", "nA")
                  .set("resolution/value", std::to_string(bits))
                  .set("fixed_point_enabled/value", fixed ? "true" : "false")
                  .set("scalar/value", "1.01")),
        range(VTree(&input.frontend).set("name", "0").set("resistance/value", "1000000"), input) {
    xtime::cached_ns.store(1000);
    input.init();
    input.zero_offset.value.set(0.002);
    input.lookupTable(address_word);
    if (!input.lookupTableAllocated()) throw std::runtime_error("no lookup table");
  }
  AnalogInIO input;
  TIAFrontendIO range;
  std::uint32_t address_word = 0;
};

}  // namespace

static void BM_FillLookupTable(benchmark::State& state) {
  const unsigned bits = static_cast<unsigned>(state.range(0));
  const bool fixed = state.range(1) != 0;
  // Each table lives as long as the program, as on a board.
  static std::unique_ptr<LutFixture> fixtures[2][2];
  std::unique_ptr<LutFixture>& fixture = fixtures[bits == 20][fixed];
  if (!fixture) fixture = std::make_unique<LutFixture>(bits, fixed);
  for (auto _ : state) fixture->input.fillLookupTable();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (std::int64_t{1} << bits));
  state.SetLabel(fixed ? "fixed point" : "float");
}
BENCHMARK(BM_FillLookupTable)
    ->ArgsProduct({{16, 20}, {0, 1}})
    ->ArgNames({"bits", "fixed"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
