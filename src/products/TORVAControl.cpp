/*
 * Turns a beam current, position and sigma into a gaussian across the strips and writes it to the
 * parent's analog outputs. Two sets of inputs exist, one per axis, and the selected axis decides
 * which position and sigma are used. Each input has a guard listener that puts back the last
 * accepted value, followed by a listener that recomputes the profile. Without a TORVA parent
 * nothing is written.
 */
#include "products/TORVAControl.h"

#include <cmath>
#include <memory>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/TORVA.h"
#include "std/logging.h"

namespace {

VTree torva_control_defaults(const VTree& tree) {
  return VTree().set("label", "Beam Control").set("detail", "Beam Information Inputs.").merge(tree);
}

VTree torva_control_input(Vertex* owner, const char* name, const char* label, const char* value, const char* format) {
  return member::tree(owner, name, label).set("value", value).set("units", "").set("format", format);
}

// Puts the last accepted value back when a write does not pass: subscribed
// before the profile, so that the profile sees only accepted values.
template <typename Accept>
void torva_control_guard(AnalogIO& io, Accept accept, const char* rule) {
  // The value present at construction is the first fallback and is stored unchecked, so defaults
  // have to meet the rule themselves. The shared pointer lets copies of the callback use one
  // atomic, which cannot be copied.
  auto accepted = std::make_shared<std::atomic<double>>(io.value.get());
  io.get(EVENT_VALUE_CHANGED).connect([&io, accepted, accept, rule] {
    const double value = io.value.get();
    if (accept(value)) {
      accepted->store(value);
      return;
    }
    LOG("Error: ", io.getPath(), " refused ", value, ": it needs ", rule);
    // This set() notifies again. The nested call finds an accepted value and returns, so the
    // restoring ends after one step.
    io.value.set(accepted->load());
  });
}

}  // namespace

TORVAControl::TORVAControl(const VTree& tree)
    : Component(torva_control_defaults(tree)),
      axis_select(member::tree(this, "axis_select", "Axis Selection").set("value", "axis_x")),
      axis_x(member::tree(&axis_select, "axis_x", "X Axis")),
      axis_y(member::tree(&axis_select, "axis_y", "Y Axis")),
      beam_current(torva_control_input(this, "beam_current", "Beam Current", "50", ".1f")),
      position_x(torva_control_input(this, "position_x", "Beam X Position", "0", ".3f")),
      position_y(torva_control_input(this, "position_y", "Beam Y Position", "0", ".3f")),
      sigma_x(torva_control_input(this, "sigma_x", "Sigma X", "2", ".3f")),
      sigma_y(torva_control_input(this, "sigma_y", "Sigma Y", "2", ".3f")) {
  auto finite = [](double v) { return std::isfinite(v); };
  auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
  torva_control_guard(beam_current, finite, "a finite number");
  torva_control_guard(position_x, finite, "a finite number");
  torva_control_guard(position_y, finite, "a finite number");
  torva_control_guard(sigma_x, positive, "a finite sigma above 0");
  torva_control_guard(sigma_y, positive, "a finite sigma above 0");
  for (AnalogIO* input : {&beam_current, &position_x, &position_y, &sigma_x, &sigma_y})
    input->get(EVENT_VALUE_CHANGED).connect([this] { updateProfile(); });
  get(EVENT_NODE_INITIALIZED).connect(
      [this] { axis_select.get(EVENT_VALUE_CHANGED).connect([this] { onAxisSelected(); }); });
}

TORVAControl::~TORVAControl() = default;

TORVA* TORVAControl::product() {
  auto* torva = dynamic_cast<TORVA*>(getParent());
  if (!torva && !misplaced_logged_.exchange(true))
    LOG("Error: ", getPath(), " writes no profile: its parent is no ion-chamber simulator");
  return torva;
}

// An unset or unknown selection keeps the current axis, but the profile is still recomputed.
void TORVAControl::onAxisSelected() {
  if (!axis_select.value.isUnset()) {
    const std::string axis = axis_select.value.get();
    if (axis == "axis_x") {
      x_axis_.store(true);
      LOG("Select X Axis");
    } else if (axis == "axis_y") {
      x_axis_.store(false);
      LOG("Select Y Axis");
    }
  }
  updateProfile();
}

void TORVAControl::updateProfile() {
  const bool x = x_axis_.load();
  const double p = (x ? position_x : position_y).value.get();
  const double s = (x ? sigma_x : sigma_y).value.get();
  const double a = beam_current.value.get();
  // The inputs are checked here as well, before any strip is touched, so an unusable set leaves
  // the whole previous profile standing.
  if (!(s > 0.0) || !std::isfinite(s) || !std::isfinite(p) || !std::isfinite(a)) return;
  TORVA* torva = product();
  if (!torva) return;
  // This is 1 / (2 s²). Position is measured in strip indices from 0: with current 50, position 0
  // and sigma 2, c is 0.125, strip 0 gets 50 and strip 2 gets 50 * exp(-0.5), about 30.3.
  const double c = 1.0 / (s * s + s * s);
  for (std::size_t i = 0; i < kStrips; ++i) {
    const double d = static_cast<double>(i) - p;
    const double v = a * std::exp(-(c * (d * d)));
    auto& field = torva->analog_out.strips[i].value;
    // Equal values are not written, so editing the inputs of the axis that is not selected sets no
    // strip.
    if (field.isUnset() || field.get() != v) field.set(v);
  }
}

HTML& TORVAControl::renderContentHTML(HTML& element) const {
  HTML& row = element.addDiv("gaps align-center").addRow("gaps justify-around full-width");
  row.setAttribute("style", "max-width: 35rem;");
  HTML& group = row.addFieldset("gaps", "Beam Control Inputs");
  for (const Node* input : std::initializer_list<const Node*>{&axis_select, &beam_current, &position_x, &position_y,
                                                              &sigma_x, &sigma_y})
    input->renderPreviewHTML(group).addClass("bp3-inline compact");
  return element;
}
