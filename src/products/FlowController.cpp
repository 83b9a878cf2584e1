/*
 * Drives a mass flow controller through one analog output and reads the actual flow back through
 * one analog input, both scaled by maximum_flow_rate. The requested flow sits in flow_command,
 * which a caller sets in manual mode and the PID loop overwrites at each component evaluation from
 * the remote pressure. The output voltage is written only in updateCommand, which first checks
 * flow_permit, and the two valves are that permit's interlocks. A bad full scale is replaced by
 * the last good one.
 */
#include "products/FlowController.h"

#include <cmath>

#include "core/member.h"
#include "std/logging.h"

namespace {

// These names are both the child names under mode and the values mode is compared with, so the two
// uses must stay equal.
constexpr const char* kFlowManual = "manual";
constexpr const char* kFlowPid = "pid";

VTree flow_controller_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Mass Flow Controller")
      .set("detail", "Mass flow controller.")
      .set("icon", "wind")
      .merge(tree);
}

VTree flow_pid_tree(Vertex* owner) {
  VTree tree = member::tree(owner, "pid", "PID Controller");
  // The loop takes pressure in and gives flow out, so each gain carries the unit that turns its
  // term into CCM: with kp at 2 CCM/psi, an error of 3 psi contributes 6 CCM.
  const std::pair<const char*, const char*> units[] = {
      {"setpoint", "psi"},  {"readback", "psi"},       {"error", "psi"},         {"derivative", "psi/s"},
      {"integral", "sPSI"}, {"kp", "CCM/psi"},         {"ki", "CCM/sPSI"},       {"kd", "CCM/(psi/s)"},
      {"output", "CCM"},    {"output_min", "CCM"},     {"output_max", "CCM"},
  };
  for (const auto& [name, unit] : units) tree.set(std::string(name) + "/units", unit);
  tree.set("output_min/value", "0");
  return tree;
}

VTree flow_valve_interlock(Vertex* permit, const char* name, const char* label, const char* detail) {
  return member::tree(permit, name, label, detail).set("fault_polarity/value", "false");
}

}  // namespace

FlowController::FlowController(const VTree& tree, AnalogIO& command_out, AnalogIO& readback_in,
                               JA52RemoteSensor& sensor, DigitalIO& feed, DigitalIO& supply)
    : Component(flow_controller_defaults(tree)),
      command_output(command_out),
      readback_input(readback_in),
      remote_sensor(sensor),
      feed_valve(feed),
      supply_valve(supply),
      mode(member::tree(this, "mode", "Command Mode", "Changes the behavior of the MFC operation.")
               .set("value", kFlowManual)),
      manual(member::tree(&mode, kFlowManual, "Manual")),
      pid_mode(member::tree(&mode, kFlowPid, "PID")),
      flow_command(member::tree(this, "flow_command", "Flow Command", "The commanded flow rate going to the controller.")
                       .set("units", "CCM")),
      flow_rate_raw(member::tree(this, "flow_rate_raw", "Raw Flow Rate", "The raw flow rate measured before offset.")
                        .set("units", "CCM")
                        .set("format", ".1f")
                        .set("readonly", "true")
                        .set("hidden", "true")),
      flow_rate(member::tree(this, "flow_rate", "Flow Rate", "The measured flow rate from the controller.")
                    .set("units", "CCM")
                    .set("format", ".1f")
                    .set("readonly", "true")),
      flow_rate_offset(member::tree(this, "flow_rate_offset", "Flow Offset", "The calibration offset for the flow rate.")
                           .set("units", "CCM")
                           .set("format", ".1f")
                           .set("store", "config")
                           .set("value", "0"),
                       &flow_rate_raw),
      maximum_flow_rate(
          member::tree(this, "maximum_flow_rate", "Maximum Flow Rate", "The full scale flow rate for the controller.")
              .set("units", "CCM")
              .set("store", "config")
              .set("hidden", "true")),
      pid(flow_pid_tree(this)),
      flow_permit(member::tree(this, "flow_permit", "Flow Permit", "Controls the command voltage going to the MFC.")),
      feed_valve_interlock(flow_valve_interlock(&flow_permit, "feed_valve_interlock", "Feed Valve",
                                                "Prevents the MFC from operating with the feed valve closed."),
                           feed),
      supply_valve_interlock(flow_valve_interlock(&flow_permit, "supply_valve_interlock", "Supply Valve",
                                                  "Prevents the MFC from operating with the supply valve closed."),
                             supply) {
  command_output.label.set("Command");
  readback_input.label.set("Readback");
  // First, so that a refused full scale is written back before anyone reads it.
  maximum_flow_rate.get(EVENT_VALUE_CHANGED).connect([this] { checkMaximumFlowRate(); });
  readback_input.get(EVENT_VALUE_CHANGED).connect([this] { updateFlowRate(); });
  flow_command.get(EVENT_VALUE_CHANGED).connect([this] { updateCommand(); });
  // A lost permit takes the output to 0 through this event, without waiting for the next
  // evaluation.
  flow_permit.get(EVENT_VALUE_CHANGED).connect([this] { updateCommand(); });
  get(EVENT_COMPONENT_EVALUATE).connect([this] { regulate(); });
}

