/*
 * Declares the settings and read-back values of a dose intensity node and draws them as HTML; no
 * control computation happens here. Small builders in the unnamed namespace each turn a name,
 * label, unit and default into a VTree, and the constructor nests them so that one expression
 * carries a member's access, storage and visibility. Rendering is split in two: the summary draws
 * the enable switch by name, while the content walks the child IOs reported as visible.
 */
#include "products/controls/DoseIntensityControl.h"

#include "core/member.h"
#include "formats/HTML.h"

namespace {

// The caller's tree is merged last, on top of the label, detail and icon set here, so these three
// are starting values for the node rather than fixed ones.
VTree dose_intensity_control_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Dose Intensity Control")
      .set("detail", "Real-time dose intensity modulation control system.")
      .set("icon", "offline")
      .merge(tree);
}

// A setting the operator may change only where the "protected" policy allows.
VTree intensity_setting(Vertex* owner, const char* name, const char* label, const char* units, const char* value,
                        const char* detail) {
  // No "store" entry is set at this level: low_cmd and high_cmd use this builder directly and so,
  // unlike the stored settings, do not ask for config storage.
  VTree tree = member::tree(owner, name, label, detail).set("value", value).set("permissions", "protected");
  // Callers pass nullptr for a quantity without a unit, such as enabled or lambda; the key is then
  // left out instead of being set from a null pointer.
  if (units) tree.set("units", units);
  return tree;
}

// Builds on intensity_setting, so a stored setting is protected as well; the store entry is the
// only difference between the two.
VTree stored_setting(Vertex* owner, const char* name, const char* label, const char* units, const char* value,
                     const char* detail) {
  return intensity_setting(owner, name, label, units, value, detail).set("store", "config");
}

// A value the dose controller reads back from its register block.
VTree intensity_status(Vertex* owner, const char* name, const char* label, const char* units, const char* value,
                       const char* detail = nullptr) {
  // Read-only takes the place of the protected permission, and no store is requested: the "0" or
  // "false" passed in is just the starting value.
  VTree tree = member::tree(owner, name, label, detail).set("value", value).set("readonly", "true");
  if (units) tree.set("units", units);
  return tree;
}

// Takes and returns a tree so that it can wrap any other builder inside the initializer list. It
// adds one flag and leaves permissions and storage as the inner builder set them.
VTree hidden_io(VTree tree) {
  tree.set("hidden", "true");
  return tree;
}

}  // namespace

// Each child gets this as its owner, with the Node base already constructed by then. Members are
// initialised in the order the class declares them, whatever the order written here.
// high_charge_est is assembled by hand because it is both stored and read-only, a mix no builder
// offers: stored_setting would add the protected permission, and intensity_status would leave out
// the store. Defaults are text in the unit given beside them, so "9.68" with "pC" is 9.68 pC;
// changing a unit means changing the number too.
DoseIntensityControl::DoseIntensityControl(const VTree& tree)
    : Node(dose_intensity_control_defaults(tree)),
      enabled(hidden_io(stored_setting(this, "enabled", "Enabled", nullptr, "false",
                                    "Enable or disable the dose intensity control."))),
      charge_transition_est(
          stored_setting(this, "charge_transition_est", "Charge Transition Estimation", "pC", "1",
                         "Estimated transition charge (typically 1e-12C) to be used when beam is not present.")),
      dt_transition(hidden_io(stored_setting(this, "dt_transition", "Delta Transition", "\u00b5s", "50", "Transition time."))),
      warmup_cmd(hidden_io(stored_setting(
          this, "warmup_cmd", "Warmup Command", "V", "0.1",
          "Voltage command to apply at the start of the spot to account for various accelerator issues."))),
      warmup_time(hidden_io(stored_setting(this, "warmup_time", "Warmup Time", "\u00b5s", "20",
                                        "Time to apply warmup current before proceeding with two-step algorithm."))),
      low_cmd(hidden_io(intensity_setting(this, "low_cmd", "Low Command", "V", "0.2",
                                       "Voltage command to the accelerator when at the low setting"))),
      high_cmd(intensity_setting(this, "high_cmd", "High Command", "V", "0.5",
                                 "Voltage command to the accelerator when at the high setting")),
      high_charge_est(hidden_io(member::tree(this, "high_charge_est")
                                 .set("units", "pC")
                                 .set("value", "9.68")
                                 .set("store", "config")
                                 .set("readonly", "true"))),
      low_charge_est(stored_setting(this, "low_charge_est", nullptr, "pC", "4.84", nullptr)),
      charge_target_min(hidden_io(stored_setting(
          this, "charge_target_min", "Charge Target Min", "nC", "100",
          "Minimum target dose required to ever use the high current command setting. "))),
      lambda(hidden_io(stored_setting(this, "lambda", "Lambda", nullptr, "0.5", "Ratio to calculate beam current"))),
      delay_after_dosing(
          stored_setting(this, "delay_after_dosing", "Delay After Dosing", "ms", "0",
                         "Time to wait in microseconds to collect dose before proceeding to next spot.")),
      charge_controllable(hidden_io(intensity_status(this, "charge_controllable", "Charge Controllable", "pC", "0"))),
      target_dose_controllable(
          hidden_io(intensity_status(this, "target_dose_controllable", "Target Dose Controllable", "nC", "0"))),
      high_charge_target_est(hidden_io(intensity_status(this, "high_charge_target_est", nullptr, "nC", "0",
                                                     "Target dose est to switch to lower beam"))),
      low_charge_target_est(intensity_status(this, "low_charge_target_est", "Dose Shutoff Est", "nC", "0",
                                             "Target dose est to shut off the beam")),
      is_beam_present(intensity_status(this, "is_beam_present", "Beam Present", nullptr, "false")),
      is_charge_controllable(
          hidden_io(intensity_status(this, "is_charge_controllable", "Is Charge Controllable", nullptr, "false"))),
      shutoff_dose_integral(intensity_status(this, "shutoff_dose_integral", nullptr, "nC", "0")),
      shutoff_time_active(intensity_status(this, "shutoff_time_active", nullptr, "samples", "0")),
      shutoff_beam_current(intensity_status(this, "shutoff_beam_current", nullptr, "nA", "0")),
      flag_warmup_cmd(hidden_io(intensity_status(this, "flag_warmup_cmd", "FLAG_WARMUP_CMD", nullptr, "false"))),
      flag_high_cmd(intensity_status(this, "flag_high_cmd", "FLAG_HIGH_CMD", nullptr, "false")),
      flag_low_cmd(hidden_io(intensity_status(this, "flag_low_cmd", "FLAG_LOW_CMD", nullptr, "false"))),
      flag_shutoff_cmd(intensity_status(this, "flag_shutoff_cmd", "FLAG_SHUTOFF_CMD", nullptr, "false")),
      flag_shutoff_nb_cmd(intensity_status(this, "flag_shutoff_nb_cmd", "FLAG_SHUTOFF_NO_BEAM_CMD", nullptr, "false")) {}

DoseIntensityControl::~DoseIntensityControl() = default;

HTML& DoseIntensityControl::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Node::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  // The constructor marks enabled as hidden, so it is drawn here by name instead of being left to
  // the list of visible children.
  enabled.renderPreviewHTML(summary);
  return summary;
}

HTML& DoseIntensityControl::renderContentHTML(HTML& element) const {
  // Adding or removing hidden_io on a member in the constructor is what decides whether it belongs
  // in this list; no second list needs updating.
  for (const IOBase* io : getVisibleChildIOs()) io->renderPreviewHTML(element).addClass("bp5-inline");
  return element;
}
