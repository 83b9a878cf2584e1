#include "core/PIDComponent.h"

#include <algorithm>
#include <chrono>

#include "core/member.h"
#include "formats/HTML.h"

namespace {

VTree pid_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "predictive-analysis")
      .set("detail", "PID controller for automated process control.")
      .merge(tree);
}

VTree pid_value(Vertex* owner, const char* name, const char* value, const char* label = nullptr) {
  return member::tree(owner, name, label).set("value", value);
}

VTree pid_state(Vertex* owner, const char* name, bool formatted) {
  VTree tree = pid_value(owner, name, "0").set("readonly", "true");
  if (formatted) tree.set("format", ".5f");
  return tree;
}

std::uint64_t pid_clock_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

PIDComponent::PIDComponent(const VTree& tree)
    : Component(pid_defaults(tree)),
      last_step_ns_(pid_clock_ns()),
      readback(pid_state(this, "readback", false)),
      setpoint(pid_value(this, "setpoint", "0")),
      output(pid_state(this, "output", true)),
      error(pid_state(this, "error", true)),
      error_previous(pid_state(this, "error_previous", false)),
      derivative(pid_state(this, "derivative", true)),
      integral(pid_state(this, "integral", true)),
      delta_time(member::tree(this, "delta_time", "Delta Time",
                              "The time between two PID calculations. Used by the integral and derivative terms.")
                     .set("value", "0")
                     .set("units", "s")
                     .set("readonly", "true")),
      kff(pid_value(this, "kff", "0", "Feed Forward")),
      kp(pid_value(this, "kp", "0", "Proportional (kP)")),
      ki(pid_value(this, "ki", "0", "Integral (kI)")),
      kd(pid_value(this, "kd", "0", "Derivative (kD)")),
      enable_integral_limits(pid_value(this, "enable_integral_limits", "true", "Enable Integral Limits")),
      integral_min(pid_value(this, "integral_min", "-1", "Integral Lower Limit")),
      integral_max(pid_value(this, "integral_max", "1", "Integral Upper Limit")),
      enable_output_limits(pid_value(this, "enable_output_limits", "true", "Enable Output Limits")),
      output_min(pid_value(this, "output_min", "-10", "Output Lower Limit")),
      output_max(pid_value(this, "output_max", "10", "Output Upper Limit")),
      reset_state_button(member::tree(this, "reset_state_button", "Reset State")) {
  reset_state_button.get(EVENT_IO_PRESSED).connect([this] { resetState(); });
}

PIDComponent::~PIDComponent() = default;

double PIDComponent::update(double measured) {
  std::lock_guard<std::mutex> lock(step_mutex_);
  readback.value.set(measured);
  double out = 0.0;
  step(setpoint.value.get(), measured, out);
  output.value.set(out);
  return out;
}

void PIDComponent::compute(double setpoint_value, double measured, double& out) {
  std::lock_guard<std::mutex> lock(step_mutex_);
  step(setpoint_value, measured, out);
}

void PIDComponent::step(double sp, double measured, double& out) {
  double dt = static_cast<double>(static_cast<std::int64_t>(pid_clock_ns() - last_step_ns_)) * 1e-9;
  if (dt <= 0) dt = 0.001;
  delta_time.smooth(dt, 0.1);
  const double period = delta_time.value.get();

  const double e = sp - measured;
  error.value.set(e);
  out = 0.0;
  if (const double feed_forward = kff.value.get(); feed_forward != 0) out = feed_forward * sp;
  if (const double proportional = kp.value.get(); proportional != 0) out += proportional * e;
  if (const double gain = ki.value.get(); gain != 0) {
    const double increment = e * period * gain;
    if (enable_integral_limits.isTrue())
      integral.addClamped(increment, integral_min.value.get(), integral_max.value.get());
    else
      integral.add(increment);
    out += integral.value.get();
  }
  if (period > 0) {
    const double slope = (e - error_previous.value.get()) / period;
    derivative.smooth(slope, std::clamp(10.0 * period, 0.0, 1.0));
    if (const double gain = kd.value.get(); gain != 0) out += gain * derivative.value.get();
  }
  if (enable_output_limits.isTrue()) {
    if (out < output_min.value.get())
      out = output_min.value.get();
    else if (out > output_max.value.get())
      out = output_max.value.get();
  }
  error_previous.value.set(e);
  last_step_ns_ = pid_clock_ns();
}

void PIDComponent::resetState() {
  std::lock_guard<std::mutex> lock(step_mutex_);
  for (AnalogIO* io : {&error, &error_previous, &derivative, static_cast<AnalogIO*>(&integral), &output})
    io->value.set(0.0);
  last_step_ns_ = pid_clock_ns();
}

HTML& PIDComponent::renderPreviewHTML(HTML& element) const {
  HTML& section = element.addSection("", getLabel(), icon.get());
  readback.renderPreviewHTML(section).addClass("bp5-inline compact");
  setpoint.renderPreviewHTML(section).addClass("bp5-inline compact");
  renderLinkHTML(section).setText("Tune PID").setAttribute("style", "display: block; text-align: center;");
  return section;
}

HTML& PIDComponent::renderContentHTML(HTML& element) const {
  HTML& plots = element.addRow("gaps align-start");
  for (const AnalogIO* plotted : {&readback, &error}) {
    HTML& figure = plots.addChild("figure");
    figure.setAttribute("style", "height: 24rem; width: 35rem;")
        .setAttribute("bottom-axis-domain-max", "0")
        .setAttribute("right-axis-format", "0.3f");
    plotted->renderDataSourceHTML(figure, true);
  }
  HTML& settings = element.addRow("gaps align-start");
  settings.addDiv("grow-1");
  HTML& state = settings.addFieldset("", "System State");
  for (const AnalogIO* io : {&setpoint, &readback, &error, static_cast<const AnalogIO*>(&integral), &delta_time,
                             &derivative, &output})
    io->renderPreviewHTML(state).addClass("bp5-inline");
  HTML& constants = settings.addFieldset("", "Control Constants");
  for (const AnalogIO* io : {&kff, &kp, &ki, &kd}) io->renderPreviewHTML(constants).addClass("bp5-inline");
  HTML& limits = settings.addFieldset("", "Limit Settings");
  for (const IOBase* io : {static_cast<const IOBase*>(&enable_integral_limits), static_cast<const IOBase*>(&integral_min),
                           static_cast<const IOBase*>(&integral_max), static_cast<const IOBase*>(&enable_output_limits),
                           static_cast<const IOBase*>(&output_min), static_cast<const IOBase*>(&output_max)})
    io->renderPreviewHTML(limits).addClass("bp5-inline compact");
  settings.addDiv("grow-1");
  return element;
}
