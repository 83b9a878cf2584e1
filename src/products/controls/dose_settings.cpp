/*
 * Builds the setting trees of the dose controls and converts a prescribed charge between coulombs
 * and the firmware's counts. A Conversion is read from the analog input scale, and to_counts and
 * to_coulombs apply it in opposite directions. A start goes through targets_for_start, which
 * writes the targets between two readings of the conversion and accepts them when nothing moved in
 * between and the read-back agrees.
 */
#include "products/controls/dose_settings.h"

#include "core/AnalogIO.h"
#include "core/IOBase.h"
#include "core/SimpleExpressionIO.h"
#include "core/member.h"
#include "devices/AnalogInIO.h"
#include "devices/FrontendIO.h"
#include "products/controls/ControllerBase.h"
#include "products/controls/charge_counts.h"
#include "std/logging.h"
#include "std/unit_table.h"

namespace dose_settings {

VTree setting(Vertex* owner, const char* name, const char* label, const char* detail, const char* value,
              const char* units, const char* store, const char* permissions) {
  // A null units, store or permissions leaves its key out of the tree; value is set
  // unconditionally.
  VTree tree = member::tree(owner, name, label, detail).set("value", value);
  if (units) tree.set("units", units);
  if (store) tree.set("store", store);
  if (permissions) tree.set("permissions", permissions);
  return tree;
}

VTree read_only(VTree tree) {
  tree.set("readonly", "true");
  return tree;
}

void set_readonly(IOBase& io, bool readonly) {
  // The write is skipped when the flag already has this state, so repeated calls from follow_dose
  // cause no further writes; a timestamp of zero forces one.
  if (io.readonly.timestamp() == 0 || io.readonly.get() != readonly) io.readonly.set(readonly);
}

void follow_dose(const AnalogIO& dose, SimpleExpressionIO& expression, AnalogIO& charge) {
  const double value = dose.value.get();
  // A positive dose decides the charge, which is computed from it and locked. Otherwise the charge
  // keeps its last value and becomes editable.
  if (value > 0) {
    charge.value.set(expression.evaluate(value));
    set_readonly(charge, true);
  } else {
    set_readonly(charge, false);
  }
}

}  // namespace dose_settings

// The charge-to-counts conversion of every dose controller (charge_counts.h).

namespace charge_counts {

namespace {

// A charge over one second is a current: in current mode the number goes
// through the converter from amperes into the counts' unit.
const char* dimension(const Conversion& conversion) { return conversion.charge ? "C" : "A"; }

}  // namespace

Conversion of(const AnalogInIO& scale, double sample_seconds, bool charge) {
  return {scale.codesPerUnit(), scale.lut_units.value.get(), sample_seconds, charge};
}

double to_counts(const Conversion& conversion, double coulombs) {
  // A sample time of zero gives 0 counts in both modes, which also keeps the division below from
  // running on zero. Current mode with 100 codes per nA and 0.5 s: 1 nC goes through as 1 nA,
  // gives 100, and 100 / 0.5 is 200 counts.
  if (conversion.sample_seconds == 0) return 0.0;
  const double in_unit = conversion.codes_per_unit * unit_table::convert(dimension(conversion), conversion.unit, coulombs);
  return conversion.charge ? in_unit : in_unit / conversion.sample_seconds;
}

double to_coulombs(const Conversion& conversion, double counts) {
  // Undoes to_counts: 200 counts / 100 is 2 nA, and 2 nA over 0.5 s is 1 nC.
  const double coulombs = unit_table::convert(conversion.unit, dimension(conversion), counts / conversion.codes_per_unit);
  return conversion.charge ? coulombs : coulombs * conversion.sample_seconds;
}

std::vector<Disconnector> watch(AnalogInIO& scale, const std::function<void()>& changed) {
  std::vector<Disconnector> watching;
  watching.push_back(scale.frontend.value.get(EVENT_VALUE_CHANGED).connect(changed));
  watching.push_back(scale.lut_units.value.get(EVENT_VALUE_CHANGED).connect(changed));
  watching.push_back(scale.fixed_point_enabled.value.get(EVENT_VALUE_CHANGED).connect(changed));
  watching.push_back(scale.raw_gain.value.get(EVENT_VALUE_CHANGED).connect(changed));
  watching.push_back(scale.resolution.value.get(EVENT_VALUE_CHANGED).connect(changed));
  scale.forEachFrontend([&](FrontendIO& range) {
    watching.push_back(range.get(FrontendIO::kCalibrationChanged).connect(changed));
  });
  return watching;
}

bool targets_for_start(ControllerBase& controller, const std::function<Conversion()>& conversion,
                       const std::function<void()>& write, const std::atomic<bool>& unfit,
                       const std::function<bool()>& read_back) {
  const char* refusal = nullptr;
  if (controller.registersLocked()) {
    refusal = "the registers are held by a reconfiguration, so the targets cannot be written";
  } else {
    // Taken before write() so that a change of scale during the writing shows up as a difference
    // afterwards. The lock is tested again below for the same reason: it may have been taken since
    // the first test.
    const Conversion before = conversion();
    write();
    if (unfit.load(std::memory_order_relaxed))
      refusal = "a charge of the prescription does not fit the firmware's counts";
    else if (controller.registersLocked() || !(conversion() == before))
      refusal = "the conversion of the targets changed while they were written";
    else if (!read_back())
      refusal = "the register block does not hold the targets written";
  }
  if (refusal) LOG("Error: ", controller.getPath(), " start refused: ", refusal);
  return refusal == nullptr;
}

}  // namespace charge_counts
