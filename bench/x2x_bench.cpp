// Writing one million doubles as JSON and as MessagePack: the live-data
// protocol builds its messages this way, one appended value at a time.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "std/x2x.h"

namespace {

constexpr std::size_t kCount = 1000000;

// A million values drawn from the distribution with a fixed seed.
template <typename Distribution>
std::vector<double> draw(std::uint64_t seed, Distribution distribution) {
  std::mt19937_64 generator(seed);
  std::vector<double> values(kCount);
  for (auto& x : values) x = distribution(generator);
  return values;
}

// Measurements: fractions with full precision, as an ADC channel delivers them.
const std::vector<double>& fractions() {
  static const std::vector<double> values = draw(42, std::uniform_real_distribution<double>(-1000.0, 1000.0));
  return values;
}

// Counters and set points: whole numbers, which MessagePack sends as integers.
const std::vector<double>& whole_numbers() {
  static const std::vector<double> values = draw(7, std::uniform_int_distribution<int>(-100000, 100000));
  return values;
}

template <typename Write>
void write(benchmark::State& state, const std::vector<double>& values, Write convert) {
  std::string out;
  out.reserve(32 * values.size());  // the conversion is measured, not the string's growth
  for (auto _ : state) {
    out.clear();
    convert(values, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * values.size());
  state.counters["bytes"] = static_cast<double>(out.size());
}

void json(const std::vector<double>& values, std::string& out) { x2x::to_json(values, out); }
void mpack(const std::vector<double>& values, std::string& out) { x2x::to_mpack(values, out); }

void BM_JsonMillionFractions(benchmark::State& state) { write(state, fractions(), json); }
void BM_JsonMillionWholeNumbers(benchmark::State& state) { write(state, whole_numbers(), json); }
void BM_MessagePackMillionFractions(benchmark::State& state) { write(state, fractions(), mpack); }
void BM_MessagePackMillionWholeNumbers(benchmark::State& state) { write(state, whole_numbers(), mpack); }

BENCHMARK(BM_JsonMillionFractions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonMillionWholeNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessagePackMillionFractions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessagePackMillionWholeNumbers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