FlowController::~FlowController() = default;

void FlowController::checkMaximumFlowRate() {
  // Writing the kept value back below changes the same field and can re-enter this handler; the
  // flag ends that inner call.
  if (restoring_.load()) return;
  const double value = maximum_flow_rate.value.get();
  // With 100 kept, an entry of -5, 0 or NaN is logged and replaced by 100, while 250 becomes the
  // new kept value.
  if (std::isfinite(value) && value > 0) {
    good_maximum_.store(value);
    return;
  }
  const double kept = good_maximum_.load();
  LOG("Error: ", maximum_flow_rate.getPath(), " refused ", value, ": the full scale must be a finite flow above 0; kept ",
      kept);
  restoring_.store(true);
  maximum_flow_rate.value.set(kept);
  restoring_.store(false);
}

void FlowController::setManual(double flow) {
  if (mode.value.isUnset() || mode.value.get() != kFlowManual) mode.value.set(kFlowManual);
  // While the permit is withheld this request does not last, because updateCommand sets
  // flow_command back to 0.
  flow_command.value.set(flow);
  pid.setpoint.value.set(0.0);
}

void FlowController::setPID(double setpoint) {
  if (mode.value.isUnset() || mode.value.get() != kFlowPid) mode.value.set(kFlowPid);
  pid.setpoint.value.set(setpoint);
}

void FlowController::updateFlowRate() {
  // A readback of 5 stands for full scale: 2.5 with a maximum of 100 CCM gives 2.5 * 0.2 * 100 =
  // 50 CCM raw, and an offset of 2 then shows 48.
  flow_rate_raw.value.setAlways(readback_input.value.get() * 0.2 * maximum_flow_rate.value.get());
  flow_rate.value.setAlways(flow_rate_raw.value.get() - flow_rate_offset.value.get());
}

void FlowController::updateCommand() {
  if (!flow_permit.isGranted()) {
    command_output.value.set(0.0);
    // The request is dropped along with the voltage, so a manual flow does not resume by itself
    // when the permit returns.
    flow_command.value.set(0.0);
    return;
  }
  const double maximum = maximum_flow_rate.value.get();
  // No division by a full scale that is not one: the controller gets 0 V.
  const double volts = maximum > 0 ? flow_command.value.get() / maximum * kFullScaleVolts : 0.0;
  command_output.value.set(volts);
}

void FlowController::regulate() {
  // The controller state is reset at each evaluation spent outside PID mode or without the permit,
  // so a new PID run does not build on an old one.
  if (flow_permit.isGranted() && mode.value.get() == kFlowPid)
    flow_command.value.set(pid.update(remote_sensor.pressure.value.get()));
  else
    pid.resetState();
  // Runs in both modes, because a changed full scale has no subscription to updateCommand and
  // reaches the voltage here.
  updateCommand();
}
