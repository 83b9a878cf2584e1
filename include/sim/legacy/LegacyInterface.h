#pragma once
// The simulated VL30 and VL70 behind the legacy device library: interface
// instruments whose inputs come from the analog world and whose outputs and
// settings follow the library's setters (update ids and layouts of
// legacy/cvn/VL30.h and VL70.h).
//
//   data, made at each acquisition: analog input k reads the analog world's
//       "<device name>/in<k>", digital input k is set while
//       "<device name>/din<k>" reads above 0.5, inverted while its polarity
//       bit of the configuration record is set. An input named in
//       "analog loopback" or "digital loopback" reads the output given
//       instead (the instrument's own output record).
//   output and configuration: zero until a setter changes them.
//   calibration and board value: zero.
//
//   "legacy instruments": {
//     "vl30": {"model": "VL30", "analog loopback": {"2": 1}, "digital loopback": {"4": 1}},
//     "vl70": {"model": "VL70"}
//   }

#include <cstddef>
#include <map>

#include "sim/legacy/LegacyInstrument.h"

namespace sim {

struct LegacyInterfaceShape {
  std::size_t analogs;  // inputs and outputs of each kind
  std::size_t digitals;
  int dataUpdate, outputUpdate, configurationUpdate, calibrationUpdate, valueUpdate;
  std::size_t dataSize, dataDigitalOffset, dataAnalogOffset;
  std::size_t outputSize;  // digital byte at 0, analog floats from 1, then the period
  std::size_t configurationSize, polarityOffset;
  std::size_t calibrationSize, valueSize;
};

class LegacyInterface {
 public:
  static const LegacyInterfaceShape kVL30;
  static const LegacyInterfaceShape kVL70;

  // Input number (from 1) to the output number (from 1) it reads.
  using Loopback = std::map<std::size_t, std::size_t>;

  static void simulate(LegacyInstrument& instrument, const LegacyInterfaceShape& shape, Loopback analog = {},
                       Loopback digital = {});
};

}  // namespace sim
