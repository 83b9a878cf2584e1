#include "sim/ProfileSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "sim/MachineSection.h"
#include "std/logging.h"

namespace sim {

namespace {

std::uint64_t profile_mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Standard normal values at the midpoints of 4096 equal slices of
// probability: a hash picks one, so the noise of a plane of inputs costs a
// look-up per input instead of a logarithm, a root and a cosine.
constexpr unsigned kProfileNormalBits = 12;

const std::array<double, 1u << kProfileNormalBits>& profile_normals() {
  static const auto table = [] {
    std::array<double, 1u << kProfileNormalBits> values{};
    for (std::size_t k = 0; k < values.size(); ++k) {
      const double p = (double(k) + 0.5) / double(values.size());
      // The quantile by bisection on the distribution 0.5 erfc(-x / sqrt 2).
      double low = -10.0, high = 10.0;
      for (int step = 0; step < 80; ++step) {
        const double mid = 0.5 * (low + high);
        (0.5 * std::erfc(-mid / std::numbers::sqrt2) < p ? low : high) = mid;
      }
      values[k] = 0.5 * (low + high);
    }
    return values;
  }();
  return table;
}

}  // namespace

ProfileSource::ProfileSource(const AnalogWorld& world, Shape shape) : world_(world), shape_(std::move(shape)) {
  if (!(shape_.width > 0)) shape_.width = 1.0;
  if (shape_.wiring.empty()) return;
  // Only a whole permutation of the inputs is a wiring.
  strip_of_.assign(shape_.inputs, shape_.inputs);
  bool whole = shape_.wiring.size() == shape_.inputs;
  for (std::uint32_t s = 0; whole && s < shape_.wiring.size(); ++s) {
    const std::uint32_t input = shape_.wiring[s];
    whole = input < shape_.inputs && strip_of_[input] == shape_.inputs;
    if (whole) strip_of_[input] = s;
  }
  if (!whole) throw std::invalid_argument("the wiring is no permutation of the inputs");
}

double ProfileSource::sample(std::uint64_t now_ns) const { return world_.inputAt(shape_.amplitude, now_ns); }

double ProfileSource::noiseAt(std::uint32_t index, std::uint64_t now_ns) const {
  if (shape_.noise == 0) return 0.0;
  // The same value for one input at one time, however often it is asked.
  const std::uint64_t h = profile_mix(shape_.seed ^ profile_mix(now_ns ^ (std::uint64_t(index) << 48)));
  return shape_.noise * profile_normals()[h >> (64 - kProfileNormalBits)];
}

double ProfileSource::sampleInput(std::uint32_t index, std::uint64_t now_ns) const {
  if (index >= shape_.inputs) return 0.0;
  const double amplitude = world_.inputAt(shape_.amplitude, now_ns);
  const double centre = world_.inputAt(shape_.centre, now_ns, (shape_.inputs - 1) * 0.5);
  const std::uint32_t strip = strip_of_.empty() ? index : strip_of_[index];
  const double d = (double(strip) - centre) / shape_.width;
  return amplitude * std::exp(-0.5 * d * d) + noiseAt(index, now_ns);
}

void ProfileSource::sampleInputs(std::uint64_t now_ns, double* out, std::uint32_t count) const {
  count = std::min(count, shape_.inputs);
  if (count == 0) return;
  const double amplitude = world_.inputAt(shape_.amplitude, now_ns);
  const double centre = world_.inputAt(shape_.centre, now_ns, (shape_.inputs - 1) * 0.5);
  if (!std::isfinite(centre)) {
    for (std::uint32_t i = 0; i < count; ++i) out[i] = sampleInput(i, now_ns);
    return;
  }
  if (strip_of_.empty()) {
    gaussianInto(amplitude, centre, out, count);
  } else {
    // The whole plane's strips, then each strip into its input.
    std::vector<double> strips(shape_.inputs);
    gaussianInto(amplitude, centre, strips.data(), shape_.inputs);
    for (std::uint32_t i = 0; i < count; ++i) out[i] = strips[strip_of_[i]];
  }
  if (shape_.noise != 0)
    for (std::uint32_t i = 0; i < count; ++i) out[i] += noiseAt(i, now_ns);
}

void ProfileSource::gaussianInto(double amplitude, double centre, double* out, std::uint32_t count) const {
  // The Gaussian by recurrence from the input nearest the centre outwards:
  // from one input to the next its ratio changes by the constant factor
  // exp(-1 / w^2), so a plane costs three exponentials, not one per input;
  // far from the centre the values fall towards 0, as they should.
  const double w = shape_.width;
  const double step = std::exp(-1.0 / (w * w));
  const auto nearest = static_cast<std::int64_t>(std::clamp(std::round(centre), 0.0, double(count - 1)));
  const double d0 = (double(nearest) - centre) / w;
  const double g0 = amplitude * std::exp(-0.5 * d0 * d0);
  double g = g0;
  double ratio = std::exp(-d0 / w - 0.5 / (w * w));
  for (std::int64_t i = nearest; i < std::int64_t(count); ++i) {
    out[i] = g;
    g *= ratio;
    ratio *= step;
  }
  g = g0;
  ratio = std::exp(d0 / w - 0.5 / (w * w));
  for (std::int64_t i = nearest - 1; i >= 0; --i) {
    g *= ratio;
    ratio *= step;
    out[i] = g;
  }
}

void configure_profiles(AnalogWorld& world, const std::string& document) {
  auto section = machine_section(document, "beam profiles");
  if (!section) return;
  if (!section->is_object()) {
    LOG("Error: sim/machine.json beam profiles not taken: not an object");
    return;
  }
  for (const auto& [name, entry] : section->items()) {
    try {
      if (!entry.is_object()) throw std::invalid_argument("not an object");
      ProfileSource::Shape shape;
      shape.amplitude = follow_source(world, name, entry, "amplitude");
      shape.centre = follow_source(world, name, entry, "centre");
      shape.width = entry.value("width", shape.width);
      shape.noise = entry.value("noise", shape.noise);
      shape.inputs = entry.value("inputs", shape.inputs);
      shape.seed = entry.value("seed", shape.seed);
      if (entry.contains("wiring")) shape.wiring = entry.at("wiring").get<std::vector<std::uint32_t>>();
      if (!(shape.width > 0) || !(shape.noise >= 0) || shape.inputs == 0 || shape.inputs > 4096)
        throw std::invalid_argument("width, noise or inputs out of range");
      world.setSource(name, std::make_shared<ProfileSource>(world, shape));
    } catch (const std::exception& e) {
      LOG("Error: sim/machine.json beam profile ", name, " not taken: ", e.what());
    }
  }
}

void sample_plane(const AnalogWorld& world, std::string_view name, std::uint64_t now_ns, double* out,
                  std::uint32_t count) {
  auto source = world.inputSource(name);
  if (auto profile = std::dynamic_pointer_cast<const InputsSource>(source)) {
    std::fill(out, out + count, 0.0);
    profile->sampleInputs(now_ns, out, count);
    return;
  }
  std::fill(out, out + count, source ? source->sample(now_ns) : 0.0);
}

}  // namespace sim
