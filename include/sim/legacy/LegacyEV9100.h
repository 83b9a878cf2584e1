#pragma once
// The simulated EV9100 behind the legacy device library: 32 inputs read from
// the analog world at the end of each acquisition, delivered as its data
// record (update id 160, 156 bytes: the end of the acquisition in seconds
// since the simulation began as a float at 24, input i as a float at
// 28 + 4 (i - 1), the first 24 bytes zero).
//
// In "sim/machine.json":
//
//   "legacy instruments": {
//     "ev9100": {"model": "EV9100", "acquisition period": 100, "inputs": ["beam", "ev9100/in2", ...]}
//   }
//
// "inputs" names the inputs in order, up to 32; the others, and all of them
// without the list, are "<device name>/in<i>". An open input reads 0.

#include <cstddef>
#include <string>
#include <vector>

#include "sim/legacy/LegacyInstrument.h"

namespace sim {

class LegacyEV9100 {
 public:
  static constexpr int kDataUpdate = 160;
  static constexpr std::size_t kInputs = 32;
  static constexpr std::size_t kRecordSize = 156;
  static constexpr std::size_t kTimeOffset = 24;
  static constexpr std::size_t kInputsOffset = 28;

  // Makes the instrument's data record live from the named inputs.
  static void simulate(LegacyInstrument& instrument, std::vector<std::string> inputs);
};

}  // namespace sim
