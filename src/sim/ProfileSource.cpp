#include "sim/ProfileSource.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace sim {

namespace {

std::uint64_t profile_mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A uniform number in (0, 1] from 53 bits of the hash.
double profile_unit(std::uint64_t bits) { return (double(bits >> 11) + 1.0) * 0x1.0p-53; }

}  // namespace

ProfileSource::ProfileSource(const AnalogWorld& world, Shape shape) : world_(world), shape_(std::move(shape)) {
  if (!(shape_.width > 0)) shape_.width = 1.0;
}

double ProfileSource::sample(std::uint64_t now_ns) const { return world_.sample(shape_.amplitude, now_ns); }

double ProfileSource::noiseAt(std::uint32_t index, std::uint64_t now_ns) const {
  if (shape_.noise == 0) return 0.0;
  // The same value for one input at one time, however often it is asked.
  const std::uint64_t h1 = profile_mix(shape_.seed ^ profile_mix(now_ns ^ (std::uint64_t(index) << 48)));
  const std::uint64_t h2 = profile_mix(h1);
  const double radius = std::sqrt(-2.0 * std::log(profile_unit(h1)));
  return shape_.noise * radius * std::cos(2.0 * std::numbers::pi * profile_unit(h2));
}

double ProfileSource::sampleInput(std::uint32_t index, std::uint64_t now_ns) const {
  if (index >= shape_.inputs) return 0.0;
  const double amplitude = world_.sample(shape_.amplitude, now_ns);
  const double centre = world_.sample(shape_.centre, now_ns, (shape_.inputs - 1) * 0.5);
  const double d = (double(index) - centre) / shape_.width;
  return amplitude * std::exp(-0.5 * d * d) + noiseAt(index, now_ns);
}

void ProfileSource::sampleInputs(std::uint64_t now_ns, double* out, std::uint32_t count) const {
  count = std::min(count, shape_.inputs);
  if (count == 0) return;
  const double amplitude = world_.sample(shape_.amplitude, now_ns);
  const double centre = world_.sample(shape_.centre, now_ns, (shape_.inputs - 1) * 0.5);
  for (std::uint32_t i = 0; i < count; ++i) {
    const double d = (double(i) - centre) / shape_.width;
    out[i] = amplitude * std::exp(-0.5 * d * d) + noiseAt(i, now_ns);
  }
}

void sample_plane(const AnalogWorld& world, std::string_view name, std::uint64_t now_ns, double* out,
                  std::uint32_t count) {
  auto source = world.source(name);
  if (auto profile = std::dynamic_pointer_cast<const ProfileSource>(source)) {
    std::fill(out, out + count, 0.0);
    profile->sampleInputs(now_ns, out, count);
    return;
  }
  std::fill(out, out + count, source ? source->sample(now_ns) : 0.0);
}

}  // namespace sim
