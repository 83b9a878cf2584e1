/*
 * Doses a prescribed charge through firmware registers: it turns prescriptions, thresholds and
 * times into sample counts and fixed-point charge, and turns the firmware's accumulations back
 * into nC. Value-changed handlers wired in onInitialized() rewrite the registers a setting feeds,
 * and a changed conversion rewrites them together with the table's point targets. Two modes run
 * through the code: without table rows the session has one charge target, with rows each point
 * carries its own and the session target is zero. Charge carried over from an interrupted session
 * is taken off the target and added to the readings. start() writes the targets anew and goes on
 * only when that succeeded.
 */
#include "products/controls/DoseController.h"

#include <algorithm>
#include <bit>
#include <initializer_list>

#include "core/ZeroIO.h"
#include "core/member.h"
#include "core/table/ControlPointTable.h"
#include "devices/AnalogInBaseIO.h"
#include "devices/AnalogInIO.h"
#include "products/controls/dose_settings.h"
#include "products/controls/dose_signals.h"
#include "formats/HTML.h"
#include "std/logging.h"
#include "std/unit_table.h"
#include "std/x2x.h"

namespace {

namespace ds = dose_settings;

namespace dr = dose_registers;

VTree dose_controller_defaults(const VTree& tree) {
  return VTree()
      .set("name", "dose_controller")
      .set("label", "Dose Controller")
      .set("detail",
           "Real-time dose controller. Capable of monitoring, integrating, and dynamic intensity modulation to "
           "deliver one or more predefined charges (doses).")
      .set("icon", "prescription")
      .merge(tree);
}

// Every interlock made through this helper begins switched off, so the limits and times the other
// helpers put on top are presets for whoever enables it.
VTree dose_disabled_interlock(Vertex* permit, const char* name, const char* label, const char* detail) {
  return member::tree(permit, name, label, detail).set("enabled/value", "false");
}

// A range on the observed current, checked only after `seconds`.
VTree dose_current_range(VTree tree, const char* lower, const char* upper, const char* seconds) {
  // A null argument leaves that setting out of the tree. The disabled-current interlock uses this:
  // it passes null for the lower limit and so sets only an upper one of 1 nA.
  if (lower) tree.set("lower_limit/value", lower).set("lower_limit/units", "nA");
  if (upper) tree.set("upper_limit/value", upper).set("upper_limit/units", "nA");
  if (seconds) tree.set("condition_time/value", seconds);
  return tree;
}

// The polarity says in which state of the enabling input the range applies: "true" for the
// depositing and enabled ranges, "false" for the limit that holds while the dose is disabled. None
// of the three latches.
VTree dose_current_while_enabled(VTree tree, const char* polarity) {
  return tree.set("latching/value", "false").set("enable_polarity/value", polarity);
}

// Shared by the stopping and the pausing permit, so both presets stay equal. The faulty level is
// false, and it has to last 0.5 s.
VTree dose_safety_state(Vertex* permit) {
  return dose_disabled_interlock(permit, "safety_state_interlock", "Safety Input State",
                                 "The safety input must be in the safe state.")
      .set("latching/value", "false")
      .set("fault_polarity/value", "false")
      .set("condition_time/value", "0.5");
}

// The opposite polarity of the safety state: here true is the faulty level, and with a condition
// time of 0 no delay is granted.
VTree dose_overrange(Vertex* permit) {
  return dose_disabled_interlock(permit, "overrange_interlock", "Channel Overrange",
                                 "No channels can be in an overrange state.")
      .set("latching/value", "false")
      .set("fault_polarity/value", "true")
      .set("condition_time/value", "0");
}

// Cells are plain 32-bit words, and a float lies in one as its bit pattern. The cast must keep the
// bits: 0x3F800000 reads as 1.0, where a numeric conversion would give 1065353216.
float dose_cell_float(const ControlPointTable& table, std::uint32_t row, std::uint32_t column) {
  return std::bit_cast<float>(table.table.cell(row, column));
}

// The word at `column` is the low half and the next one the high half, the order
// dose_set_cell_int64() writes. The two must change together.
std::int64_t dose_cell_int64(const ControlPointTable& table, std::uint32_t row, std::uint32_t column) {
  return dr::combine(table.table.cell(row, column), table.table.cell(row, column + 1));
}

void dose_set_cell_int64(ControlPointTable& table, std::uint32_t row, std::uint32_t column, std::int64_t value) {
  // Going through the unsigned type makes the shift and the truncation plain bit operations for
  // negative charges too. For example, -1 becomes 0xFFFFFFFF in both cells, and 2^32 + 5 becomes 5
  // in the first and 1 in the second.
  const auto bits = static_cast<std::uint64_t>(value);
  table.table.setCell(row, column, static_cast<std::uint32_t>(bits));
  table.table.setCell(row, column + 1, static_cast<std::uint32_t>(bits >> 32));
}

}  // namespace

