// Scanning client JSON whose strings are long runs of backslashes: the
// scanners settle each character once, so the throughput (MB/s) at 1 MB is
// that at 100 KB. A full parse of the same text by nlohmann's parser is
// measured beside them for scale.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "std/json_scan.h"

namespace {

// A valid JSON text of about `bytes` characters: `open`, a string of escaped
// backslashes (pairs), `close`.
std::string backslashes(std::size_t bytes, const std::string& open, const std::string& close) {
  std::string text = open + "\"";
  text.append(bytes & ~std::size_t{1}, '\\');
  text += "\"" + close;
  return text;
}

std::string array_text(std::size_t bytes) { return backslashes(bytes, "[", ",1]"); }
std::string object_text(std::size_t bytes) { return backslashes(bytes, "{\"k\":", ",\"n\":1}"); }

template <typename Scan>
void scan(benchmark::State& state, const std::string& text, Scan body) {
  for (auto _ : state) benchmark::DoNotOptimize(body(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Unquote(benchmark::State& state) {
  const std::string text = backslashes(state.range(0), "", "");
  scan(state, text, [](const std::string& t) { return x2x::unquote(t).size(); });
}

void BM_ArrayForEach(benchmark::State& state) {
  const std::string text = array_text(state.range(0));
  scan(state, text, [](const std::string& t) {
    std::size_t n = 0;
    x2x::json_array_for_each(t, [&n](StringView e) { n += e.size(); });
    return n;
  });
}

void BM_ObjectForEach(benchmark::State& state) {
  const std::string text = object_text(state.range(0));
  scan(state, text, [](const std::string& t) {
    std::size_t n = 0;
    x2x::json_object_for_each(t, [&n](StringView k, StringView v) { n += k.size() + v.size(); });
    return n;
  });
}

void BM_NlohmannParseArray(benchmark::State& state) {
  const std::string text = array_text(state.range(0));
  scan(state, text, [](const std::string& t) { return nlohmann::json::parse(t).size(); });
}

void BM_NlohmannParseObject(benchmark::State& state) {
  const std::string text = object_text(state.range(0));
  scan(state, text, [](const std::string& t) { return nlohmann::json::parse(t).size(); });
}

constexpr std::int64_t k100KB = 100 * 1024;
constexpr std::int64_t k1MB = 1024 * 1024;

BENCHMARK(BM_Unquote)->Arg(k100KB)->Arg(k1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArrayForEach)->Arg(k100KB)->Arg(k1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ObjectForEach)->Arg(k100KB)->Arg(k1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannParseArray)->Arg(k100KB)->Arg(k1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannParseObject)->Arg(k100KB)->Arg(k1MB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
