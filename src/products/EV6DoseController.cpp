/*
 * Turns a prescribed dose or charge into a target in converter counts for the firmware's register
 * block, and turns the block's counts back into charge, progress and prescription values. A new
 * dose updates the charge prescription, whose change reloads the target through loadPointCharge();
 * a change of scale, period or converter unit reloads it too. Charge left from an interrupted
 * session is taken off the target and added back when the block is read. These links exist once
 * onInitialized() has run, and a start from idle goes through writing the target and reading it
 * back.
 */
#include "products/EV6DoseController.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <initializer_list>

#include "core/member.h"
#include "core/table/ControlPointTable.h"
#include "devices/AnalogInIO.h"
#include "formats/HTML.h"
#include "products/EV6.h"
#include "products/controls/dose_settings.h"
#include "products/controls/dose_signals.h"
#include "std/logging.h"

namespace {

namespace ds = dose_settings;

// The column of a point's target, in sample units, in the EV6 demos' maps.
constexpr std::uint32_t kPointTargetColumn = 2;

VTree ev6_dose_controller_defaults(const VTree& tree) {
  return VTree()
      .set("name", "ev6_dose_controller")
      .set("label", "Dose Controller")
      .set("detail",
           "Real-time dose controller. Capable of monitoring, integrating, and dynamic intensity modulation to "
           "deliver one or more predefined charges (doses).")
      .set("icon", "prescription")
      .merge(tree);
}

}  // namespace

EV6DoseController::EV6DoseController(const VTree& tree, AdminManager& admin, ControlPointTable& table,
                                     AnalogInIO& scale_channel, AnalogInIO& shown_channel, EV6& product)
    : Controller(ev6_dose_controller_defaults(tree), admin, table),
      scale_channel_(scale_channel),
      shown_channel_(shown_channel),
      product_(product),
      dose_to_charge_expression(ds::setting(this, "dose_to_charge_expression", "Dose to Charge Expression",
                                            "The expression model used to convert from dose units into charge units.",
                                            "x", nullptr, "config", "protected")),
      dose_prescription(ds::setting(this, "dose_prescription", "Dose Prescription",
                                    "The prescription in real dose units to target.", "0", "MU", "prescription",
                                    "prescription")),
      charge_prescription(ds::setting(this, "charge_prescription", "Charge Prescription",
                                      "The prescription based on charge units.", "1000", "nC", "prescription",
                                      "prescription")),
      point_charge_prescription(ds::read_only(ds::setting(this, "point_charge_prescription",
                                                          "Point Charge Prescription",
                                                          "The charge prescription for the current control point.",
                                                          "0", "nC", nullptr, nullptr))),
      charge_prescription_resolution(ds::read_only(
          ds::setting(this, "charge_prescription_resolution", "Charge Prescription Resolution",
                      "The resolution of the charge prescription.", "0", "nC", nullptr, nullptr))),
      charge_accumulation(ds::read_only(ds::setting(this, "charge_accumulation", "Charge Accumulation",
                                                    "The accumulated input charge during the session.", "0", "nC",
                                                    "accumulation", nullptr)
                                            .set("format", "+.4f"))),
      in_gate(member::tree(this, "in_gate")),
      in_safety(member::tree(this, "in_safety")),
      in_point_start(member::tree(this, "in_point_start")),
      out_point_started(member::tree(this, "out_point_started")),
      out_point_done(member::tree(this, "out_point_done")),
      out_dose_enable(member::tree(this, "out_dose_enable")),
      out_q_pulse(member::tree(this, "out_q_pulse")),
      dose_limits(*this, dose_prescription, charge_prescription, point_charge_prescription, charge_accumulation),
      dose_prescription_limit_interlock(dose_limits.dose_prescription_limit_interlock),
      charge_prescription_limit_interlock(dose_limits.charge_prescription_limit_interlock),
      stopping_overdose_interlock(dose_limits.stopping_overdose_interlock),
      pausing_overdose_interlock(dose_limits.pausing_overdose_interlock) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

// The connections in inputs_ sit on the scale channel and the converter, which belong to other
// objects, and their callbacks capture this. They are cut here so that a later change there cannot
// call into a destroyed controller.
EV6DoseController::~EV6DoseController() {
  for (const Disconnector& disconnect : inputs_) disconnect();
}

