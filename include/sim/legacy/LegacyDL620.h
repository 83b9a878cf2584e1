#pragma once
// The simulated DL620 behind the legacy device library: a four-channel
// counter whose channels count at the rates (counts per second) of four
// inputs of the analog world, "<device name>/rate1" to "rate4" unless
// "rates" names others.
//
// Records (update ids and layouts of legacy/cvn/DL620.h):
//   144 data, made at each acquisition: the time since the simulation began
//       (whole seconds at 0, nanoseconds at 4), the acquisition number's low
//       byte as the trigger count (8), the overrange flags (10), the
//       integration time of the configuration (16) and the four counts
//       (40): rate x integration time each acquisition, or summed over the
//       acquisitions in accumulation mode, where a count that passes
//       2^32 rolls over and sets its channel's overrange flag.
//   145 variable configuration and 147 test pulse settings: what the
//       instrument was last sent (SetConfiguration,
//       SetTestPulseConfiguration), shipped with the defaults below.
//   148 hardware configuration: fixed.
//   149 auxiliary readbacks, made at each acquisition: a channel's bias
//       readback is its bias command while its bias is enabled, else 0; the
//       load current that of a 10 MΩ load.
//   146 encoder configuration and 150 calibrations: opaque, zero.
//
//   "legacy instruments": {"dl620": {"model": "DL620", "rates": ["beam", ...]}}

#include <cstddef>
#include <string>
#include <vector>

#include "sim/legacy/LegacyInstrument.h"

namespace sim {

class LegacyDL620 {
 public:
  static constexpr int kDataUpdate = 144;
  static constexpr int kVariableConfigurationUpdate = 145;
  static constexpr int kEncoderConfigurationUpdate = 146;
  static constexpr int kTestPulseConfigurationUpdate = 147;
  static constexpr int kHardwareConfigurationUpdate = 148;
  static constexpr int kAuxiliaryReadbacksUpdate = 149;
  static constexpr int kCalibrationUpdate = 150;
  static constexpr std::size_t kChannels = 4;

  // The shipped configuration: 1000 μs integration time, discriminators at
  // 0.1 V and 4.5 V, bias off at 0 V, buffer 1024, one burst, no
  // accumulation; test pulses off, 1 ms period, 100 ns width.
  static std::vector<std::uint8_t> defaultConfiguration();
  static std::vector<std::uint8_t> defaultTestPulse();

  // Sets the instrument up as a DL620 counting at the named rates (up to
  // four; the others "<device name>/rate<k>").
  static void simulate(LegacyInstrument& instrument, std::vector<std::string> rates);
};

}  // namespace sim
