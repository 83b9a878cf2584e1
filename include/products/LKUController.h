#pragma once
// The process controller of the room control interface: the common PRU
// controller over the room's control-point table (53 columns, a 10 us sample
// period), plus the beam current command. The room's device map manager
// forwards its start, pause, stop and reset presses to the room's other
// controllers, and its combined permits gate this controller's own: the
// room starts only when every controller grants the start, and stops when
// their combined stopping permit goes.
//
// The beam current command is a voltage on the VL70 slave's analog output 1
// (`command_output`), which the fibre loop sends to the accelerator's
// interface. While the session is active and the PRU's gate signal is open
// it lies between a low and a high limit (taken per control point from
// columns 15 and 14 when enabled) and, with slewing on, moves each 5 ms step
// a fraction of the remaining way to the high limit; otherwise it is the
// disabled voltage. The LKU output line (GPIO bank 2 channel 8) is high
// while the session is active and the gate is on.
//
// A per-point limit that is not a finite number is not taken: the previous
// limit stays and one error is logged for that point, since the limits
// become the beam current command. The command itself never leaves the
// limits (whatever the slew rate) nor the span of the VL70's outputs
// (-10..10 V, whatever the settings), and a points file whose command
// limits are not numbers within that span is refused as a whole: the table
// is emptied, its load state reads failed and one "Error: " line names the
// first such point.
//
// Threads: followControlPoint and updateGateOutput run on the LKU's 1 ms
// routine, the control loop's thread; updateCurrentCommand on the 5 ms
// routine. They share the limits and `command_output` through their fields,
// the block through atomic word accesses, and `last_point_index` is touched
// by the 1 ms routine and by resets, so it is atomic.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/InterlockIO.h"
#include "core/ProcessDigitalInput.h"
#include "core/ProcessDigitalOutput.h"
#include "products/LKUControllerRegisters.h"
#include "products/controls/Controller.h"

class AdminManager;
class ControlPointTable;
class LKU;
class LKUMapManager;

class LKUController : public Controller<LKUControllerRegisters> {
 public:
  // Columns the controller itself reads and writes (32-bit floats).
  static constexpr std::uint32_t kHighCommandColumn = 14;
  static constexpr std::uint32_t kLowCommandColumn = 15;
  static constexpr std::uint32_t kCommandOutputColumn = 52;
  // The sample period the firmware runs at, in microseconds.
  static constexpr double kDeltaTimeUs = 10.0;

  LKUController(const VTree& tree, AdminManager& admin, ControlPointTable& table, LKU& lku);
  ~LKUController() override;

  // The 53 column names of the room's control-point table, in order.
  static const std::vector<std::string>& columnNames();

  // --- operations of the bases ------------------------------------------------------
  // The state text and colour.
  void onEvaluate() override;
  // The common reset, then the next point change notifies no finished row.
  void resetController() override;
  // The common register read, then the process signals bound to their records.
  void accumulateActiveTime() override;
  // A file whose command limits leave the output's span is refused; any
  // other is loaded as every controller loads it.
  void loadControlPoints() override;
  // Skipped until the firmware has reached the range's last point.
  void loadControlPointRange(std::uint32_t first, std::uint32_t last) override;
  // The command voltage into the row's column 52.
  void loadRangePoint(std::uint32_t& index, ControlPointTable& table) override;
  // The common refresh; then pause is never offered and stop always.
  void refreshButtons() override;
  HTML& renderHook(HTML& element) const override;

  // --- operations of this controller ----------------------------------------------------
  // The column names into the table, when they differ.
  void configureColumns();
  // Every 1 ms: the finished point's row reported, the per-point limits taken.
  void followControlPoint();
  // Every 1 ms: line 11 high while active and the gate is on.
  void updateGateOutput();
  // Every 5 ms: the beam current command.
  void updateCurrentCommand();
  HTML& renderBeamCurrentControlHTML(HTML& element) const;

  LKU& lku() const { return lku_; }
  LKUMapManager& mapManager() const { return map_manager_; }
  std::int32_t lastPointIndex() const { return last_point_index_.load(std::memory_order_relaxed); }

 private:
  void onInitialized();
  // The limit from a cell read as a float; a value that is not finite is
  // not taken and logged once per point.
  void takeLimit(AnalogIO& limit, std::uint32_t point, std::uint32_t column);
  // The `in_gate` state set and true.
  bool gateOn() const;

  LKU& lku_;
  LKUMapManager& map_manager_;
  std::atomic<std::int32_t> last_point_index_{-1};
  // The point whose unusable limit was logged last; -1 for none.
  std::atomic<std::int64_t> logged_point_{-1};

 public:
  // The VL70 slave's analog output 1, in volts.
  AnalogIO& command_output;

  DigitalIO control_point_command_enabled;
  DigitalIO current_command_gating_enabled;
  DigitalIO current_command_slewing_enabled;
  AnalogIO disabled_current_command_voltage;
  AnalogIO low_current_command_voltage;
  AnalogIO high_current_command_voltage;
  AnalogIO current_command_slew_rate;

  // Under the base's ready_permit and stopping_permit.
  InterlockIO combined_ready_permit_interlock;
  InterlockIO combined_stop_permit_interlock;

  ProcessDigitalInput in_gate;
  ProcessDigitalInput in_point_start;
  ProcessDigitalOutput out_point_started;
  ProcessDigitalOutput out_point_done;
};