void EV6DoseController::onInitialized() {
  // The stores were loaded before: the charge of a session the program did
  // not see end is still in the accumulation, the firmware's is not.
  carried_.restore(*this, charge_accumulation);
  dose_prescription.get(EVENT_VALUE_CHANGED).connect([this] { updateChargePrescription(); });
  // Runs before the charge_prescription handler is connected, so this first update does not load
  // the target by itself; the explicit loadPointCharge() below does it once. From then on a dose
  // change reaches the register through the two handlers in turn.
  updateChargePrescription();
  charge_prescription.get(EVENT_VALUE_CHANGED).connect([this] { loadPointCharge(); });
  loadPointCharge();
  dose_to_charge_expression.get(EVENT_VALUE_CHANGED).connect([this] { updateChargePrescription(); });
  // The target is in the counts of the conversion it was computed with: a
  // change of it computes the target again.
  delta_time.get(EVENT_VALUE_CHANGED).connect([this] { onConversionChanged(); });
  // This assignment replaces the list, so the converter unit's connection has to be appended after
  // it, or the destructor would not disconnect it.
  inputs_ = charge_counts::watch(scale_channel_, [this] { onConversionChanged(); });
  inputs_.push_back(product_.adc.adc_unit.value.get(EVENT_VALUE_CHANGED).connect([this] { onConversionChanged(); }));
}

void EV6DoseController::onConversionChanged() {
  SessionLock lock(*this);
  loadPointCharge();
}

// While unlockedRegisters() gives null, loadPointCharge() returns without writing. This hook makes
// up for that by computing the target again from the current settings.
void EV6DoseController::registersUnlocked() { onConversionChanged(); }

// --- conversions ------------------------------------------------------------------------

bool EV6DoseController::isChargeMode() const {
  const SelectIO& unit = product_.adc.adc_unit;
  // The unset test comes first so that the value is not read before it exists; an unset unit
  // counts as not being in charge mode.
  return !unit.value.isUnset() && unit.value.get() == "adc_unit_pC";
}

// Built anew on each call from the channel's scale, the period in seconds and the converter mode,
// so no stale factor is kept. Both directions use it, which makes counts and charge agree as long
// as the settings stay the same between the two.
charge_counts::Conversion EV6DoseController::conversion() const {
  return charge_counts::of(scale_channel_, AnalogIO::valueIn(delta_time, "s"), isChargeMode());
}

// Besides converting, this publishes the charge prescription's resolution from the channel's
// scale. With a period of zero it returns 0 counts and leaves the published resolution as it was.
double EV6DoseController::chargeToCounts(double coulombs) {
  if (delta_time.value.get() == 0) return 0.0;
  charge_prescription_resolution.value.set(scale_channel_.fixedPointLsb());
  return charge_counts::to_counts(conversion(), coulombs);
}

double EV6DoseController::countsToCharge(double counts) { return charge_counts::to_coulombs(conversion(), counts); }

// --- settings -----------------------------------------------------------------------------

void EV6DoseController::updateChargePrescription() {
  ds::follow_dose(dose_prescription, dose_to_charge_expression, charge_prescription);
}

// Writes the charge still to be delivered, in counts. It needs the unlocked register block and
// otherwise does nothing, so it may be called at any time a setting changes.
void EV6DoseController::loadPointCharge() {
  EV6ControllerRegisters* block = unlockedRegisters();
  if (!block) return;
  if (table().hasRows()) {
    // With a map loaded the targets come from its rows, so the single target is held at zero;
    // targetReadBack() expects exactly this zero.
    store(block->point_charge_target, 0.0f);
    return;
  }
  // Both amounts are in coulombs here. With 1000 nC prescribed and 400 nC carried over, 600 nC
  // remain; with 1200 nC carried over the difference is negative and the target becomes 0.
  const double coulombs = std::max(0.0, AnalogIO::valueIn(charge_prescription, "C") - carried_.coulombs());
  const double counts = chargeToCounts(coulombs);
  // A target past the single-precision range would be one the firmware never
  // reaches: none is written, and the start is refused.
  const auto target = static_cast<float>(counts);
  // This is false for NaN as well as for infinity, so a conversion that gives no usable number is
  // treated like one that is too large.
  const bool fits = std::isfinite(target);
  unfit_.store(!fits, std::memory_order_relaxed);
  // Keeps the very float that goes into the block, including the zero that replaces an unfit
  // target, because targetReadBack() compares against this copy.
  written_target_.store(fits ? target : 0.0f, std::memory_order_relaxed);
  store(block->point_charge_target, fits ? target : 0.0f);
}

