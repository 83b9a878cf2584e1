#pragma once
// Plain signal sources of the analog world and the section of
// "sim/machine.json" that puts them in place for `make run`:
//
//   "signal sources": {
//     "sz8_channel_1": 50e-9,
//     "sz8_channel_2": {"sine": {"offset": 80e-9, "amplitude": 40e-9, "frequency": 0.2, "phase": 0}}
//   }
//
// A number is a constant source; {"sine": {...}} a sine of the sim time
// (frequency in Hz, phase in radians, the rest in the signal's own unit).
// An entry that cannot be taken logs one "Error: " line and is skipped.

#include <cstdint>
#include <string>

#include "sim/AnalogWorld.h"

namespace sim {

// offset + amplitude x sin(2 pi frequency t + phase), t the sim time in s.
class SineSource : public SignalSource {
 public:
  SineSource(double offset, double amplitude, double frequency, double phase = 0.0)
      : offset_(offset), amplitude_(amplitude), frequency_(frequency), phase_(phase) {}
  double sample(std::uint64_t now_ns) const override;

 private:
  double offset_, amplitude_, frequency_, phase_;
};

void configure_sources(AnalogWorld& world, const std::string& document);

}  // namespace sim
