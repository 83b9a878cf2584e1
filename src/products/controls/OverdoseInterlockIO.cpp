/*
 * Builds interlocks that compare an accumulated dose with its prescription and trip only on
 * excess, never on shortfall. makeCondition turns the parameters into plain numbers once and
 * returns a function that reads the two live values at each call. The second half creates a
 * controller's set: two range checks on prescriptions under the ready permit, and two overdose
 * checks under the stopping and pausing permits.
 */
#include "products/controls/OverdoseInterlockIO.h"

#include <cmath>
#include <limits>

#include "core/member.h"
#include "products/controls/ControllerBase.h"
#include "products/controls/DoseLimitInterlocks.h"
#include "std/unit_table.h"

namespace {

// An unset parameter becomes NaN, which no comparison of the condition meets.
double parameter_or_nan(const AnalogIO& io, double scale) {
  // The unset test comes first, so the value is read only when there is one. A NaN floor therefore
  // exempts nothing, and a NaN warning or limit never trips.
  return io.value.isUnset() ? std::numeric_limits<double>::quiet_NaN() : io.value.get() * scale;
}

}  // namespace

// The inputs go to the base and are also kept as pointers, so both must outlive this object. The
// accumulation argument tells which of them is the delivered amount.
OverdoseInterlockIO::OverdoseInterlockIO(const VTree& tree, AnalogIO& first, AnalogIO& second,
                                         Accumulation accumulation)
    : ToleranceInterlockIO(tree, first, second), first_(&first), second_(&second), accumulation_(accumulation) {}

OverdoseInterlockIO::~OverdoseInterlockIO() = default;

InterlockIO::Condition OverdoseInterlockIO::makeCondition() {
  // Factor from the unit of the minimum to that of first: a 5 nC minimum against a first value in
  // pC becomes 5000. An unset minimum skips the conversion, as its floor is NaN anyway.
  const double minimum_scale =
      minimum.value.isUnset() ? 1.0 : unit_table::convert_between_units(minimum.units.get(), first_->units.get(), 1.0);
  const double floor = parameter_or_nan(minimum, minimum_scale);
  // Tolerances are entered in percent; 0.01 makes them fractions, so 10 becomes 0.1.
  const double warning = parameter_or_nan(tolerance_warning, 0.01);
  const double limit = parameter_or_nan(tolerance_limit, 0.01);
  // The parameters are captured by value, so a later edit takes effect only once a new condition
  // is made. The captured this must outlive the function.
  return [this, floor, warning, limit] {
    const double first = first_->value.get();
    const double second = second_->value.get();
    // Positive while the accumulation is above the prescription.
    const double excess = accumulation_ == Accumulation::kFirst ? first - second : second - first;
    // The floor is tested on first, whichever side accumulates: the prescription for kSecond, the
    // accumulation for kFirst.
    if (std::fabs(first) <= floor) return 0;
    // The limit is tested before the warning so that 1 wins when both are exceeded. The margin is
    // a share of first and the comparison is strict: with first 100, a limit of 0.1 and kSecond,
    // 110 passes and 111 gives 1.
    if (excess > std::fabs(first * limit)) return 1;
    if (excess > std::fabs(first * warning)) return 2;
    return 0;
  };
}

// The prescription-limit and overdose interlocks of every dose controller
// (DoseLimitInterlocks.h).

namespace {

// Starts out disabled; the permit passed in becomes the owner.
VTree dose_limit_interlock(Vertex* permit, const char* name, const char* label, const char* detail) {
  return member::tree(permit, name, label, detail).set("enabled/value", "false");
}

VTree dose_overdose(Vertex* permit, const char* name) {
  return dose_limit_interlock(permit, name, "Overdose", "The dose accumulation must be below safe limit.")
      .set("tolerance_limit/value", "10")
      .set("minimum/value", "5")
      .set("minimum/units", "nC");
}

}  // namespace

// The two overdose interlocks take their inputs in opposite order, and the Accumulation argument
// must match that order or the sign of the excess flips. It also shifts the trip point: for a
// prescription of 200 nC at 10 percent, stopping trips above 220, while pausing measures against
// the accumulation and trips above about 222.2.
DoseLimitInterlocks::DoseLimitInterlocks(ControllerBase& controller, AnalogIO& dose_prescription,
                                         AnalogIO& charge_prescription, AnalogIO& point_prescription,
                                         AnalogIO& point_accumulation)
    : dose_prescription_limit_interlock(
          dose_limit_interlock(&controller.ready_permit, "dose_prescription_limit_interlock",
                               "Dose Prescription Limit",
                               "The dose prescription must be bellow the safe limit before starting.")
              .set("upper_limit/value", "100")
              .set("upper_limit/units", "MU"),
          dose_prescription, {dose_prescription}),
      charge_prescription_limit_interlock(
          dose_limit_interlock(&controller.ready_permit, "charge_prescription_limit_interlock",
                               "Charge Prescription Range",
                               "The charge prescription must be within a safe range before starting.")
              .set("lower_limit/value", "0")
              .set("lower_limit/units", "nC")
              .set("upper_limit/value", "100000")
              .set("upper_limit/units", "nC"),
          charge_prescription, {charge_prescription}),
      stopping_overdose_interlock(dose_overdose(&controller.stopping_permit, "stopping_overdose_interlock"),
                                  point_prescription, point_accumulation, OverdoseInterlockIO::Accumulation::kSecond),
      pausing_overdose_interlock(dose_overdose(&controller.pausing_permit, "pausing_overdose_interlock"),
                                 point_accumulation, point_prescription, OverdoseInterlockIO::Accumulation::kFirst) {}
