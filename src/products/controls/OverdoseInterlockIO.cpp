#include "products/controls/OverdoseInterlockIO.h"

#include <cmath>
#include <limits>

#include "std/unit_table.h"

namespace {

// An unset parameter becomes NaN, which no comparison of the condition meets.
double parameter_or_nan(const AnalogIO& io, double scale) {
  return io.value.isUnset() ? std::numeric_limits<double>::quiet_NaN() : io.value.get() * scale;
}

}  // namespace

OverdoseInterlockIO::OverdoseInterlockIO(const VTree& tree, AnalogIO& first, AnalogIO& second,
                                         Accumulation accumulation)
    : ToleranceInterlockIO(tree, first, second), first_(&first), second_(&second), accumulation_(accumulation) {}

OverdoseInterlockIO::~OverdoseInterlockIO() = default;

InterlockIO::Condition OverdoseInterlockIO::makeCondition() {
  const double minimum_scale =
      minimum.value.isUnset() ? 1.0 : unit_table::convert_between_units(minimum.units.get(), first_->units.get(), 1.0);
  const double floor = parameter_or_nan(minimum, minimum_scale);
  const double warning = parameter_or_nan(tolerance_warning, 0.01);
  const double limit = parameter_or_nan(tolerance_limit, 0.01);
  return [this, floor, warning, limit] {
    const double first = first_->value.get();
    const double second = second_->value.get();
    // Positive while the accumulation is above the prescription.
    const double excess = accumulation_ == Accumulation::kFirst ? first - second : second - first;
    if (std::fabs(first) <= floor) return 0;
    if (excess > std::fabs(first * limit)) return 1;
    if (excess > std::fabs(first * warning)) return 2;
    return 0;
  };
}
