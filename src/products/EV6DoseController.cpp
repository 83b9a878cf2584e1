#include "products/EV6DoseController.h"

#include <algorithm>
#include <initializer_list>

#include "core/member.h"
#include "core/table/ControlPointTable.h"
#include "devices/AnalogInIO.h"
#include "formats/HTML.h"
#include "products/EV6.h"
#include "products/controls/dose_settings.h"
#include "products/controls/dose_signals.h"
#include "std/unit_table.h"

namespace {

namespace ds = dose_settings;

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
      out_q_pulse(member::tree(this, "out_q_pulse")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

EV6DoseController::~EV6DoseController() = default;

void EV6DoseController::onInitialized() {
  // The stores were loaded before: the charge of a session the program did
  // not see end is still in the accumulation, the firmware's is not.
  carried_.restore(*this, charge_accumulation);
  dose_prescription.get(EVENT_VALUE_CHANGED).connect([this] { updateChargePrescription(); });
  updateChargePrescription();
  charge_prescription.get(EVENT_VALUE_CHANGED).connect([this] { loadPointCharge(); });
  loadPointCharge();
  dose_to_charge_expression.get(EVENT_VALUE_CHANGED).connect([this] { updateChargePrescription(); });
}

// --- conversions ------------------------------------------------------------------------

bool EV6DoseController::isChargeMode() const {
  const SelectIO& unit = product_.adc.adc_unit;
  return !unit.value.isUnset() && unit.value.get() == "adc_unit_pC";
}

double EV6DoseController::chargeToCounts(double coulombs) {
  if (delta_time.value.get() == 0) return 0.0;
  const double codes_per_unit = scale_channel_.codesPerUnit();
  const double in_unit = unit_table::convert("C", scale_channel_.lut_units.value.get(), coulombs);
  charge_prescription_resolution.value.set(scale_channel_.fixedPointLsb());
  if (isChargeMode()) return codes_per_unit * in_unit;
  return codes_per_unit * in_unit / AnalogIO::valueIn(delta_time, "s");
}

double EV6DoseController::countsToCharge(double counts) {
  const double coulombs =
      unit_table::convert(scale_channel_.lut_units.value.get(), "C", counts / scale_channel_.codesPerUnit());
  if (isChargeMode()) return coulombs;
  return coulombs * AnalogIO::valueIn(delta_time, "s");
}

// --- settings -----------------------------------------------------------------------------

void EV6DoseController::updateChargePrescription() {
  ds::follow_dose(dose_prescription, dose_to_charge_expression, charge_prescription);
}

void EV6DoseController::loadPointCharge() {
  EV6ControllerRegisters* block = unlockedRegisters();
  if (!block) return;
  if (table().hasRows()) {
    store(block->point_charge_target, 0.0f);
    return;
  }
  const double coulombs = std::max(0.0, AnalogIO::valueIn(charge_prescription, "C") - carried_.coulombs());
  store(block->point_charge_target, static_cast<float>(chargeToCounts(coulombs)));
}

// --- periodic read ------------------------------------------------------------------------

void EV6DoseController::accumulateActiveTime() {
  Controller::accumulateActiveTime();
  dose_signals::read_block(*this, unlockedRegisters(), [this](EV6ControllerRegisters& block) {
    const float target = load(block.point_charge_target);
    const float accumulated = load(block.charge_accumulation);
    // The block holds the rest of an interrupted session's prescription.
    const double carried = carried_.coulombs();
    const double prescription = carried + countsToCharge(target);
    const double delivered = carried + countsToCharge(accumulated);
    point_charge_prescription.value.set(point_charge_prescription.units.converterFrom("C")(prescription));
    charge_accumulation.value.set(charge_accumulation.units.converterFrom("C")(delivered));
    const double progress = prescription == 0.0 ? 0.0 : delivered / prescription;
    point_progress.value.set(progress);
  });
}

// --- session ----------------------------------------------------------------------------------

void EV6DoseController::onEvaluate() { showSessionState(); }

void EV6DoseController::start() {
  SessionLock lock(*this);
  if (isResetCommanded() && isStartAllowed() &&
      !carried_.allowsStart(*this, AnalogIO::valueIn(charge_prescription, "nC"), table().hasRows())) {
    refreshButtons();
    return;
  }
  if (isIdle()) loadPointCharge();
  Controller::start();
}

void EV6DoseController::resetController() {
  SessionLock lock(*this);
  Controller::resetController();
  // The operator's reset, and only it, lets an interrupted session's charge go.
  if (isResetCommanded() && carried_.any()) {
    carried_.clear();
    loadPointCharge();
  }
}

// --- page ---------------------------------------------------------------------------------------

HTML& EV6DoseController::renderHook(HTML& element) const {
  Controller::renderHook(element);
  HTML& section = element.addSection("", "Dosimetry Control", "prescription");
  section.setAttribute("open", true);
  for (const IOBase* io : std::initializer_list<const IOBase*>{&dose_prescription, &charge_prescription,
                                                               &shown_channel_, &charge_accumulation, &time_elapsed,
                                                               &time_active})
    io->renderPreviewHTML(section).addClass("bp5-inline");
  return element;
}
