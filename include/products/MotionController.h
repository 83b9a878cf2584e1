#pragma once
// The scanning-magnet controller: steps a two-axis magnet through the points
// of the control-point table while the magnetometer measures the field. Each
// point gives the voltage targets of the two magnet amplifiers, the window
// in which each amplifier's readback must settle, a time-out per axis and the
// expected field per axis. This side turns those values into the integer
// codes that the PRU firmware works with (MotionControlPointRegisters.h),
// writes the timing settings and the start targets into the block, mirrors
// the firmware's flags, readbacks and slew times, checks the field readbacks
// against their targets, and converts the results the firmware writes back
// into the table into gauss, volts and milliseconds.
//
// Two inputs, owned by the product: `amplifier`, whose "raw_gain" (volts per
// code) scales amplifier voltages (both axes' readbacks are taken as its
// codes), and `field`, whose lookup-table units and codes per unit scale
// field values. A conversion factor of 0 or not finite gives no code: the
// conversions answer 0 and a load logs one error naming the input, rather
// than dividing by it.
//
// Table columns (the names go to "ordered_column_names"): 0-12 from the
// points file, 13-22 the codes this side writes on load, 23-31 the
// firmware's raw results, which this side replaces once the firmware has
// finished the rows.
//
// The six interlocks sit under the base's "stopping_permit"; none is
// evaluated by the component tree. The four range interlocks mirror what the
// firmware judges in its records; the two field tolerances are evaluated by
// the slow read once the firmware reports a field.
//
// No factory key: the magnetometer builds it as its child.
//
// Threads: as every controller (products/controls/ControllerBase.h); the
// slow read and the state text on the control loop.

#include <cstdint>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/ProcessDigitalInput.h"
#include "core/ProcessDigitalOutput.h"
#include "core/RangeInterlockIO.h"
#include "core/ToleranceInterlockIO.h"
#include "products/MotionControlPointRegisters.h"
#include "products/controls/Controller.h"

class AnalogInIO;

class MotionController : public Controller<MotionControlPointRegisters> {
 public:
  // The motion firmware is left its word until the program's first command:
  // with the reset written at the attach, a session on the demo stopped at
  // its first point once the other Hall probe was routed (its field targets
  // read 0), a fault not yet understood.
  bool commandsResetAtAttach() const override { return false; }

  static constexpr std::uint32_t kColumnCount = 32;
  // Columns of the table.
  enum Column : std::uint32_t {
    kAmplifierXTarget = 2,
    kAmplifierYTarget = 3,
    kAmplifierXMin = 4,
    kAmplifierXMax = 5,
    kAmplifierYMin = 6,
    kAmplifierYMax = 7,
    kAmplifierXTimeout = 8,
    kAmplifierYTimeout = 9,
    kFieldXTarget = 10,
    kFieldYTarget = 11,
    kAmplifierXBinary = 13,
    kAmplifierYBinary = 14,
    kAmplifierXMinBinary = 15,
    kAmplifierXMaxBinary = 16,
    kAmplifierYMinBinary = 17,
    kAmplifierYMaxBinary = 18,
    kAmplifierXTimeoutPru = 19,
    kAmplifierYTimeoutPru = 20,
    kFieldXBinary = 21,
    kFieldYBinary = 22,
    kFieldXReadback = 23,
    kFieldYReadback = 24,
    kFieldXDelta = 25,
    kFieldYDelta = 26,
    kAmplifierXReadback = 27,
    kAmplifierYReadback = 28,
    kAmplifierXDelta = 29,
    kAmplifierYDelta = 30,
    kPeriod = 31,
  };
  // DAC codes per volt of the amplifier targets.
  static constexpr double kDacCodesPerVolt = 3276.7;
  static constexpr std::int32_t kDacCodeLimit = 32767;

  MotionController(const VTree& tree, AdminManager& admin, ControlPointTable& table, AnalogInIO& amplifier,
                   AnalogInIO& field);
  ~MotionController() override;

  // The 32 column names, in the firmware's order.
  static const std::vector<std::string>& columnNames();
  // A target in volts as the 16-bit DAC code: saturated to +-32767, then
  // masked to the low 16 bits.
  static std::uint16_t targetCode(double volts);

  // --- operations of the bases ------------------------------------------------------
  HTML& renderContentHTML(HTML& element) const override;
  void onEvaluate() override;
  // From idle the timing registers first.
  void start() override;
  // Then the faults of the six interlocks.
  void resetController() override;
  // The template's read, then the process signals and the motion flags.
  void accumulateActiveTime() override;
  void loadControlPoint(std::uint32_t& index, ControlPointTable& table) override;
  // Only once the firmware's points done have reached `last`.
  void loadControlPointRange(std::uint32_t first, std::uint32_t last) override;
  void loadRangePoint(std::uint32_t& index, ControlPointTable& table) override;
  // The current point's targets and the limits of the four range interlocks.
  void updateCurrentPoint() override;
  // The first call binds the block; every call binds the four interlock records.
  void attachRegisters(void* address) override;

  // --- its own ----------------------------------------------------------------------
  // Writes the names into "ordered_column_names" unless they are there already.
  virtual void defineColumns();
  // Volts as codes of `amplifier` and back.
  virtual double amplifierVoltsToCode(double volts) const;
  virtual double amplifierCodeToVolts(double code) const;
  // Gauss as codes of `field` and back.
  virtual double fieldToCode(double gauss) const;
  virtual double codeToField(double code) const;
  // Seconds as controller ticks and back; 0 ticks while "delta_time" is 0.
  virtual double secondsToTicks(double seconds) const;
  virtual double ticksToSeconds(double ticks) const;
  // The slow read of the firmware's readbacks, slew times and records.
  virtual void readRegisters();
  // 0x0FC, 0x100 and the start codes at 0x134 and 0x138.
  virtual void writeTimingRegisters();

  AnalogInIO& amplifier;
  AnalogInIO& field;

 private:
  void onInitialised();
  // Logs one error per load for an input whose factor gives no code.
  void reportUnusableFactors();
  // The column's units, `fallback` when the table names none.
  std::string columnUnits(std::uint32_t column, const char* fallback) const;
  double deltaSeconds() const;

 public:
  DigitalIO initial_state;
  DigitalIO in_synced_state;
  DigitalIO run_state;
  DigitalIO move_done_state;
  DigitalIO completed_sent;
  AnalogIO point_time_minimum;
  AnalogIO slew_step_delay;
  AnalogIO amplifier_x_target;
  AnalogIO amplifier_y_target;
  AnalogIO amplifier_x_readback;
  AnalogIO amplifier_y_readback;
  AnalogIO amplifier_x_slew_time;
  AnalogIO amplifier_y_slew_time;
  AnalogIO field_x_target;
  AnalogIO field_y_target;
  AnalogIO field_x_readback;
  AnalogIO field_y_readback;
  RangeInterlockIO amplifier_x_limit_interlock;
  RangeInterlockIO amplifier_y_limit_interlock;
  RangeInterlockIO amplifier_x_timeout_limit_interlock;
  RangeInterlockIO amplifier_y_timeout_limit_interlock;
  ToleranceInterlockIO field_x_limit_interlock;
  ToleranceInterlockIO field_y_limit_interlock;
  ProcessDigitalInput in_gate;
  ProcessDigitalInput in_point_start;
  ProcessDigitalOutput out_point_started;
  ProcessDigitalOutput out_point_done;
  ProcessDigitalOutput out_dose_enable;
};
