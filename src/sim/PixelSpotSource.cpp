/*
 * Simulates a spot of light on a square of 256 pixels and spreads it over the inputs of several
 * analog sources. A PixelSpot reads its amplitude and position from the analog world at each
 * sampling and computes all inputs; the PixelSpotPlane objects share one spot and each pass on
 * their own slice. configure_pixel_spots builds both from the machine document and registers the
 * planes in the world, which must outlive them because the spot holds a reference to it.
 */
#include "sim/PixelSpotSource.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sim/MachineSection.h"
#include "std/logging.h"

namespace sim {

PixelSpot::PixelSpot(const AnalogWorld& world, Shape shape) : world_(world), shape_(std::move(shape)) {
  // Written as a negation so that NaN is refused as well.
  if (!(shape_.width > 0)) throw std::invalid_argument("the width is not positive");
  std::array<bool, kPixels> taken{};
  // Range and duplicate check together make sure each input is assigned exactly once, so
  // sampleInputs leaves no gap in its output.
  for (std::uint32_t input : shape_.map) {
    if (input >= kPixels || taken[input]) throw std::invalid_argument("the map is no permutation of the inputs");
    taken[input] = true;
  }
}

double PixelSpot::amplitude(std::uint64_t now_ns) const { return world_.inputAt(shape_.amplitude, now_ns); }

void PixelSpot::sampleInputs(std::uint64_t now_ns, std::array<double, kPixels>& inputs) const {
  const double amplitude = world_.inputAt(shape_.amplitude, now_ns);
  const double x = world_.inputAt(shape_.x, now_ns);
  const double y = world_.inputAt(shape_.y, now_ns);
  // The Gaussian separates: one factor per column and one per row.
  std::array<double, kSide> across{};
  std::array<double, kSide> down{};
  const double w = shape_.width;
  for (std::uint32_t i = 0; i < kSide; ++i) {
    // Positions count from the centre of the square, with x growing to the right and y upwards. A
    // spot at x 0.5, y 0.5 peaks at column 8, row 7.
    const double dx = (double(i) - 7.5 - x) / w;
    const double dy = (7.5 - double(i) - y) / w;
    across[i] = std::exp(-0.5 * dx * dx);
    down[i] = std::exp(-0.5 * dy * dy);
  }
  for (std::uint32_t k = 0; k < kPixels; ++k) inputs[shape_.map[k]] = amplitude * down[k / kSide] * across[k % kSide];
}

PixelSpotPlane::PixelSpotPlane(std::shared_ptr<const PixelSpot> spot, std::uint32_t first, std::uint32_t count)
    : spot_(std::move(spot)), first_(first), count_(count) {}

// A single sample has no pixel to refer to, so it gives the peak value of the spot.
double PixelSpotPlane::sample(std::uint64_t now_ns) const { return spot_->amplitude(now_ns); }

void PixelSpotPlane::sampleInputs(std::uint64_t now_ns, double* out, std::uint32_t count) const {
  std::array<double, PixelSpot::kPixels> inputs;
  spot_->sampleInputs(now_ns, inputs);
  count = std::min(count, count_);
  // Entries of out beyond the plane's slice are left as they were.
  for (std::uint32_t i = 0; i < count && first_ + i < PixelSpot::kPixels; ++i) out[i] = inputs[first_ + i];
}

void configure_pixel_spots(AnalogWorld& world, const std::string& document) {
  auto section = machine_section(document, "pixel spots");
  if (!section) return;
  if (!section->is_object()) {
    LOG("Error: sim/machine.json pixel spots not taken: not an object");
    return;
  }
  for (const auto& [name, entry] : section->items()) {
    // Each spot has its own try block, so a faulty entry is logged and the others are still taken.
    try {
      if (!entry.is_object()) throw std::invalid_argument("not an object");
      PixelSpot::Shape shape;
      shape.amplitude = follow_source(world, name, entry, "amplitude");
      shape.x = follow_source(world, name, entry, "x");
      shape.y = follow_source(world, name, entry, "y");
      shape.width = entry.value("width", shape.width);
      const auto map = entry.at("map").get<std::vector<std::uint32_t>>();
      if (map.size() != PixelSpot::kPixels) throw std::invalid_argument("the map does not hold 256 inputs");
      std::copy(map.begin(), map.end(), shape.map.begin());
      const auto planes = entry.at("planes").get<std::vector<std::string>>();
      if (planes.empty() || PixelSpot::kPixels % planes.size() != 0)
        throw std::invalid_argument("the planes do not divide the 256 inputs");
      // A plane that replaced one of the spot's own sources would sample itself.
      for (const std::string& plane : planes)
        if (plane == shape.amplitude || plane == shape.x || plane == shape.y)
          throw std::invalid_argument("the plane " + plane + " is one of the spot's sources");
      auto spot = std::make_shared<const PixelSpot>(world, shape);
      const auto per_plane = static_cast<std::uint32_t>(PixelSpot::kPixels / planes.size());
      // Reached only after all checks on the entry. With four planes each gets 64 inputs, and the
      // plane at index 2 starts at input 128.
      for (std::size_t p = 0; p < planes.size(); ++p)
        world.setSource(planes[p], std::make_shared<PixelSpotPlane>(spot, static_cast<std::uint32_t>(p) * per_plane, per_plane));
    } catch (const std::exception& e) {
      LOG("Error: sim/machine.json pixel spot ", name, " not taken: ", e.what());
    }
  }
}

}  // namespace sim
