#pragma once
// The calibration record of one range of a dual-integrator input: charge
// injection in codes, leakage in codes per second, a gain ratio and the
// charge of one code. The offset at an integration frequency f is
// injection + leakage / f.

#include <cstdint>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/IO.h"

class CalibrationIntegrator : public Component {
 public:
  explicit CalibrationIntegrator(const VTree& tree);
  ~CalibrationIntegrator() override;

  // The code as a real number, unscaled.
  double convert(std::int64_t code) const { return static_cast<double>(code); }

  AnalogIO injection;
  AnalogIO leakage;
  IO<int> gain_numerator;
  IO<int> gain_denominator;
  AnalogIO bit_charge;
};
