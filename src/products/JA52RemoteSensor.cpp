/*
 * Turns three analog inputs into a gas temperature and a chamber pressure, and sums up three
 * interlocks as a ready or not_ready state. Change events drive the work: a temperature sample
 * goes straight to temperature, while a pressure sample is first referred to the reference input
 * as pressure_raw and then, through a second event, corrected by the offset into pressure. The
 * averages and the pressure interlock take temperature and pressure as their sources, not the raw
 * value. Interlock changes lead to updateState, which does nothing until the node is initialised;
 * the initialisation handler then evaluates the state once.
 */
#include "products/JA52RemoteSensor.h"

#include "core/member.h"

namespace {

// The defaults are set first and the caller's tree is merged in afterwards; keep that order when
// adding a default.
VTree remote_sensor_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Remote Sensor")
      .set("icon", "inheritance")
      .set("detail", "The remote sensor module for sensing chamber gas characteristics.")
      .merge(tree);
}

}  // namespace

// C++ constructs members in the order the class declares them, not in the order of this list. The
// averages, the offset and the interlocks are given temperature, pressure, pressure_raw or
// luminox.state, so those sources must stay declared ahead of their users.
JA52RemoteSensor::JA52RemoteSensor(const VTree& tree, AnalogIO& pressure_in, AnalogIO& temperature_in,
                                   AnalogIO& reference_in)
    : Component(remote_sensor_defaults(tree)),
      pressure_input(pressure_in),
      temperature_input(temperature_in),
      reference_input(reference_in),
      temperature(member::tree(this, "temperature", "Temperature Sensor", "Measured temperature of exhaust gas.")
                      .set("units", "°C")
                      .set("format", ".1f")
                      .set("readonly", "true")
                      .set("hidden", "true")),
      average_temperature(
          member::tree(this, "average_temperature", "Chamber Temperature", "Average temperature of exhaust gas.")
              .set("units", "°C")
              .set("format", ".1f")
              .set("alpha/value", "0.05")
              .set("value", "0")
              .set("readonly", "true"),
          temperature),
      pressure_raw(
          member::tree(this, "pressure_raw", "Pressure Raw", "Pressure inside the gas chamber before offset corrected.")
              .set("units", "psi")
              .set("format", ".3f")
              .set("readonly", "true")
              .set("hidden", "true")),
      pressure(member::tree(this, "pressure", "Pressure", "Pressure inside the gas chamber.")
                   .set("units", "psi")
                   .set("format", ".3f")
                   .set("readonly", "true")
                   .set("hidden", "true")),
      average_pressure(
          member::tree(this, "average_pressure", "Chamber Pressure", "Average pressure inside the gas chamber.")
              .set("units", "psi")
              .set("alpha/value", "0.05")
              .set("format", ".3f")
              .set("value", "0")
              .set("readonly", "true"),
          pressure),
      pressure_offset(
          member::tree(this, "pressure_offset", "Pressure Offset", "The calibration offset for the pressure sensor.")
              .set("units", "psi")
              .set("store", "config")
              .set("format", ".3f")
              .set("value", "0"),
          &pressure_raw),
      luminox(member::tree(this, "luminox", "Luminox", "Digital temperature pressure and oxygen sensor.")),
      reference_range_interlock(
          member::tree(this, "reference_range_interlock", "Reference Range Interlock",
                       "The reference voltage must stay within range to be ready for measurement.")
              .set("lower_limit/value", "4.5")
              .set("lower_limit/units", "V")
              .set("upper_limit/value", "5.5")
              .set("upper_limit/units", "V")
              .set("condition_time/value", "0.5"),
          reference_in, {reference_in}),
      pressure_interlock(member::tree(this, "pressure_interlock", "Pressure Limit",
                                      "The chamber pressure must stay within acceptable pressure limits.")
                             .set("notifications_enabled/value", "true")
                             .set("upper_limit/value", "0.08")
                             .set("upper_limit/label", "Pressure Upper Limit")
                             .set("upper_limit/units", "psi")
                             .set("lower_limit/value", "-0.08")
                             .set("lower_limit/label", "Pressure Lower Limit")
                             .set("lower_limit/units", "psi")
                             .set("condition_time/value", "0.5"),
                         pressure, {pressure}),
      luminox_state_interlock(member::tree(this, "luminox_state_interlock", "Luminox State Interlock",
                                           "The remote oxygen sensor must be ready in order to operate.")
                                  .set("safe_state/value", "ready"),
                              luminox.state) {
  // The labels are written onto the inputs the caller handed in, so they change there too.
  pressure_input.label.set("Pressure");
  temperature_input.label.set("Temperature");
  reference_input.label.set("Reference");
  // The reference input gets no handler for the calculation: its latest value is read when the
  // next pressure sample arrives.
  temperature_input.get(EVENT_VALUE_CHANGED).connect([this] { updateTemperature(); });
  pressure_input.get(EVENT_VALUE_CHANGED).connect([this] { updatePressureRaw(); });
  // Second stage of the pressure path: updatePressureRaw does not call updatePressure, this event
  // does. Without it pressure, its average and its interlock would stand still.
  pressure_raw.get(EVENT_VALUE_CHANGED).connect([this] { updatePressure(); });
  // A braced list in a range-for needs one element type, hence the casts to the shared base
  // InterlockIO. updateState walks the same three locks; a lock added to one list belongs in the
  // other as well.
  for (InterlockIO* lock : {static_cast<InterlockIO*>(&reference_range_interlock),
                            static_cast<InterlockIO*>(&pressure_interlock),
                            static_cast<InterlockIO*>(&luminox_state_interlock)})
    lock->get(EVENT_VALUE_CHANGED).connect([this] { updateState(); });
  get(EVENT_NODE_INITIALIZED).connect([this] {
    // Written before the evaluation so that the state has a value even if updateState returns
    // early.
    state.value.set("not_ready");
    updateState();
  });
}

