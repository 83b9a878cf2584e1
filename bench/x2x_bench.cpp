// Writing one million doubles as JSON and as MessagePack: the live-data
// protocol builds its messages this way, one appended value at a time.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "std/x2x.h"

namespace {

constexpr std::size_t kCount = 1000000;

// Measurements: fractions with full precision, as an ADC channel delivers them.
const std::vector<double>& fractions() {
  static const std::vector<double> values = [] {
    std::mt19937_64 generator(42);
    std::uniform_real_distribution<double> distribution(-1000.0, 1000.0);
    std::vector<double> v(kCount);
    for (auto& x : v) x = distribution(generator);
    return v;
  }();
  return values;
}

// Counters and set points: whole numbers, which MessagePack sends as integers.
const std::vector<double>& whole_numbers() {
  static const std::vector<double> values = [] {
    std::mt19937_64 generator(7);
    std::uniform_int_distribution<int> distribution(-100000, 100000);
    std::vector<double> v(kCount);
    for (auto& x : v) x = distribution(generator);
    return v;
  }();
  return values;
}

void write_json(benchmark::State& state, const std::vector<double>& values) {
  std::string out;
  out.reserve(32 * values.size());  // the conversion is measured, not the string's growth
  for (auto _ : state) {
    out.clear();
    x2x::to_json(values, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * values.size());
  state.counters["bytes"] = static_cast<double>(out.size());
}

void write_mpack(benchmark::State& state, const std::vector<double>& values) {
  std::string out;
  out.reserve(32 * values.size());  // the conversion is measured, not the string's growth
  for (auto _ : state) {
    out.clear();
    x2x::to_mpack(values, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * values.size());
  state.counters["bytes"] = static_cast<double>(out.size());
}

void BM_JsonMillionFractions(benchmark::State& state) { write_json(state, fractions()); }
void BM_JsonMillionWholeNumbers(benchmark::State& state) { write_json(state, whole_numbers()); }
void BM_MessagePackMillionFractions(benchmark::State& state) { write_mpack(state, fractions()); }
void BM_MessagePackMillionWholeNumbers(benchmark::State& state) { write_mpack(state, whole_numbers()); }

BENCHMARK(BM_JsonMillionFractions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonMillionWholeNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessagePackMillionFractions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessagePackMillionWholeNumbers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
