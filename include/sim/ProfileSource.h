#pragma once
// A beam profile across the inputs of one detector plane (the 128 strips of
// a charge-integrator board's X or Y plane): a Gaussian of the input index
// whose amplitude and centre follow two other named sources of the world, so
// that a test or the demo moves and scales the beam by replacing those, plus
// Gaussian noise on every input. Values are in the unit of the amplitude
// source (amperes for detector currents).
//
// As a plain source it samples the profile's peak; firmware models that feed
// many inputs ask for every input at once.
//
// Threads: immutable once made; sampling reads the world under its own lock.

#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

#include "sim/AnalogWorld.h"

namespace sim {

// A source that gives each input of a plane its own value.
class InputsSource : public SignalSource {
 public:
  // Inputs 0 to count - 1 into `out`; inputs the source does not have keep
  // what `out` holds.
  virtual void sampleInputs(std::uint64_t now_ns, double* out, std::uint32_t count) const = 0;
};

class ProfileSource : public InputsSource {
 public:
  struct Shape {
    std::string amplitude;     // source of the peak value
    std::string centre;        // source of the centre, as an input index from 0
    double width = 8.0;        // standard deviation, in inputs
    double noise = 0.0;        // standard deviation of the noise, in the amplitude's unit
    std::uint32_t inputs = 128;
    std::uint64_t seed = 1;
    // Entry s: the input that strip s of the plane feeds, where the beam's
    // Gaussian lies over the strips; empty when strip s is input s.
    std::vector<std::uint32_t> wiring;
  };

  // The world must outlive the source.
  ProfileSource(const AnalogWorld& world, Shape shape);

  // The amplitude without noise.
  double sample(std::uint64_t now_ns) const override;
  // Input `index` (from 0) at the time.
  double sampleInput(std::uint32_t index, std::uint64_t now_ns) const;
  // Inputs 0 to count - 1 into `out` (at most inputs()).
  void sampleInputs(std::uint64_t now_ns, double* out, std::uint32_t count) const override;

  std::uint32_t inputs() const { return shape_.inputs; }
  const Shape& shape() const { return shape_; }

 private:
  double noiseAt(std::uint32_t index, std::uint64_t now_ns) const;
  // The Gaussian over strips 0 to count - 1, without noise.
  void gaussianInto(double amplitude, double centre, double* out, std::uint32_t count) const;

  const AnalogWorld& world_;
  Shape shape_;
  // The inverse of the wiring: the strip of each input.
  std::vector<std::uint32_t> strip_of_;
};

// The section "beam profiles" of a "sim/machine.json" text: one profile
// source per name,
//   "beam profiles": {"zek6/x": {"amplitude": 100e-9, "centre": "beam/x",
//                                "width": 10, "noise": 0.5e-9, "inputs": 128}}
// where "amplitude" and "centre" name other sources of the world, or are
// numbers, which become constant sources "<name>/amplitude" and
// "<name>/centre". An entry that cannot be taken logs one "Error: " line and
// is skipped.
void configure_profiles(AnalogWorld& world, const std::string& document);

// The inputs of a plane from the world's source of that name: each input
// its own value from a profile (any InputsSource), the one value of any other source on all of
// them, 0 without a source. What the many-input firmware stand-ins sample.
void sample_plane(const AnalogWorld& world, std::string_view name, std::uint64_t now_ns, double* out,
                  std::uint32_t count);

}  // namespace sim