JA52RemoteSensor::~JA52RemoteSensor() = default;

// Scales by 100, so an input of 0.253 becomes 25.3 °C. The unconditional write passes on a sample
// even when it equals the last one.
void JA52RemoteSensor::updateTemperature() { temperature.value.setAlways(temperature_input.value.get() * 100.0); }

void JA52RemoteSensor::updatePressureRaw() {
  // The negated comparison also rejects a NaN reference, which a plain "reference <= minimum"
  // would let through. On rejection pressure_raw keeps its last value and nothing further along
  // the path runs.
  const double reference = reference_input.value.get();
  if (!(reference > kReferenceMinimum)) return;
  // A shift of the reference away from 4.5 is taken out of the input before scaling. With
  // reference 4.5 and input 2.1 the result is 2.1 * 0.5 - 1.0 = 0.05 psi; with reference 5.0 an
  // input of 2.6 gives the same 0.05.
  pressure_raw.value.setAlways((pressure_input.value.get() + 4.5 - reference) * 0.5 - 1.0);
}

// Reads the offset afresh on each run, so a new offset is in effect at the latest with the next
// raw sample. A raw 0.05 psi with an offset of 0.02 gives 0.03 psi, the value that the ±0.08 psi
// default limits are compared with.
void JA52RemoteSensor::updatePressure() {
  pressure.value.setAlways(pressure_raw.value.get() - pressure_offset.value.get());
}

void JA52RemoteSensor::updateState() {
  // Interlocks can change while the node is still being set up; those events are ignored here and
  // made good by the initialisation handler.
  if (!isInitialized()) return;
  // Ready needs all three locks to have a value and that value to be 0. A lock without a value
  // counts as blocking, and the short circuit keeps its value from being read: 0, 0 and unset give
  // not_ready.
  bool ok = true;
  for (const InterlockIO* lock : {static_cast<const InterlockIO*>(&reference_range_interlock),
                                  static_cast<const InterlockIO*>(&pressure_interlock),
                                  static_cast<const InterlockIO*>(&luminox_state_interlock)})
    ok = ok && !lock->value.isUnset() && lock->value.get() == 0;
  state.value.set(ok ? "ready" : "not_ready");
}
