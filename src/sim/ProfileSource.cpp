#include "sim/ProfileSource.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "std/logging.h"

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

double ProfileSource::sample(std::uint64_t now_ns) const { return world_.inputAt(shape_.amplitude, now_ns); }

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
  const double amplitude = world_.inputAt(shape_.amplitude, now_ns);
  const double centre = world_.inputAt(shape_.centre, now_ns, (shape_.inputs - 1) * 0.5);
  const double d = (double(index) - centre) / shape_.width;
  return amplitude * std::exp(-0.5 * d * d) + noiseAt(index, now_ns);
}

void ProfileSource::sampleInputs(std::uint64_t now_ns, double* out, std::uint32_t count) const {
  count = std::min(count, shape_.inputs);
  if (count == 0) return;
  const double amplitude = world_.inputAt(shape_.amplitude, now_ns);
  const double centre = world_.inputAt(shape_.centre, now_ns, (shape_.inputs - 1) * 0.5);
  for (std::uint32_t i = 0; i < count; ++i) {
    const double d = (double(i) - centre) / shape_.width;
    out[i] = amplitude * std::exp(-0.5 * d * d) + noiseAt(i, now_ns);
  }
}

void configure_profiles(AnalogWorld& world, const std::string& document) {
  if (document.empty()) return;
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(document);
  } catch (const std::exception&) {
    return;  // the machine's configuration said so already
  }
  if (!json.is_object()) return;
  auto section = json.find("beam profiles");
  if (section == json.end()) return;
  if (!section->is_object()) {
    LOG("Error: sim/machine.json beam profiles not taken: not an object");
    return;
  }
  for (const auto& [name, entry] : section->items()) {
    try {
      if (!entry.is_object()) throw std::invalid_argument("not an object");
      ProfileSource::Shape shape;
      // A number becomes a constant source of its own; a text names one.
      auto follow = [&](const char* key, std::string& target) {
        const auto& value = entry.at(key);
        if (value.is_number()) {
          target = name + "/" + key;
          world.setSource(target, std::make_shared<ConstantSource>(value.get<double>()));
        } else {
          target = value.get<std::string>();
          if (target.empty() || target == name) throw std::invalid_argument(std::string(key) + " names no other source");
        }
      };
      follow("amplitude", shape.amplitude);
      follow("centre", shape.centre);
      shape.width = entry.value("width", shape.width);
      shape.noise = entry.value("noise", shape.noise);
      shape.inputs = entry.value("inputs", shape.inputs);
      shape.seed = entry.value("seed", shape.seed);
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
