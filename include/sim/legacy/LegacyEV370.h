#pragma once
// The simulated EV370 behind the legacy device library: 128 channel
// currents from a beam profile of the analog world, the charge they have
// collected in its HCC group with the dose that remains, two analog and four
// digital inputs (update ids and layouts of legacy/cvn/EV370.h).
//
//   136 data, made at each acquisition: channel i (1 to 128) carries
//       current x exp(-(i - position)^2 / (2 width^2)) A, with "current",
//       "position" and "width" the analog world's inputs
//       "<device name>/current", "/position" and "/width" (width 8 when it
//       reads 0 or less); the HCC charge (580) is what the channels have
//       collected since the simulation began, the dose remaining (584) the
//       dose goal less that charge, not below 0; the analog inputs (588) read
//       "<device name>/analog_in1" and "2", the digital inputs (604) are set
//       while "<device name>/digital_in1" to "4" read above 0.5.
//   137 variable configuration: the acquisition period as the integration
//       time (8), no buffered acquisition (80).
//   138 to 143: opaque, zero.
//
//   "legacy instruments": {"ev370": {"model": "EV370", "dose goal": 1e-6}}

#include <cstdint>
#include <vector>

#include "sim/legacy/LegacyInstrument.h"

namespace sim {

class LegacyEV370 {
 public:
  static constexpr int kDataUpdate = 136;
  static constexpr int kVariableConfigurationUpdate = 137;
  static constexpr double kDefaultDoseGoal = 1e-6;  // C

  static void simulate(LegacyInstrument& instrument, double doseGoal = kDefaultDoseGoal);
};

}  // namespace sim