// Tells whether the block holds the target last written. Without registers there is nothing to
// compare, and that counts as a match.
bool EV6DoseController::targetReadBack() const {
  EV6ControllerRegisters* block = registers();
  if (!block) return true;
  const float held = load(block->point_charge_target);
  const float written = table().hasRows() ? 0.0f : written_target_.load(std::memory_order_relaxed);
  // Compares bit patterns, not numbers: 0.0 and -0.0 count as different, and a NaN in the register
  // cannot match the finite value written.
  return std::bit_cast<std::uint32_t>(held) == std::bit_cast<std::uint32_t>(written);
}

// --- periodic read ------------------------------------------------------------------------

void EV6DoseController::accumulateActiveTime() {
  Controller::accumulateActiveTime();
  dose_signals::read_block(*this, unlockedRegisters(), [this](EV6ControllerRegisters& block) {
    const float target = load(block.point_charge_target);
    const float accumulated = load(block.charge_accumulation);
    // The block holds the rest of an interrupted session's prescription; the
    // prescription the overdose checks compare with is this side's own: the
    // charge prescription, or the current point's target of the map (in
    // sample units).
    const double carried = carried_.coulombs();
    // The firmware counts from zero in a resumed session, so the carried charge is added: 400 nC
    // carried and 300 nC accumulated show as 700 nC delivered.
    const double delivered = carried + countsToCharge(accumulated);
    double prescription = AnalogIO::valueIn(charge_prescription, point_charge_prescription.units.get());
    if (table().hasRows()) {
      const std::uint32_t index = control_point_index.value.get();
      // An index past the last row, or a map with fewer than three columns, gives a prescription
      // of 0 instead of a read outside the table.
      const bool held = index < table().table.rowCount() && kPointTargetColumn < table().table.columnCount();
      // The cell stores the float's 32 bits, so they are reinterpreted; a numeric conversion would
      // turn them into a huge integer value.
      const float counts = held ? std::bit_cast<float>(table().table.cell(index, kPointTargetColumn)) : 0.0f;
      prescription = point_charge_prescription.units.converterFrom("C")(countsToCharge(counts));
    }
    // Set before the accumulation, so that whatever reacts to the new charge already finds the
    // prescription that belongs to it.
    point_charge_prescription.value.set(prescription);
    charge_accumulation.value.set(charge_accumulation.units.converterFrom("C")(delivered));
    // The register holds the remainder, so the carried charge is added to it too. With 400 nC
    // carried, a 600 nC target and 700 nC delivered, progress is 700 / 1000 = 0.7. A whole of zero
    // reports 0 to avoid the division.
    const double whole = carried + countsToCharge(target);
    const double progress = whole == 0.0 ? 0.0 : delivered / whole;
    point_progress.value.set(progress);
  });
}

// --- session ----------------------------------------------------------------------------------

void EV6DoseController::onEvaluate() { showSessionState(); }

// Checks what stands in the way of a start before the base class acts. Both refusals refresh the
// buttons and return, so Controller::start() is not reached.
void EV6DoseController::start() {
  SessionLock lock(*this);
  if (isResetCommanded() && isStartAllowed() &&
      !carried_.allowsStart(*this, AnalogIO::valueIn(charge_prescription, "nC"), table().hasRows())) {
    refreshButtons();
    return;
  }
  // The target is prepared just for a start from idle. In any other state the block is left alone,
  // since a session may already be counting towards its target.
  if (isIdle()) {
    const bool written = charge_counts::targets_for_start(
        *this, [this] { return conversion(); }, [this] { loadPointCharge(); }, unfit_,
        [this] { return targetReadBack(); });
    if (!written) {
      refreshButtons();
      return;
    }
  }
  Controller::start();
}

void EV6DoseController::resetController() {
  SessionLock lock(*this);
  Controller::resetController();
  // The operator's reset, and only it, lets an interrupted session's charge go.
  if (isResetCommanded() && carried_.any()) {
    // Cleared before the reload because loadPointCharge() subtracts it: with 1000 nC prescribed
    // and 400 nC carried, the target goes from 600 nC back to 1000 nC.
    carried_.clear();
    loadPointCharge();
  }
}

// --- page ---------------------------------------------------------------------------------------

HTML& EV6DoseController::renderHook(HTML& element) const {
  Controller::renderHook(element);
  HTML& section = element.addSection("", "Dosimetry Control", "prescription");
  section.setAttribute("open", true);
  // The entries are of different types, so they are listed as pointers to their common base. The
  // channel shown here is passed in separately from the one that scales the charge.
  for (const IOBase* io : std::initializer_list<const IOBase*>{&dose_prescription, &charge_prescription,
                                                               &shown_channel_, &charge_accumulation, &time_elapsed,
                                                               &time_active})
    io->renderPreviewHTML(section).addClass("bp5-inline");
  return element;
}
