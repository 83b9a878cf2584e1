#pragma once
// The helium chamber controller on the VL90 analog board: it keeps a gas
// chamber filled with helium through four valves (supply, feed, large and
// small vent), two mass flow controllers, a safety relay with its sense
// input and watchdog line, three illuminated push buttons and eight status
// lamps, reading two supply pressure switches and a remote sensor
// (chamber pressure, exhaust temperature and the serial oxygen sensor).
//
// The operator picks one of four command states, with the buttons or by
// writing command_state:
//   vent      supply and feed closed, both vents open;
//   purge     all four open, the large flow controller holds the chamber at
//             target_pressure until the oxygen interlock is OK;
//   maintain  the large vent closed, the small controller holds the
//             pressure; the relay may close: the system is "ready";
//   sleep     both vents closed; the small controller fills the chamber
//             whenever it falls below 0.0 psi until it is above 0.01 psi,
//             and the fed volume over the time gives the leak rate.
// Permits decide which valve may move and when the relay may close; the
// relay also needs the remote sensor "ready", which it is only while its
// oxygen sensor reads (JA52RemoteSensor), so the relay never closes on an
// oxygen percentage that was never measured.
//
// The actions (vent, sleep, operate), the permit handlers and the control
// step run under one recursive lock of the node: command_state and the
// valve commands change from the control loop, the buttons' and sessions'
// threads, the remote sensor's and the automatic start, and the valves
// must end where the last command state puts them. The control loop holds
// the component tree's lock while it evaluates, so every path takes that
// one first and then the node's.
//
// The automatic start is delayed by automatic_operate_delay (s), within
// 0 ... 5 s (a delay that is no number counts as 0); it reaches the node
// only while the node lives.
//
// Threads: the control step on the control loop, the blink clock on a
// 200 ms routine, the automatic start on the root's general context, the
// listeners on whichever thread changes what they observe.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/DigitalInterlockIO.h"
#include "core/IntegralIO.h"
#include "core/PermitIO.h"
#include "core/RangeInterlockIO.h"
#include "core/StateIO.h"
#include "core/StateInterlockIO.h"
#include "devices/LEDPushButton.h"
#include "devices/RelaySense.h"
#include "devices/Valve.h"
#include "products/FlowController.h"
#include "products/JA52RemoteSensor.h"
#include "products/VL90.h"

class InterlockIO;

class JA52 : public VL90 {
 public:
  static constexpr std::uint64_t kMaximumOperateDelayMs = 5000;
  static constexpr std::uint16_t kBlinkPeriodMs = 200;
  static constexpr int kBlinkPriority = 5;
  // Flows at or below this many CCM add nothing to any volume.
  static constexpr double kFlowFloor = 0.05;
  // The large controller's flow above which the purge time runs.
  static constexpr double kPurgeFlow = 0.1;
  // Minutes per nanosecond.
  static constexpr double kMinutesPerNs = 1.6666666666666667e-11;

  explicit JA52(const VTree& tree);
  ~JA52() override;

  void onEvaluate() override;
  HTML& renderContentHTML(HTML& element) const override;

  // --- actions ---------------------------------------------------------------------
  void vent();
  void sleep();
  void operate();
  void resetLeakTest();

  // --- steps -----------------------------------------------------------------------
  void updateIndicators();
  void controlFlowControllers();
  void announceState();
  void onInitialized();

  // The delay of the automatic start in ms: automatic_operate_delay x 1000,
  // within 0 ... kMaximumOperateDelayMs.
  std::uint64_t operateDelayMs() const;

  // The board lines the node uses.
  GPIO& relay_watchdog_line;
  GPIO& relay_command_line;
  GPIO& small_vent_line;
  GPIO& large_vent_line;
  GPIO& feed_line;
  GPIO& supply_line;

 private:
  void setCommand(const char* command);
  bool commandIs(const char* command) const;
  // The handlers of the permits and of command_state.
  void purgePermitRevoked();
  void followCommandState();
  void largeVentPermitChanged();
  // The administration's reset interlock, null without a root that has one.
  InterlockIO* resetInterlock() const;
  void clearResetLatch();

  // The component tree's lock first, which the control loop holds when it
  // runs the control step, then the node's own: every path takes them in
  // this order.
  class ControlLock {
   public:
    explicit ControlLock(const JA52& node) : guard_(node.control_mutex_) {}

   private:
    Component::TreeLock tree_;
    std::lock_guard<std::recursive_mutex> guard_;
  };

  struct Alive {
    std::mutex mutex;
    JA52* node = nullptr;
  };

  mutable std::recursive_mutex control_mutex_;
  std::int64_t previous_evaluation_ns_;
  std::shared_ptr<Alive> alive_;

 public:
  StateIO<std::string> command_state;
  IntegralIO purge_time;
  IntegralIO purge_volume;
  PermitIO purge_permit;
  AnalogIO target_pressure;
  AnalogIO automatic_operate_delay;
  JA52RemoteSensor remote_sensor;
  Valve valve_supply;
  Valve valve_feed;
  Valve valve_vent_large;
  Valve valve_vent_small;
  RelaySense relay;
  FlowController mfc_large;
  FlowController mfc_small;
  DigitalIO led_blink_clock;
  LEDPushButton vent_button;
  LEDPushButton sleep_button;
  LEDPushButton operate_button;
  IntegralIO total_flow_volume;
  RangeInterlockIO sleep_under_pressure_interlock;
  RangeInterlockIO sleep_filled_pressure_interlock;
  DigitalIO sleep_filling;
  AnalogIO sleep_fill_flow_rate;
  IntegralIO sleep_volume;
  IntegralIO sleep_time;
  AnalogIO leak_rate;
  ButtonIO reset_leak_button;

  DigitalInterlockIO purge_supply_vale_interlock;
  DigitalInterlockIO purge_feed_vale_interlock;
  RangeInterlockIO purge_timeout_interlock;
  RangeInterlockIO purge_volume_interlock;
  DigitalInterlockIO supply_under_pressure_interlock;
  DigitalInterlockIO supply_over_pressure_interlock;
  StateInterlockIO supply_valve_sensor_interlock;
  DigitalInterlockIO supply_feed_valve_interlock;
  StateInterlockIO vent_sensor_interlock;
  RangeInterlockIO vent_flow_rate_interlock;
  StateInterlockIO vent_sleep_interlock;
  DigitalInterlockIO supply_valve_interlock;
  DigitalInterlockIO feed_valve_interlock;
  DigitalInterlockIO large_vent_valve_interlock;
  DigitalInterlockIO small_vent_valve_interlock;
  StateInterlockIO relay_sensor_interlock;
  StateInterlockIO relay_command_state_interlock;
  RangeInterlockIO oxygen_interlock;
};
