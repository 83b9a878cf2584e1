#pragma once
// A beam spot on the 16 x 16 pads of a pixelated chamber: a two-dimensional
// Gaussian over the pad grid whose amplitude and centre follow other named
// sources of the world, so that the demo and tests move and scale the spot
// by replacing those. Pixel k is the pad of row k / 16 and column k % 16,
// row 0 at the top; the centre is in pixels centred on zero (column c at
// x = c - 7.5, row r at y = 7.5 - r), as the readout reports its position.
// Each pad's current drives the converter input that the chamber's pixel map
// assigns to it.
//
// The converter inputs are read in planes of consecutive inputs (the 128 of
// a charge-integrator board's X and Y halves): one source per plane, each a
// view of the same spot.
//
//   "pixel spots": {"gy730": {"amplitude": "gy730/spot_amplitude",
//                             "x": "gy730/spot_x", "y": "gy730/spot_y",
//                             "width": 1.5, "planes": ["zek6/x", "zek6/y"],
//                             "map": [68, 64, ...]}}
//
// "amplitude", "x" and "y" name other sources, or are numbers, which become
// constant sources "<name>/amplitude", "<name>/x" and "<name>/y"; "map" holds
// the 0-based input of each of the 256 pixels and must be a permutation.
//
// Threads: immutable once made; sampling reads the world under its own lock.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/ProfileSource.h"

namespace sim {

class PixelSpot {
 public:
  static constexpr std::uint32_t kSide = 16;
  static constexpr std::uint32_t kPixels = kSide * kSide;

  struct Shape {
    std::string amplitude;  // source of the peak value
    std::string x;          // source of the centre's x, in pixels centred on zero
    std::string y;          // source of the centre's y
    double width = 1.5;     // standard deviation, in pixels
    // Entry k: the converter input of pixel k.
    std::array<std::uint32_t, kPixels> map{};
  };

  // The world must outlive the spot. Throws std::invalid_argument when the
  // map is no permutation of the inputs.
  PixelSpot(const AnalogWorld& world, Shape shape);

  double amplitude(std::uint64_t now_ns) const;
  // Every converter input at the time.
  void sampleInputs(std::uint64_t now_ns, std::array<double, kPixels>& inputs) const;

 private:
  const AnalogWorld& world_;
  Shape shape_;
};

// One plane of a spot's inputs: inputs first to first + count - 1.
class PixelSpotPlane : public InputsSource {
 public:
  PixelSpotPlane(std::shared_ptr<const PixelSpot> spot, std::uint32_t first, std::uint32_t count);

  double sample(std::uint64_t now_ns) const override;
  void sampleInputs(std::uint64_t now_ns, double* out, std::uint32_t count) const override;

 private:
  std::shared_ptr<const PixelSpot> spot_;
  std::uint32_t first_;
  std::uint32_t count_;
};

// The section "pixel spots" of a "sim/machine.json" text. An entry that
// cannot be taken logs one "Error: " line and is skipped.
void configure_pixel_spots(AnalogWorld& world, const std::string& document);

}  // namespace sim
