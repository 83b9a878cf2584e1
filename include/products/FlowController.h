#pragma once
// One analog mass flow controller of the helium chamber controller: a flow
// command in CCM becomes the controller's 0 ... 5 V command voltage on a
// board DAC output, and its 0 ... 5 V flow signal on a board ADC input
// becomes the measured flow; both scale 5 V to maximum_flow_rate.
//
// Two modes, kept in "mode": "manual" passes flow_command through (the PID
// held reset), "pid" lets the PID write flow_command on every evaluation,
// regulating the remote sensor's chamber pressure. The flow permit, revoked
// while the feed or the supply valve output is off, cuts the command
// output and flow_command to 0 at once.
//
// maximum_flow_rate takes only finite values above 0: any other write is
// refused with an "Error: " line and the last good value is written back.
// While it holds no such value (never configured) the command output is 0 V.
//
// Not registered with the node factory: the chamber controller builds two,
// on its board's lines, which must outlive them.
//
// Threads: updateFlowRate runs on the thread that changes the readback (the
// ADC poll service), regulate on the control loop, updateCommand on either
// and on the writer of flow_command (a session); setManual and setPID on the
// owner's thread.

#include <atomic>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/DigitalInterlockIO.h"
#include "core/PIDComponent.h"
#include "core/PermitIO.h"
#include "core/SelectIO.h"
#include "core/ZeroIO.h"
#include "products/JA52RemoteSensor.h"

class FlowController : public Component {
 public:
  // Volts of the command and the readback at full scale.
  static constexpr double kFullScaleVolts = 5.0;

  FlowController(const VTree& tree, AnalogIO& command_output, AnalogIO& readback_input,
                 JA52RemoteSensor& remote_sensor, DigitalIO& feed_valve, DigitalIO& supply_valve);
  ~FlowController() override;

  // Mode "manual" with the flow (CCM) as command and the PID setpoint at 0;
  // each written only when it differs or is unset.
  void setManual(double flow);
  // Mode "pid" with the pressure setpoint (psi); written only when it differs.
  void setPID(double setpoint);

  void updateFlowRate();
  void updateCommand();
  void regulate();

  AnalogIO& command_output;
  AnalogIO& readback_input;
  JA52RemoteSensor& remote_sensor;
  DigitalIO& feed_valve;
  DigitalIO& supply_valve;

 private:
  void checkMaximumFlowRate();

  std::atomic<double> good_maximum_{0.0};
  std::atomic<bool> restoring_{false};

 public:
  SelectIO mode;
  ButtonIO manual;
  ButtonIO pid_mode;
  AnalogIO flow_command;
  AnalogIO flow_rate_raw;
  AnalogIO flow_rate;
  ZeroIO flow_rate_offset;
  AnalogIO maximum_flow_rate;
  PIDComponent pid;
  PermitIO flow_permit;
  DigitalInterlockIO feed_valve_interlock;
  DigitalInterlockIO supply_valve_interlock;
};
