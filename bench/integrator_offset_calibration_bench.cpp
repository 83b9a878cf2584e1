// The two passes of the 256-channel integrator offset calibration that run on
// the setting thread at every change of the integration frequency or of the
// range: the offsets of every channel (one reciprocal per pass) and the
// reindex of every channel's leakage and injection, with 60 frequency nodes
// (arrays of 480 doubles), each alone and as a change sets them off.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "InlineRoot.h"
#include "products/IntegratorOffsetCalibration.h"
#include "std/xtime.h"

namespace {

using Calibration256 = IntegratorOffsetCalibration<IOArray<AnalogInIO, 256u>, 256u, 8u>;

std::string bench_sixty_nodes() {
  std::string nodes;
  for (int k = 1; k <= 60; ++k) nodes += (k > 1 ? "," : "") + std::to_string(k * 40);
  return nodes;
}

struct OffsetFixture {
  OffsetFixture()
      : frequency(VTree(&root).set("name", "integration_frequency").set("value", "1000")),
        sample_frequency(VTree(&root).set("name", "sample_frequency").set("value", "10")),
        range(VTree(&root).set("name", "range").set("value", "range_0")),
        range_0(VTree(&range).set("name", "range_0")),
        range_1(VTree(&range).set("name", "range_1")),
        inputs(VTree(&root).set("name", "channel_")),
        calibration(VTree(&root).set("name", "offset_calibration").set("frequency_nodes/value", bench_sixty_nodes()),
                    frequency, sample_frequency, range, inputs) {
    xtime::cached_ns.store(1000);
    root.init();
    // Distinct coefficients everywhere, so that no write is skipped as equal.
    for (std::size_t c = 0; c < 256; ++c) {
      std::vector<double> values(480);
      for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(c * 1000 + i + 1);
      calibration.channel_coefficients[c].leakage.value_array.value.set(values);
      calibration.channel_coefficients[c].injection.value_array.value.set(values);
    }
  }
  bench::InlineRoot root;
  AnalogIO frequency;
  AnalogIO sample_frequency;
  SelectIO range;
  ButtonIO range_0;
  ButtonIO range_1;
  IOArray<AnalogInIO, 256> inputs;
  Calibration256 calibration;
};

OffsetFixture& offset_fixture() {
  static auto* fixture = new OffsetFixture();  // lives as long as the program, as on a board
  return *fixture;
}

}  // namespace

// A change of the integration frequency inside one node: the node search and
// the offsets of all 256 channels, every one of them changed.
static void BM_FrequencyChangeWithinNode(benchmark::State& state) {
  OffsetFixture& fixture = offset_fixture();
  bool high = false;
  for (auto _ : state) {
    high = !high;
    fixture.frequency.value.set(high ? 1010.0 : 1005.0);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_FrequencyChangeWithinNode)->Unit(benchmark::kMicrosecond);

// The offsets pass alone, with nothing to change (every write is refused as
// equal): the arithmetic and the reads.
static void BM_UpdateOffsets(benchmark::State& state) {
  OffsetFixture& fixture = offset_fixture();
  for (auto _ : state) fixture.calibration.updateOffsets();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_UpdateOffsets)->Unit(benchmark::kMicrosecond);

// A change of the node (as a frequency change across nodes or a range change
// makes): the reindex of 512 indexed IOs, each loading its new element, and
// the offset of every channel updated twice by its value handlers.
static void BM_NodeChange(benchmark::State& state) {
  OffsetFixture& fixture = offset_fixture();
  unsigned node = 10;
  for (auto _ : state) {
    node = node == 10 ? 11 : 10;
    fixture.calibration.frequency_node_index.value.set(node);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_NodeChange)->Unit(benchmark::kMicrosecond);

// The reindex pass alone, at an unchanged index.
static void BM_ReindexCoefficients(benchmark::State& state) {
  OffsetFixture& fixture = offset_fixture();
  for (auto _ : state) fixture.calibration.reindexCoefficients();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_ReindexCoefficients)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
