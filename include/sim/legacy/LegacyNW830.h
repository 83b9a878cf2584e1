#pragma once
// The simulated NW830 behind the legacy device library: a four-quadrant
// current monitor under a moving beam, with a bias supply (update ids and
// layouts of legacy/cvn/NW830.h).
//
//   162 data, made at each acquisition: the time since the simulation
//       began (0 and 4); the beam of "<device name>/beam" A at the position
//       "<device name>/x" and "/y" (each -1 to 1, clamped) splits over the
//       quadrants 1 (+x +y), 2 (-x +y), 3 (-x -y) and 4 (+x -y) as
//       beam/4 (1 ± x)(1 ± y): those are the currents (20) and the channels
//       (36); the positions (52, 56) are computed back from them; the analog
//       inputs (60) read "<device name>/analog_in1" and "2", the analog
//       outputs (68) are 0; the bias readback (84) is the voltage of the last
//       output record, held between its limits, while its enable is set,
//       else 0.
//   164 output: what the instrument was last sent (SetOutput), shipped with
//       the bias off at 0 V between -500 V and 500 V.
//   163 variable configuration (100 bytes) and 165 to 169: opaque, zero.
//
//   "legacy instruments": {"nw830": {"model": "NW830"}}

#include <cstdint>
#include <vector>

#include "sim/legacy/LegacyInstrument.h"

namespace sim {

class LegacyNW830 {
 public:
  static constexpr int kDataUpdate = 162;
  static constexpr int kOutputUpdate = 164;

  static std::vector<std::uint8_t> defaultOutput();
  static void simulate(LegacyInstrument& instrument);
};

}  // namespace sim