// The interlocks hang on three permits: background current and offset correction on ready_permit,
// which is about starting; current ranges, overrange and safety on stopping_permit; overrange and
// safety state once more on pausing_permit, so either reaction can be enabled by itself. The
// depositing range is switched by dose_depositing, the enabled and disabled ones by the dose
// enable output. The disabled limit compares the absolute value, so -1.5 nA violates its preset of
// 1 nA just as 1.5 nA does.
DoseController::DoseController(const VTree& tree, AdminManager& admin, ControlPointTable& table,
                               AnalogInIO& scale_input, AnalogInBaseIO& observed_input)
    : Controller(dose_controller_defaults(tree), admin, table),
      scale_input_(scale_input),
      observed_input_(observed_input),
      dose_to_charge_expression(ds::setting(this, "dose_to_charge_expression", "Dose to Charge Expression",
                                            "The expression model used to convert from dose units into charge units.",
                                            "x", nullptr, "config", "protected")),
      threshold_current(ds::setting(this, "threshold_current", "Threshold Current",
                                    "The current threshold that will be used to determine if the dose is enabled.",
                                    "1", "nA", "config", "protected")),
      shutoff_time(
          ds::setting(this, "shutoff_time", "Shutoff Time",
                      "The time in microseconds to turn off the radiation source, used to compensate for various "
                      "system delays. Also known as the look-ahead compensation factor.",
                      "50", "\u00b5s", "config", "protected")),
      dose_prescription(ds::setting(this, "dose_prescription", "Dose Prescription",
                                    "The prescription in real dose units to target.", "0", "MU", "prescription",
                                    "prescription")),
      charge_prescription(ds::setting(this, "charge_prescription", "Charge Prescription",
                                      "The prescription based on charge units.", "1000", "nC", "prescription",
                                      "prescription")),
      point_charge_prescription(ds::read_only(
          ds::setting(this, "point_charge_prescription", "Point Charge Prescription",
                      "The charge prescription for the current control point.", "0", "nC", nullptr, nullptr))),
      charge_prescription_resolution(
          ds::read_only(ds::setting(this, "charge_prescription_resolution", "Charge Prescription Resolution",
                                     "The resolution of the charge prescription.", "0", "nC", nullptr, nullptr))),
      dose_detected(ds::read_only(ds::setting(this, "dose_detected", "Dose Detected",
                                               "True when the current threshold has been exceeded.", "false", nullptr,
                                               nullptr, nullptr))),
      dose_depositing(
          ds::read_only(ds::setting(this, "dose_depositing", "Dose Depositing",
                                     "True when the current threshold has been exceeded and the dose is enabled.",
                                     "false", nullptr, nullptr, nullptr))),
      charge_accumulation(ds::read_only(ds::setting(this, "charge_accumulation", "Charge Accumulation",
                                                     "The accumulated input charge during the session.", "0", "nC",
                                                     "accumulation", nullptr)
                                             .set("format", "+.4f"))),
      charge_accumulation_carry(
          ds::read_only(member::tree(this, "charge_accumulation_carry", "Charge Accumulation Carry",
                                      "The number of carry over bits in the charge accumulator."))
              .set("hidden", "true")),
      point_charge_accumulation(ds::read_only(
          ds::setting(this, "point_charge_accumulation", "Point Charge Accumulation",
                      "The accumulated input charge during the control point.", "0", "nC", "accumulation", nullptr)
              .set("format", "+.4f"))),
      time_dose_enabled(ds::read_only(ds::setting(this, "time_dose_enabled", "Time Dose Enabled",
                                                   "The time during the session that the dose was enabled.", "0", "s",
                                                   "accumulation", nullptr))),
      q_pulse_dose(ds::setting(this, "q_pulse_dose", "Q-Pulse Dose", "The designated amount of MU per Q-Pulse.", "0",
                               "MU", "config", "protected")),
      q_pulse_charge(ds::setting(this, "q_pulse_charge", "Q-Pulse Charge",
                                 "The designated amount of charge per Q-Pulse.", "0.1", "nC", "config", "protected")),
      q_pulse_min_width(ds::setting(this, "q_pulse_min_width", "Q-Pulse Min Width",
                                    "The minimum allowable width of a single Q-Pulse.", "10", "\u03bcs", "config",
                                    "protected")),
      q_pulse_count(
          ds::read_only(member::tree(this, "q_pulse_count", "Q-Pulse Count", "The accumulated number of Q-Pulses.")
                             .set("store", "accumulation")
                             .set("reset_button/hidden", "false"))),
      q_pulse_charge_integral(
          ds::read_only(ds::setting(this, "q_pulse_charge_integral", "Q-Pulse Charge Integral",
                                     "The total amount of accumulated charge sent out as pulses. Should be "
                                     "equal to the count times the Q-Pulse charge.",
                                     "0.1", "nC", nullptr, nullptr))),
      intensity_control(member::tree(this, "intensity_control")),
      in_gate(member::tree(this, "in_gate")),
      in_safety(member::tree(this, "in_safety")),
      in_point_start(member::tree(this, "in_point_start")),
      out_point_started(member::tree(this, "out_point_started")),
      out_point_done(member::tree(this, "out_point_done")),
      out_dose_enable(member::tree(this, "out_dose_enable")),
      out_q_pulse(member::tree(this, "out_q_pulse")),
      out_beam_shutoff(member::tree(this, "out_beam_shutoff")),
      pru_to_charge_scalar(ds::read_only(member::tree(this, "pru_to_charge_scalar", "Current to Charge Scalar",
                                                       "The scalar used to convert from current to charge."))
                               .set("value", "1")
                               .set("hidden", "true")),
      dose_limits(*this, dose_prescription, charge_prescription, point_charge_prescription, point_charge_accumulation),
      dose_prescription_limit_interlock(dose_limits.dose_prescription_limit_interlock),
      charge_prescription_limit_interlock(dose_limits.charge_prescription_limit_interlock),
      stopping_overdose_interlock(dose_limits.stopping_overdose_interlock),
      pausing_overdose_interlock(dose_limits.pausing_overdose_interlock),
      background_current_range_interlock(
          dose_current_range(
              dose_disabled_interlock(&ready_permit, "background_current_range_interlock", "Background Current Range",
                                      "The background current must be within the safe range before starting."),
              "-0.1", "0.1", "0.1"),
          observed_input, {observed_input}),
      offset_correction_limit_interlock(
          dose_disabled_interlock(&ready_permit, "offset_correction_limit_interlock", "Offset Correction Limit",
                                  "The offset correction must be bellow the safe limit before starting.")
              .set("upper_limit/value", "5")
              .set("upper_limit/units", "nA"),
          observed_input.zeroIO(), {observed_input.zeroIO()}),
      depositing_current_range_interlock(
          dose_current_while_enabled(
              dose_current_range(
                  dose_disabled_interlock(
                      &stopping_permit, "depositing_current_range_interlock", "Depositing Current Range",
                      "The dose rate, while the dose is enabled and detected, must be within a safe range."),
                  "10", "10000", "0.1"),
              "true"),
          dose_depositing, observed_input, {observed_input, dose_depositing}),
      enabled_current_range_interlock(
          dose_current_while_enabled(
              dose_current_range(
                  dose_disabled_interlock(&stopping_permit, "enabled_current_range_interlock", "Enabled Current Range",
                                          "The dose rate, while the dose is enabled, must be within a safe range."),
                  "-5", "10000", "0.1"),
              "true"),
          out_dose_enable.digital, observed_input, {observed_input, out_dose_enable.digital}),
      disabled_current_limit_interlock(
          dose_current_while_enabled(
              dose_current_range(dose_disabled_interlock(
                                     &stopping_permit, "disabled_current_limit_interlock", "Disabled Current Limit",
                                     "The dose rate, while the dose is disabled, must be below the safe limit."),
                                 nullptr, "1", "0.1"),
              "false")
              .set("absolute/value", "true"),
          out_dose_enable.digital, observed_input, {observed_input, out_dose_enable.digital}),
      stopping_overrange_interlock(dose_overrange(&stopping_permit), observed_input.overrange),
      safety_depositing_agreement_interlock(
          dose_disabled_interlock(&stopping_permit, "safety_depositing_agreement_interlock",
                                  "Safety and Depositing Agreement",
                                  "The safety input and depositing status must agree.")
              .set("latching/value", "true")
              .set("inverted/value", "true")
              .set("condition_time/value", "0.5"),
          in_safety.digital, dose_depositing),
      stopping_safety_state_interlock(dose_safety_state(&stopping_permit), in_safety.digital),
      pausing_safety_state_interlock(dose_safety_state(&pausing_permit), in_safety.digital),
      pausing_overrange_interlock(dose_overrange(&pausing_permit), observed_input.overrange) {
  // pruToCharge() reads its factor through this pointer, so it has to be set before the first
  // reading is converted.
  charge_scalar_ = &pru_to_charge_scalar.value;
  // After the base's own initialisation, which clears the register lock.
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

DoseController::~DoseController() {
  // The handlers kept in inputs_ sit on the two analog inputs, which this object only refers to,
  // and they capture `this`. Left connected, they could be called after the controller is gone.
  for (const Disconnector& disconnect : inputs_) disconnect();
}

void DoseController::onInitialized() {
  // The stores were loaded before: the charge of a session the program did
  // not see end is still in the accumulation, the firmware's is not.
  carried_.restore(*this, charge_accumulation);
  // The pattern from here on is to connect first and then call the same method once, because a
  // value loaded from the stores raises no event here any more. The carried charge has to be
  // restored before this, since the targets written below are what remains after it.
  dose_prescription.get(EVENT_VALUE_CHANGED).connect([this] { updateChargePrescription(); });
  updateChargePrescription();
  charge_prescription.get(EVENT_VALUE_CHANGED).connect([this] {
    writeChargeTarget();
    updatePointChargePrescription();
  });
  // Needed although updateChargePrescription() has already run: it did so before the handler of
  // charge_prescription was connected, so nothing has written the target yet.
  writeChargeTarget();
  // Also between sessions: the charge of an interrupted session is in the
  // point's accumulation from the first read on, and the overdose checks
  // compare it with this.
  updatePointChargePrescription();
  q_pulse_dose.get(EVENT_VALUE_CHANGED).connect([this] { updateQPulseCharge(); });
  updateQPulseCharge();
  q_pulse_charge.get(EVENT_VALUE_CHANGED).connect([this] { writeQPulseCharge(); });
  writeQPulseCharge();
  q_pulse_min_width.get(EVENT_VALUE_CHANGED).connect([this] { writeQPulseMinWidth(); });
  writeQPulseMinWidth();
  // Both derived charges go through this expression, so both are computed again. The registers
  // follow by way of the handlers of charge_prescription and q_pulse_charge.
  dose_to_charge_expression.get(EVENT_VALUE_CHANGED).connect([this] {
    updateChargePrescription();
    updateQPulseCharge();
  });
  threshold_current.get(EVENT_VALUE_CHANGED).connect([this] { updateThreshold(); });
  // The threshold is kept in the units of the observed input, so a change of those units makes the
  // stored number wrong even when the setting itself stays the same.
  inputs_.push_back(observed_input_.units.get(EVENT_VALUE_CHANGED).connect([this] { updateThreshold(); }));
  updateThreshold();
  shutoff_time.get(EVENT_VALUE_CHANGED).connect([this] { clampShutoffTime(); });
  delta_time.get(EVENT_VALUE_CHANGED).connect([this] { updateChargeScalar(); });
  inputs_.push_back(scale_input_.sample_scalar.get(EVENT_VALUE_CHANGED).connect([this] { updateChargeScalar(); }));
  updateChargeScalar();
  // Every charge the firmware was given is in the counts of the conversion
  // it was computed with: a change of it computes them all again.
  delta_time.get(EVENT_VALUE_CHANGED).connect([this] { onConversionChanged(); });
  for (Disconnector& watching : charge_counts::watch(scale_input_, [this] { onConversionChanged(); }))
    inputs_.push_back(std::move(watching));
}

void DoseController::onConversionChanged() {
  // Held over both writes, so that start() and resetController(), which take the same lock, can't
  // run between the settings and the point targets. The two write methods take no lock themselves,
  // which lets start() call them under its own.
  SessionLock lock(*this);
  writeSettings();
  writePointTargets();
}

// Settings changed while the registers were locked were not written, as the write methods return
// early then. Writing everything again here catches up with them.
void DoseController::registersUnlocked() { onConversionChanged(); }

// --- conversions ------------------------------------------------------------------------

double DoseController::deltaTimeIn(StringView unit) const { return AnalogIO::valueIn(delta_time, unit); }

// Built from the live input and sample period at each call and never kept, so a target always uses
// the scaling of the moment. Values already written do not follow by themselves;
// onConversionChanged() renews them.
charge_counts::Conversion DoseController::conversion() const {
  return charge_counts::of(scale_input_, deltaTimeIn("s"), false);
}

float DoseController::chargeToPRU(const float& charge) {
  // Without a sample period a charge has no equivalent in counts, so 0 is returned and the
  // resolution shown to the operator stays as it was. Otherwise each conversion also refreshes
  // that resolution. The charge is expected in coulombs.
  if (delta_time.value.get() == 0) return 0.0f;
  charge_prescription_resolution.value.set(scale_input_.fixedPointLsb());
  return static_cast<float>(charge_counts::to_counts(conversion(), charge));
}

// The result is in nC, while pruCharge(), the other direction, takes coulombs. With a scalar of
// 1e-7 nC per count, 10,000,000 counts are 1 nC.
double DoseController::pruToCharge(const std::int64_t& raw) const {
  return static_cast<double>(raw) * charge_scalar_->get();
}

std::int64_t DoseController::pruCharge(double coulombs) {
  const float counts = chargeToPRU(static_cast<float>(coulombs));
  // A charge outside the firmware's range is written as 0 rather than as a wrapped number, and
  // unfit_ records that it happened. The flag is only raised here; start() clears it before it
  // writes the targets and hands it to the check that follows.
  if (!dr::fits_pru_charge(counts)) {
    unfit_.store(true, std::memory_order_relaxed);
    return 0;
  }
  return dr::pru_charge(counts);
}

void DoseController::updateChargeScalar() {
  const IO<float>& scalar = scale_input_.sample_scalar;
  // One count is a current of so many nA lasting one sample, so its charge is that current times
  // the period in seconds, which gives nC. At 0.001 nA per count and a period of 0.0001 s the
  // scalar is 1e-7 nC.
  const auto per_sample = static_cast<float>(scalar.units.converterTo("nA")(scalar.value.get()));
  pru_to_charge_scalar.value.set(static_cast<double>(per_sample) * deltaTimeIn("s"));
}

// --- settings -----------------------------------------------------------------------------

void DoseController::updateChargePrescription() {
  // Only the charge setting is written here. Its own change handler then brings the firmware
  // target and the point prescription up to date, so an operator's direct edit of the charge takes
  // the same path.
  ds::follow_dose(dose_prescription, dose_to_charge_expression, charge_prescription);
}

void DoseController::updateQPulseCharge() { ds::follow_dose(q_pulse_dose, dose_to_charge_expression, q_pulse_charge); }

void DoseController::writeChargeTarget() {
  DoseControllerRegisters* block = unlockedRegisters();
  if (!block) return;
  // With rows the points carry the targets, and the session target must not end the dose beside
  // them. The 0 is remembered as well, because targetsReadBack() compares the register with
  // written_target_.
  if (table().hasRows()) {
    written_target_.store(0, std::memory_order_relaxed);
    dr::zero(block->session_charge_target);
    return;
  }
  // Only what is still owed is targeted: for a prescription of 1000 nC with 300 nC carried over,
  // the firmware gets the counts of 700 nC. It starts counting from zero and knows nothing of the
  // earlier part.
  const std::int64_t target = pruCharge(remainingPrescriptionC());
  written_target_.store(target, std::memory_order_relaxed);
  dr::write_int64(block->session_charge_target, target);
  dr::write_int64(block->session_charge_target_copy, target);
}

void DoseController::writeQPulseCharge() {
  if (DoseControllerRegisters* block = unlockedRegisters())
    dr::write_int64(block->q_pulse_charge, pruCharge(AnalogIO::valueIn(q_pulse_charge, "C")));
}

void DoseController::writeQPulseMinWidth() {
  // The clamped width is put back into the setting, so the page shows what the firmware got. The
  // register takes 200 counts per microsecond: 10 becomes 2000, and the upper bound of 1e6 becomes
  // 200,000,000, which still fits 32 bits.
  const double width = std::clamp(q_pulse_min_width.value.get(), 0.0, 1e6);
  q_pulse_min_width.value.set(width);
  if (DoseControllerRegisters* block = unlockedRegisters())
    dr::store(block->q_pulse_min_width, x2x::saturate<std::uint32_t>(width * 200.0));
}

void DoseController::writeThresholdCharge(DoseControllerRegisters& block) {
  // The firmware's threshold is the charge of one sample, so the current is multiplied by the
  // sample period: 1 nA over 0.0001 s is 1e-13 C. It therefore depends on delta_time too, whose
  // changes arrive here through writeSettings().
  const double per_sample = AnalogIO::valueIn(threshold_current, "A") * deltaTimeIn("s");
  dr::store(block.threshold_charge, dr::pru_charge32(chargeToPRU(static_cast<float>(per_sample))));
}

void DoseController::updateThreshold() {
  // Converted to the units of the observed input, so updateDoseDetection() can compare the two
  // numbers directly on each pass without converting.
  const double threshold = AnalogIO::valueIn(threshold_current, observed_input_.units.get());
  threshold_.store(static_cast<float>(threshold), std::memory_order_relaxed);
  // Whenever a block is attached: the firmware's beam detection follows the
  // threshold also while the register lock is held.
  if (DoseControllerRegisters* block = registers()) writeThresholdCharge(*block);
}

void DoseController::clampShutoffTime() {
  const double sample = unit_table::convert(delta_time.units.get(), shutoff_time.units.get(), delta_time.value.get());
  const double time = shutoff_time.value.get();
  // A negative time becomes 0 and a long one is cut to kMaxSamples sample periods. Clamping a
  // clamped value changes nothing, so the write below, which touches the very setting whose change
  // leads here, settles after one correction.
  const double clamped = std::max(0.0, std::min(time, dr::kMaxSamples * sample));
  if (clamped != time) shutoff_time.value.set(clamped);
}

void DoseController::writeSettings() {
  // Each method below checks for itself as well, since each is also called from handlers of its
  // own. The check here only spares the work when nothing can be written.
  if (!unlockedRegisters()) return;
  writeQPulseCharge();
  writeQPulseMinWidth();
  writeChargeTarget();
  writeIntensitySettings();
}

void DoseController::writeIntensitySettings() {
  DoseControllerRegisters* block = unlockedRegisters();
  if (!block) return;
  DoseIntensityControl& ic = intensity_control;
  dr::store(block->intensity_enabled, ic.enabled.isTrue() ? 1 : 0);
  const double dt = deltaTimeIn("s");
  // The sample counts are times divided by the period, so they can be formed only when there is
  // one.
  if (delta_time.value.get() != 0) {
    dr::store(block->warmup_samples, dr::capped_samples(AnalogIO::valueIn(ic.warmup_time, "s"), dt));
    dr::store(block->transition_samples, dr::capped_samples(AnalogIO::valueIn(ic.dt_transition, "s"), dt));
    dr::store(block->shutoff_samples, dr::capped_samples(AnalogIO::valueIn(shutoff_time, "s"), dt));
    dr::store(block->delay_after_dosing, dr::samples(AnalogIO::valueIn(ic.delay_after_dosing, "s"), dt));
  } else {
    // The firmware reads these as four-byte fields.
    dr::zero_bytes(&block->warmup_samples, 4);
    dr::zero_bytes(&block->transition_samples, 4);
    dr::zero_bytes(&block->shutoff_samples, 4);
  }
  writeThresholdCharge(*block);
  // The switching points are counted from the remaining charge, like the session target, so they
  // shift together when charge was carried over. With 1000 nC remaining and a transition estimate
  // of 100 nC, the transition lies at 900 nC.
  const double prescription = remainingPrescriptionC();
  const double transition = AnalogIO::valueIn(ic.charge_transition_est, "C");
  dr::write_int64(block->transition_charge, pruCharge(prescription - transition));
  dr::write_int64(block->high_command_min_target, pruCharge(AnalogIO::valueIn(ic.charge_target_min, "C")));
  // These two times go out twice: above as whole samples, here in seconds as floats. Both forms
  // come from the same settings and have to be written together.
  dr::store(block->transition_time, static_cast<float>(AnalogIO::valueIn(ic.dt_transition, "s")));
  dr::store(block->shutoff_time, static_cast<float>(AnalogIO::valueIn(shutoff_time, "s")));
  dr::store(block->lambda, static_cast<float>(ic.lambda.value.get()));
  dr::store(block->warmup_command, dr::command_counts(ic.warmup_cmd.value.get()));
  // Commands and switching charges exist per session or per point, never both. loadControlPoint()
  // puts the per-point ones into the table, so the session's are cleared here.
  if (table().hasRows()) {
    // The points carry their own commands and estimates.
    dr::zero_bytes(&block->low_command, 8);
    dr::zero(block->high_command_charge_target);
    dr::zero(block->shutoff_charge_target);
  } else {
    dr::store(block->low_command, dr::command_counts(ic.low_cmd.value.get()));
    dr::store(block->high_command, dr::command_counts(ic.high_cmd.value.get()));
    dr::write_int64(block->high_command_charge_target, pruCharge(prescription - AnalogIO::valueIn(ic.high_charge_est, "C")));
    dr::write_int64(block->shutoff_charge_target, pruCharge(prescription - AnalogIO::valueIn(ic.low_charge_est, "C")));
  }
}

// --- detection and the periodic read ----------------------------------------------------------

void DoseController::updateDoseDetection() {
  const float limit = threshold();
  const float current = observed_input_.value.get();
  // The sign of the threshold gives the direction of the beam current. At 1 nA a current of 1.5 nA
  // is detected and exactly 1 nA is not; at -1 nA it takes something below, such as -1.5 nA. A
  // threshold of 0 switches the comparison off and the dose counts as detected.
  bool detected = true;
  if (limit > 0)
    detected = current > limit;
  else if (limit < 0)
    detected = current < limit;
  dose_detected.value.set(detected);
  dose_depositing.value.set(detected && out_dose_enable.digital.isTrue());
}

void DoseController::readCharge(const SplitInt64& field, AnalogIO& io, double carried_nC) {
  // When the 64-bit field yields no value, the shown charge keeps its last reading instead of
  // jumping to a wrong one. The carried part is added in nC, the unit pruToCharge() returns.
  if (const std::optional<std::int64_t> raw = dr::read_int64(field)) io.value.set(carried_nC + pruToCharge(*raw));
}

void DoseController::accumulateActiveTime() {
  Controller::accumulateActiveTime();
  // Done before the register block is touched, because detection rests only on the observed input
  // and the dose enable output.
  updateDoseDetection();
  dose_signals::read_block(*this, unlockedRegisters(), [this](DoseControllerRegisters& block) {
    out_beam_shutoff.setSignal(dose_signals::record_words(block.out_beam_shutoff));
    // Without rows the session is the one point: both carry the charge of
    // an interrupted session.
    readCharge(block.point_charge, point_charge_accumulation, table().hasRows() ? 0.0 : carried_.nC());
    // The firmware counts the present session alone. With 300 nC carried over and 50 nC read, the
    // accumulation shows 350 nC, which is comparable with the full prescription.
    readCharge(block.session_charge, charge_accumulation, carried_.nC());
    readCharge(block.q_pulse_charge_integral, q_pulse_charge_integral);
    q_pulse_count.value.set(dr::load(block.q_pulse_count));
    const double prescription = point_charge_prescription.value.get();
    // Comes after point_charge_accumulation was read, so the ratio belongs to this pass: 250 nC of
    // 1000 nC is 0.25. A prescription of 0 gives 0 instead of a division by zero.
    point_progress.value.set(prescription != 0 ? point_charge_accumulation.value.get() / prescription : 0.0);
    // The intensity control's status shows what the firmware reports.
    readIntensityState();
  });
}

void DoseController::readIntensityState() {
  DoseControllerRegisters* block = unlockedRegisters();
  DoseIntensityControl& ic = intensity_control;
  // With the intensity control disabled the status values are not refreshed and keep what was read
  // last.
  if (!block || !ic.enabled.isTrue()) return;
  readCharge(block->controllable_charge_target, ic.target_dose_controllable);
  readCharge(block->high_command_charge_target, ic.high_charge_target_est);
  readCharge(block->shutoff_charge_target, ic.low_charge_target_est);
  ic.is_beam_present.value.set(dr::load(block->beam_present) != 0);
  ic.is_charge_controllable.value.set(dr::load(block->charge_controllable) != 0);
  readCharge(block->shutoff_dose_integral, ic.shutoff_dose_integral);
  ic.shutoff_time_active.value.set(static_cast<double>(dr::load(block->shutoff_time_active)));
  // Charge per sample over the sample period; without a period there is no
  // current to tell.
  const double dt = deltaTimeIn("s");
  // The register holds the charge of one sample in counts. As nC divided by seconds it is a
  // current in nA: 0.0002 nC in 0.0001 s is 2 nA.
  const double per_sample = pruToCharge(static_cast<std::int64_t>(dr::load(block->shutoff_beam_current)));
  ic.shutoff_beam_current.value.set(dt != 0 ? per_sample / dt : 0.0);
  // Loaded once, so the five flags come from the same moment. Each has its own bit and several may
  // be set: 0x0C shows the high and the low command together.
  const std::uint32_t flags = dr::load(block->intensity_flags);
  ic.flag_warmup_cmd.value.set((flags & 0x02u) != 0);
  ic.flag_high_cmd.value.set((flags & 0x04u) != 0);
  ic.flag_low_cmd.value.set((flags & 0x08u) != 0);
  ic.flag_shutoff_cmd.value.set((flags & 0x10u) != 0);
  ic.flag_shutoff_nb_cmd.value.set((flags & 0x20u) != 0);
}

// --- session ----------------------------------------------------------------------------------

void DoseController::onEvaluate() { showSessionState(); }

void DoseController::start() {
  SessionLock lock(*this);
  // The prescription is checked only for a start that begins afresh with a reset, and before
  // anything is written. A refusal leaves registers and session as they were; the buttons are
  // refreshed so the page does not keep showing the command.
  if (isResetCommanded() && isStartAllowed() && !prescriptionAllowsStart()) {
    refreshButtons();
    return;
  }
  // Targets are written only from idle. In the other states start() goes straight to the base, and
  // the targets of the running session stay untouched.
  if (isIdle()) {
    const bool written = charge_counts::targets_for_start(
        *this, [this] { return conversion(); },
        [this] {
          // Cleared right before the writes, so that only a charge of this very attempt can raise
          // it, not one left from an earlier change of a setting.
          unfit_.store(false, std::memory_order_relaxed);
          writeSettings();
          writePointTargets();
        },
        unfit_, [this] { return targetsReadBack(); });
    if (!written) {
      refreshButtons();
      return;
    }
  }
  Controller::start();
}

bool DoseController::targetsReadBack() const {
  DoseControllerRegisters* block = registers();
  // Without a register block there is nothing to compare, and the start is not held up by it.
  if (!block) return true;
  const std::int64_t written = written_target_.load(std::memory_order_relaxed);
  // The read gives an optional. An empty one never equals the written number, so a field that
  // can't be read counts as a failed read-back, not as a match.
  if (dr::read_int64(block->session_charge_target) != written) return false;
  // The second copy is not cleared for a table, and keeps its last target.
  return table().hasRows() || dr::read_int64(block->session_charge_target_copy) == written;
}

void DoseController::resetController() {
  SessionLock lock(*this);
  Controller::resetController();
  last_stored_point_ = -1;
  dose_total_ = 0.0;
  // The operator's reset, and only it, lets an interrupted session's charge go.
  if (isResetCommanded() && carried_.any()) {
    carried_.clear();
    // The target was lowered by the carried charge, so it has to be written again once that is
    // gone: in the example of 1000 nC with 300 nC carried, it goes from 700 back to 1000 nC.
    writeChargeTarget();
  }
}

double DoseController::remainingPrescriptionC() const {
  // Held at 0 from below: an interrupted session may already have passed a prescription that was
  // lowered since, and a target can't be negative.
  return std::max(0.0, AnalogIO::valueIn(charge_prescription, "C") - carried_.coulombs());
}

// planCharge() asks here for the column, while pointChargePrescription() and loadControlPoint()
// name column 2 directly. If the layout changes, all three have to follow.
std::uint32_t DoseController::chargeTargetColumn() const { return 2; }

// The cells hold coulombs, and the factor 1e9 makes nC of them: 2.5e-7 C counts as 250 nC. Summing
// in double adds no float rounding of its own, and an empty table gives 0.
double DoseController::planCharge() {
  double total = 0.0;
  const std::uint32_t rows = table().table.rowCount();
  for (std::uint32_t row = 0; row < rows; ++row)
    total += static_cast<double>(dose_cell_float(table(), row, chargeTargetColumn())) * 1e9;
  return total;
}

bool DoseController::prescriptionAllowsStart() {
  const double prescription = AnalogIO::valueIn(charge_prescription, "nC");
  if (table().hasRows()) {
    // The page shows the prescription: the points may not dose more. The
    // cells are floats, so their sum may stray in its last digits.
    const double plan = planCharge();
    // The tolerance is relative, one part in a million: for 1000 nC a plan up to 1000.001 nC
    // passes. A plan below the prescription passes as well; only dosing more is refused.
    if (plan > prescription * (1.0 + 1e-6)) {
      LOG("Error: ", getPath(), " start refused: the control points add up to ", plan,
          " nC, more than the charge prescription of ", prescription, " nC");
      return false;
    }
  }
  // Reached only when the plan itself fits. What was carried over has the last word, as it may
  // leave nothing to dose.
  return carried_.allowsStart(*this, prescription, table().hasRows());
}

// The session stays open while current is still detected, even when the base regards it as
// finished, so charge arriving after the last target still belongs to it.
bool DoseController::isSessionFinished() const { return Controller::isSessionFinished() && dose_detected.isFalse(); }

// --- control points ---------------------------------------------------------------------------

double DoseController::pointChargePrescription() {
  if (!table().hasRows()) return 0.0;
  const std::uint32_t index = control_point_index.value.get();
  // Past the last point (a finished session) there is no current row.
  if (index >= table().table.rowCount()) return 0.0;
  return static_cast<double>(dose_cell_float(table(), index, 2)) * 1e9;
}

void DoseController::updateCurrentPoint() {
  Controller::updateCurrentPoint();
  // The prescription depends on control_point_index, so it is renewed after the base has dealt
  // with the change of point.
  updatePointChargePrescription();
}

void DoseController::updatePointChargePrescription() {
  // The prescription of the point as this side holds it, not as the firmware
  // reads it back: the overdose checks compare the accumulation with it, and
  // a wrong target must not move what they compare with.
  const double prescription = table().hasRows()
                                  ? pointChargePrescription()
                                  : AnalogIO::valueIn(charge_prescription, point_charge_prescription.units.get());
  point_charge_prescription.value.set(prescription);
}

void DoseController::writePointTargets() {
  if (registersLocked() || !table().hasRows()) return;
  // Goes over every row, finished ones included, because a changed conversion makes all the counts
  // stale. The index is handed over by reference, and the loop relies on loadControlPoint()
  // leaving it alone.
  for (std::uint32_t index = 0; index < table().table.rowCount(); ++index) loadControlPoint(index, table());
}

void DoseController::loadControlPoints() { Controller::loadControlPoints(); }

void DoseController::loadControlPoint(std::uint32_t& index, ControlPointTable& points) {
  // Columns 2 and 4 to 7 are the plan as floats; 10, 11 and the pairs from 12, 14 and 20 are what
  // the firmware uses. The plan cells are only read, so this can be repeated with another
  // conversion without adding up errors. Estimates are subtracted in coulombs before converting: a
  // target of 5e-8 C with a high estimate of 1e-8 C switches at 4e-8 C.
  const double target = dose_cell_float(points, index, 2);
  const double high_estimate = dose_cell_float(points, index, 6);
  const double shutoff_estimate = dose_cell_float(points, index, 7);
  dose_set_cell_int64(points, index, 20, pruCharge(target));
  dose_set_cell_int64(points, index, 12, pruCharge(target - high_estimate));
  dose_set_cell_int64(points, index, 14, pruCharge(target - shutoff_estimate));
  points.table.setCell(index, 10, dr::command_counts(dose_cell_float(points, index, 4)));
  points.table.setCell(index, 11, dr::command_counts(dose_cell_float(points, index, 5)));
}

void DoseController::loadControlPointRange(std::uint32_t first, std::uint32_t last) {
  DoseControllerRegisters* block = registers();
  // Results are taken over only when the firmware has reported at least `last` points as done;
  // with 4 done and a `last` of 5 nothing is loaded. The block is used even under the register
  // lock, as this only reads from it.
  if (!block || dr::load(block->points_done) < last) return;
  Controller::loadControlPointRange(first, last);
}

void DoseController::loadRangePoint(std::uint32_t& index, ControlPointTable& points) {
  // The way back from loadControlPoint(): the firmware's counts become floats for display. The
  // charge in column 17 is in nC, unlike the target in column 2, which is in coulombs. The
  // duration is samples times period in ms: 5000 samples of 0.0001 s are 500 ms.
  const auto charge = static_cast<float>(pruToCharge(dose_cell_int64(points, index, 22)));
  const auto duration_ms =
      static_cast<float>(static_cast<double>(points.table.cell(index, 19)) * 1000.0 * deltaTimeIn("s"));
  points.table.setCell(index, 17, std::bit_cast<std::uint32_t>(charge));
  points.table.setCell(index, 18, std::bit_cast<std::uint32_t>(duration_ms));
}

// --- page ---------------------------------------------------------------------------------------

HTML& DoseController::renderHook(HTML& element) const {
  Controller::renderHook(element);

  HTML& accumulation = element.addSection("", "Dose Accumulation Control", "prescription");
  accumulation.setAttribute("open", true);
  // The list's type is spelled out because the members have different classes, from which no
  // common pointer type would be deduced. The order of the list is the order on the page.
  for (const IOBase* io : std::initializer_list<const IOBase*>{
           &observed_input_, &dose_detected, &dose_prescription, &charge_prescription, &point_charge_prescription,
           &charge_accumulation, &point_charge_accumulation, &time_elapsed, &time_active})
    io->renderPreviewHTML(accumulation).addClass("bp5-inline");

  HTML& pulses = element.addSection("", "Q-Pulse Charge Monitor", "pulse");
  for (const IOBase* io : std::initializer_list<const IOBase*>{&q_pulse_dose, &q_pulse_charge, &q_pulse_min_width,
                                                               &q_pulse_count, &q_pulse_charge_integral})
    io->renderPreviewHTML(pulses).addClass("bp5-inline compact");

  HTML& modelling = element.addSection("", "Dosimetry Modeling and Configuration", "lab-test");
  dose_to_charge_expression.renderPreviewHTML(modelling).addClass("bp5-fill");
  threshold_current.renderPreviewHTML(modelling).addClass("bp5-inline compact");
  shutoff_time.renderPreviewHTML(modelling).addClass("bp5-inline compact");
  return element;
}
