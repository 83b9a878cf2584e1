/*
 * Turns the codes of one integrator side into charge and current, and combines two sides into one
 * output. A code passes through a calibration record to a charge in pC, and dividing by the period
 * gives the current in pA, so the period must be in seconds and not zero. The raw pair and the
 * calibrated pair use separate records, and only the calibrated pair carries a sample time.
 */
#include "devices/DualIntegratorSide.h"

#include "core/FilterNode.h"
#include "core/member.h"
#include "devices/CalibrationIntegrator.h"

namespace {

VTree dual_side_value(Vertex* owner, const char* name, const char* units) {
  return member::tree(owner, name).set("format", ".4f").set("units", units).set("readonly", "true");
}

}  // namespace

DualIntegratorSide::DualIntegratorSide(const VTree& tree)
    : Component(tree),
      charge_raw_binary(member::tree(this, "charge_raw_binary").set("readonly", "true")),
      charge_raw(dual_side_value(this, "charge_raw", "pC")),
      current_raw(dual_side_value(this, "current_raw", "pA")),
      charge(dual_side_value(this, "charge", "pC")),
      current(dual_side_value(this, "current", "pA")),
      offset(dual_side_value(this, "offset", "pA"), &current_raw) {}

DualIntegratorSide::~DualIntegratorSide() = default;

void DualIntegratorSide::setChargeRaw(double value, double period) {
  charge_raw.value.set(value);
  // For example, 2 pC collected over 0.001 s is 2000 pA.
  current_raw.value.set(value / period);
}

void DualIntegratorSide::setCharge(double value, double period, std::uint64_t time) {
  charge.value.setAlwaysAt(value, time);
  current.value.setAlwaysAt(value / period, time);
}

void DualIntegratorSide::setChargeRawFromCode(int code, double period) {
  // The pointer is loaded once and used through the local copy, so a swap on another thread cannot
  // change the record halfway. While it is null the code is dropped and the old values stand.
  if (const CalibrationIntegrator* record = rawCalibration.load(std::memory_order_acquire))
    setChargeRaw(record->convert(code), period);
}

void DualIntegratorSide::setChargeFromCode(int code, double period, std::uint64_t time) {
  if (const CalibrationIntegrator* record = measuredCalibration.load(std::memory_order_acquire))
    setCharge(record->convert(code), period, time);
}

namespace dual_integrator {

void update_charge(const DualIntegratorSide& side_a, const DualIntegratorSide& side_b, AnalogIO& charge,
                   AnalogIO& current, FilterNode& filter, double period, std::uint64_t time) {
  // Only the current passes through the filter; the charge is the plain sum. Sides of 1 pC and 3
  // pC over 0.002 s hand the filter 2000 pA.
  const double sum = side_a.charge.value.get() + side_b.charge.value.get();
  charge.value.setAlwaysAt(sum, time);
  current.value.setAlwaysAt(filter.apply(sum / period), time);
}

}  // namespace dual_integrator
