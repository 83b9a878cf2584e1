#include "sim/SignalSources.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <sstream>

namespace sim {

namespace {

double signal_seconds(std::uint64_t now_ns) { return double(now_ns) * 1e-9; }

// The time within a repeat period, or the time itself without one.
double signal_wrapped(double t, double period) { return period > 0 ? std::fmod(t, period) : t; }

std::uint64_t signal_mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A uniform number in (0, 1] from 53 bits of the hash.
double signal_unit(std::uint64_t bits) { return (double(bits >> 11) + 1.0) * 0x1.0p-53; }

// Two numbers separated by one comma (spaces allowed); false otherwise.
bool signal_pair(const std::string& line, double& first, double& second) {
  const char* text = line.c_str();
  char* end = nullptr;
  first = std::strtod(text, &end);
  if (end == text) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != ',') return false;
  text = end + 1;
  second = std::strtod(text, &end);
  if (end == text) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
  return *end == '\0' && std::isfinite(first) && std::isfinite(second);
}

}  // namespace

SineSource::SineSource(double offset, double amplitude, double frequency_hz, double phase_deg)
    : offset_(offset), amplitude_(amplitude), frequency_(frequency_hz), phase_rad_(phase_deg * std::numbers::pi / 180.0) {}

double SineSource::sample(std::uint64_t now_ns) const {
  // The phase of whole periods is dropped first, so long runs keep their precision.
  const double cycles = signal_wrapped(signal_seconds(now_ns) * frequency_, 1.0);
  return offset_ + amplitude_ * std::sin(2.0 * std::numbers::pi * cycles + phase_rad_);
}

RampSource::RampSource(double start, double slope_per_s, double period_s)
    : start_(start), slope_(slope_per_s), period_(period_s) {}

double RampSource::sample(std::uint64_t now_ns) const {
  return start_ + slope_ * signal_wrapped(signal_seconds(now_ns), period_);
}

NoiseSource::NoiseSource(double mean, double sigma, std::uint64_t seed) : mean_(mean), sigma_(sigma), seed_(seed) {}

double NoiseSource::sample(std::uint64_t now_ns) const {
  const std::uint64_t h1 = signal_mix(seed_ ^ signal_mix(now_ns));
  const std::uint64_t h2 = signal_mix(h1);
  // Box-Muller from two uniforms.
  const double radius = std::sqrt(-2.0 * std::log(signal_unit(h1)));
  return mean_ + sigma_ * radius * std::cos(2.0 * std::numbers::pi * signal_unit(h2));
}

TableSource::TableSource(Points points, Shape shape, double repeat_s)
    : points_(std::move(points)), shape_(shape), repeat_(repeat_s) {
  std::stable_sort(points_.begin(), points_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

double TableSource::sample(std::uint64_t now_ns) const {
  if (points_.empty()) return 0.0;
  const double t = signal_wrapped(signal_seconds(now_ns), repeat_);
  auto after = std::upper_bound(points_.begin(), points_.end(), t,
                                [](double time, const auto& point) { return time < point.first; });
  if (after == points_.begin()) return points_.front().second;
  auto before = std::prev(after);
  if (after == points_.end() || shape_ == Shape::steps) return before->second;
  const double span = after->first - before->first;
  if (span <= 0) return after->second;
  return before->second + (after->second - before->second) * (t - before->first) / span;
}

bool TableSource::parseCsv(const std::string& text, Points& points, std::string& error) {
  points.clear();
  std::istringstream lines(text);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#') continue;
    double time = 0, value = 0;
    if (signal_pair(line, time, value)) {
      points.emplace_back(time, value);
    } else if (!first) {
      error = line;
      return false;
    }
    first = false;
  }
  return true;
}

}  // namespace sim
