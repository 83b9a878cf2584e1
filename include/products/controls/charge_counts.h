#pragma once
// A charge as the counts a dose firmware sums, and back: the one conversion
// every dose controller writes its targets and limits with.
//
// The firmware adds up, sample by sample, the scale input's lookup-table
// entries: values in the input's "lut_units" times its codes per unit (1
// unless the table is in fixed point). A sum of counts is therefore a value
// in "lut_units", whatever the input displays in ("units"): a charge when
// the input reads charge, else a current that stands for one sample period
// each. The targets are only as right as the conversion they were computed
// with, so the controllers keep the conversion they wrote with and compare
// it with the current one before a session starts.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/Event.h"

class AnalogInIO;
class ControllerBase;

namespace charge_counts {

struct Conversion {
  double codes_per_unit = 1.0;
  // The unit of the counts: the scale input's "lut_units".
  std::string unit;
  double sample_seconds = 0.0;
  // The input reads charge: a count holds no sample period.
  bool charge = false;

  bool operator==(const Conversion&) const = default;
};

Conversion of(const AnalogInIO& scale, double sample_seconds, bool charge);

// 0 without a sample period (it is not known yet).
double to_counts(const Conversion& conversion, double coulombs);
double to_coulombs(const Conversion& conversion, double counts);

// Calls `changed` on every change of what the conversion of `scale` depends
// on: its range and the ranges' calibration, its table's units, fixed point,
// raw gain and resolution. The sample period and the input's mode are the
// controller's to watch.
std::vector<Disconnector> watch(AnalogInIO& scale, const std::function<void()>& changed);

// The start of a session from idle, for every dose controller: refused while
// the register lock is held (a board reprogramming its converter: the
// targets could not be written), else the targets written by `write`, which
// clears and then raises `unfit` for a charge that does not fit the
// firmware's counts; refused then for such a charge, for a conversion that
// changed or a lock taken meanwhile, and for a block whose read-back
// (`read_back` true when it holds what was written) differs. Logs the
// reason of a refusal; true when the start may go on.
bool targets_for_start(ControllerBase& controller, const std::function<Conversion()>& conversion,
                       const std::function<void()>& write, const std::atomic<bool>& unfit,
                       const std::function<bool()>& read_back);

}  // namespace charge_counts
