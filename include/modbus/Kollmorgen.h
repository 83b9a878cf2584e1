#pragma once
// A servo drive reached over Modbus TCP ("kollmorgen"): a ModbusSlave whose
// IO children mirror the drive's parameters for homing, motion tasks, drive
// enable, stop and operation mode, the motor brake, the second feedback input
// and the unit gearing, and one analog and one digital input.
//
// Reads run on every poll cycle of the slave (subscribed to each IO's process
// event); writes are queued with ModbusSlave::queueWrite from each IO's
// value-changed handler, on the thread that changed the value. The motion
// commands go out only while "drv_opmode" holds 2 (position mode); a closed
// gate drops the write silently. Since a read that brings a new value also
// fires the write, a setting changed at the drive is written back once with
// the value just read, at once inside that read. A read answered before a
// user's write reached the drive is not taken (ModbusSlave::applyRead), so
// the old value neither shows nor goes back to the drive after the user's.
//
// "mt_complete" follows bit 11 of the drive's motion status; a motion task
// start clears it first. A task shorter than a poll cycle leaves the status
// word as it was before the start, so the first status read made after the
// start reached the drive sets "mt_complete" whether the word changed or not;
// reads made while the start is still queued describe the motion before it
// and leave "mt_complete" alone.

#include <atomic>
#include <cstdint>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "modbus/ModbusSlave.h"

class Kollmorgen : public ModbusSlave {
 public:
  // The drive's holding registers (zero-based).
  struct Registers {
    static constexpr int kAnalogInput = 12;
    static constexpr int kDigitalInput1 = 128;
    static constexpr int kCommandSource = 226;
    static constexpr int kDriveEnable = 254;
    static constexpr int kMotionStatus = 268;
    static constexpr int kOperationMode = 270;
    static constexpr int kDriveStop = 274;
    static constexpr int kHoming = 408;
    static constexpr int kBrakeRelease = 484;
    static constexpr int kMotionTaskControl = 532;
    static constexpr int kMotionTaskLoad = 542;
    static constexpr int kMotionTaskStart = 544;
    static constexpr int kMotionTaskNumber = 548;
    static constexpr int kMotionTaskSet = 554;
    static constexpr int kMotionTaskTable = 558;
    static constexpr int kPosition = 588;
    static constexpr int kFeedback2In = 780;
    static constexpr int kFeedback2Out = 784;
    static constexpr int kFeedback2Source = 988;
    static constexpr int kUnitIn = 1000;
    static constexpr int kUnitOut = 1004;
  };

  explicit Kollmorgen(const VTree& tree);
  // The poll thread reaches the IOs below: it ends before they go.
  ~Kollmorgen() override;

  HTML& renderContentHTML(HTML& element) const override;

  // Degrees from the drive's position counts (2^20 a degree), keeping the
  // sign: in (-360, 360).
  static double degrees(std::int64_t counts);
  // Bit 11 of the motion status.
  static bool motionTaskComplete(int status);

  ButtonIO home_move;
  DigitalIO mt_complete;
  IO<int> mt_move;
  DigitalIO mt_load;
  DigitalIO mt_set;
  IO<int> mt_cntl;
  IO<int> mt_num;
  IO<int> mt_tnum;
  AnalogIO pl_fb;
  IO<int> drv_motionstat;
  DigitalIO drv_en;
  DigitalIO drv_stop;
  IO<int> drv_cmdsource;
  IO<int> drv_opmode;
  IO<int> motor_brakerls;
  AnalogIO ain_value;
  DigitalIO din1_state;
  IO<int> fb2_source;
  IO<int> fb2_pin;
  IO<int> fb2_pout;
  IO<int> unit_pin;
  IO<int> unit_pout;

 private:
  bool positionMode() const { return drv_opmode.value.get() == 2; }
  // On the poll thread, after a status read that drv_motionstat took.
  void settleMotionTask();
  // Queues the IO's value (as an int) in `form` on each change; only in
  // position mode when `positionModeOnly`.
  template <typename T>
  void writeOnChange(IO<T>& io, int address, bool (*form)(modbus_t*, int, int, int), bool positionModeOnly);

  // Motion task starts queued (any thread), and those a status read has
  // settled mt_complete for (the poll thread).
  std::atomic<unsigned> starts_{0};
  unsigned settledStarts_ = 0;
};
