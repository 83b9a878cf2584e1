#pragma once
// The lean dual-integrator channel for converters with very many inputs: the
// two integrator sides, the channel charge, current and digital filter, and
// no calibration records, stored ratios, offset codes, averaging or gain
// points. charge_swap is offered for a board that reads its sides crossed;
// nothing writes it yet.
//
// Threads: no thread of its own; the owner calls updateCharge.

#include <cstdint>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/FilterNodeIIR.h"
#include "core/ZeroCombinedIO.h"
#include "devices/DualIntegratorSide.h"

class DualIntegrator256Channel : public Component {
 public:
  using IntegratorSide = DualIntegratorSide;

  explicit DualIntegrator256Channel(const VTree& tree);
  ~DualIntegrator256Channel() override;

  // charge := side_a.charge + side_b.charge stamped `time`; current := the
  // filter applied to charge / period, stamped `time`.
  void updateCharge(double period, std::uint64_t time);

  IntegratorSide side_a;
  IntegratorSide side_b;
  AnalogIO charge;
  AnalogIO charge_swap;
  AnalogIO current;
  ZeroCombinedIO offset;
  FilterNodeIIR filter;
};
