#pragma once
// A four-quadrant ionisation chamber behind a four-channel transimpedance
// stage, as the NZ8 electrometer measures it: a Gaussian beam of a total
// current, a width sigma and a centre that moves on a circle, shared between
// the quadrants in the detector's layout (1 top left, 2 top right, 3 bottom
// right, 4 bottom left; X to the right, Y up). Each quadrant's current goes
// through its own amplifier (sim/TransimpedanceAmplifier.h), whose feedback
// resistance the three range lines select, and the amplifier's output is the
// analog world's source of the converter input that channel is wired to.
//
//   "quadrant chamber": {"current": 2e-6, "sigma": 2.0, "radius": 1.0,
//                        "period": 10, "inputs": ["zek5/in1", ...],
//                        "reference": 10}
//
// Current in amperes, sigma and radius in mm, period (one turn) in seconds.
// The ranges are the electrometer's (100 MOhm to 1 kOhm), selected by gpio0
// line 10 and gpio1 lines 12 and 13 (bits 0 to 2).
//
// Threads: immutable once made; sampling reads the GPIO banks under their
// own locks.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/TransimpedanceAmplifier.h"

namespace sim {

class AnalogWorld;
class PhysicalMemory;

class QuadrantChamber {
 public:
  struct Beam {
    double current = 2e-6;
    double sigma_mm = 2.0;
    double radius_mm = 1.0;
    double period_s = 10.0;
  };

  QuadrantChamber(const Beam& beam, double reference_volts = 10.0);

  // The beam centre at a sim time, in mm.
  std::array<double, 2> centre(std::uint64_t at_ns) const;
  // The current of quadrant q (0 to 3) at a sim time, in amperes.
  double quadrantCurrent(unsigned q, std::uint64_t at_ns) const;
  const TransimpedanceAmplifier& amplifier() const { return amplifier_; }

  // Puts the four amplifier outputs under `inputs` in the world, each read
  // with the range the lines of `memory` select at that moment.
  static void install(const std::shared_ptr<const QuadrantChamber>& chamber, AnalogWorld& world,
                      PhysicalMemory& memory, const std::array<std::string, 4>& inputs);
  // The document's "quadrant chamber" section, when there is one.
  static void fromDocument(const std::string& document, AnalogWorld& world, PhysicalMemory& memory);

 private:
  Beam beam_;
  TransimpedanceAmplifier amplifier_;
};

}  // namespace sim
