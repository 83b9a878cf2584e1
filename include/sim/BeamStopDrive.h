#pragma once
// The motor drive of a beam stop as the NR31 meets it on its general-purpose
// lines: the drive takes its enable line and the rising edges of three
// trigger lines (open, home, close), moves the stop between its closed and
// its open position in the travel time, and drives five status lines and a
// velocity monitor.
//
//   lines the drive reads (the controller's outputs):
//     enable "gpio1/30", open "gpio0/11", home "gpio2/3", close "gpio2/2"
//   lines the drive sets (the controller's inputs):
//     homed "gpio2/10", motion complete "gpio2/11", motor enabled "gpio2/12",
//     opened "gpio2/13", closed "gpio2/5"
//   velocity monitor: the analog world's source "beam_stop/velocity", in
//     volts at 1000 deg/s per volt, which a "wiring" entry leads to an input
//     ("zek5/in1")
//
// A trigger counts only while the drive is enabled. Open moves to the open
// position, close to the closed one; home moves to the closed position, the
// home reference, and sets "Homed Status" on arrival. A motion runs at a
// constant speed, the stroke in the travel time, so a partial travel takes
// its part of it; a new trigger during a motion turns it from where the
// stop is. "Motion Complete" is low while the stop moves; a position line is
// high while the stop rests there. Disabling stops the motion where it is.
//
//   "beam stop drive": {"travel_ms": 400, "stroke_degrees": 90,
//                       "fault": "never completes" | "stuck open" | "stuck closed"}
//
// Faults: a drive that never completes a motion stalls halfway, with
// "Motion Complete" low until it is disabled or triggered again (which
// stalls again); a stop stuck in one position shows that position whatever
// is commanded, its motor cannot turn (no velocity), and a motion completes
// after the travel time.
//
// Threads: the trigger and enable edges arrive on the thread that changes
// the line (the program's store); the end of a motion on the machine's tick
// (the model runs as a firmware model of the machine). Both meet under the
// model's lock; the banks' listeners take no lock of the model for the
// lines it drives itself.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/Firmware.h"
#include "sim/GpioBank.h"

namespace sim {

class Machine;

class BeamStopDrive : public FirmwareModel {
 public:
  enum class Fault { none, never_completes, stuck_open, stuck_closed };
  struct Settings {
    double travel_ms = 400;
    double stroke_degrees = 90;
    Fault fault = Fault::none;
  };
  static constexpr double kDegreesPerSecondPerVolt = 1000.0;
  static constexpr const char* kVelocityOutput = "beam_stop/velocity";

  // Listens to the machine's banks from now on; the stop starts closed and
  // not homed, the drive disabled unless its enable line is high already.
  BeamStopDrive(Machine& machine, Settings settings);
  ~BeamStopDrive() override;
  BeamStopDrive(const BeamStopDrive&) = delete;
  BeamStopDrive& operator=(const BeamStopDrive&) = delete;

  // The "beam stop drive" section of a "sim/machine.json" text, started on
  // the machine; null when there is none or it cannot be taken (one
  // "Error: " line).
  static std::shared_ptr<BeamStopDrive> fromDocument(Machine& machine, const std::string& document);

  void setFault(Fault fault);
  // 0 closed, 1 open.
  double position() const;
  bool moving() const;
  bool homed() const;
  bool enabled() const;

  void tick(std::uint64_t dt_ns) override;
  std::uint64_t idleUntilNs(std::uint64_t now_ns) const override;

 private:
  enum class Command { open, home, close };
  struct Motion {
    bool active = false;
    std::uint64_t start_ns = 0, end_ns = 0;
    double from = 0, to = 0;
    bool arrives = true;  // false: stalls at `to` short of the target
    bool homing = false;
  };

  void onLine(const GpioBank* bank, unsigned line, bool level);
  // Lock held.
  void command(Command command, std::uint64_t now_ns);
  void finishMotion();
  void stopAt(std::uint64_t now_ns);
  double positionAt(std::uint64_t now_ns) const;
  // Sets the status lines and the velocity from the state; lock held.
  void drive();
  bool stuck() const { return settings_.fault == Fault::stuck_open || settings_.fault == Fault::stuck_closed; }

  Machine& machine_;
  GpioLine enable_, open_, home_, close_;
  GpioLine homed_line_, complete_line_, enabled_line_, opened_line_, closed_line_;
  std::vector<std::pair<GpioBank*, int>> listeners_;
  mutable std::recursive_mutex mutex_;
  Settings settings_;
  bool enabled_ = false;
  bool homed_ = false;
  double position_ = 0;
  Motion motion_;
  bool stalled_ = false;
};

}  // namespace sim
