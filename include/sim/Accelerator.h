#pragma once
// The accelerator side of the accelerator control interface on the simulated
// AM335x: the room select switch and one beam stop per treatment room.
//
// Room select: the two command lines the interface drives (gpio2/22 bit 0,
// gpio2/24 bit 1) reach, after the switching delay, the "selected command"
// inputs (gpio1/14 bit 0, gpio0/27 bit 1) and the "readback" inputs
// (gpio2/1 bit 0, gpio0/22 bit 1). A command that changes again within the
// delay starts it anew; the lines start on the command of the moment.
//
// Beam stops: each follows its command, an input of the analog world (a slow
// source whose name is also the command pin of the "beam_stop" expander, so
// the interface reads the same command), and drives its in- and its
// out-position switch as outputs of the world under the expander pins'
// input names. The stop travels between stopped (0, in switch made) and open
// (1, out switch made) at constant speed, the whole stroke in the travel
// time; in between neither switch is made. Faults: a "stuck" stop stays
// where it is, whatever the command; "both switches" makes both switches.
//
//   "accelerator": {
//     "switching_ms": 300,
//     "beam stops": [{"command": "tku/beam_stop/in0", "in": "tku/beam_stop_pos/in0",
//                     "out": "tku/beam_stop_pos/in1", "travel_ms": 1500,
//                     "fault": "stuck" | "both switches"}]
//   }
//
// Threads: the command lines' changes arrive on the thread that stores them
// (the program's), the delays and the travel on the machine's tick; both
// meet under the model's lock. Lines and switches are driven outside it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/Firmware.h"
#include "sim/GpioBank.h"

namespace sim {

class Machine;

class Accelerator : public FirmwareModel {
 public:
  enum class StopFault { none, stuck, both_switches };
  struct BeamStop {
    std::string command, in, out;
    double travel_ms = 1500;
    StopFault fault = StopFault::none;
  };
  struct Settings {
    double switching_ms = 300;
    std::vector<BeamStop> beam_stops;
  };
  static constexpr double kSwitchVolts = 3.3;
  static constexpr double kCommandThresholdVolts = 1.5;
  // The command inputs are sampled this often.
  static constexpr std::uint64_t kPollNs = 10000000;

  // Listens to the command lines from now on; the stops start stopped,
  // their switches driven at once.
  Accelerator(Machine& machine, Settings settings);
  ~Accelerator() override;
  Accelerator(const Accelerator&) = delete;
  Accelerator& operator=(const Accelerator&) = delete;

  // The "accelerator" section of a "sim/machine.json" text, started on the
  // machine; null when there is none or it cannot be taken (one "Error: "
  // line).
  static std::shared_ptr<Accelerator> fromDocument(Machine& machine, const std::string& document);

  // The room the selected and readback lines show now.
  int selectedRoom() const;
  // 0 stopped, 1 open.
  double stopPosition(std::size_t stop) const;
  void setStopFault(std::size_t stop, StopFault fault);

  void tick(std::uint64_t dt_ns) override;
  std::uint64_t idleUntilNs(std::uint64_t now_ns) const override;

 private:
  struct Stop {
    BeamStop settings;
    double position = 0;
    bool in = false, out = false;
  };
  struct Level {
    std::string output;
    bool high;
  };

  void onCommandLine(unsigned line);
  // The switches' levels from the positions; the ones that changed. Lock held.
  std::vector<Level> switchLevels(bool all);
  void driveRoom(int room);
  void drive(const std::vector<Level>& levels);

  Machine& machine_;
  GpioLine command_0_, command_1_;
  GpioLine selected_0_, selected_1_, readback_0_, readback_1_;
  int listener_ = 0;
  mutable std::mutex mutex_;
  std::uint64_t switching_ns_;
  int room_ = 0;
  bool pending_ = false;
  int pending_room_ = 0;
  std::uint64_t pending_due_ns_ = 0;
  std::vector<Stop> stops_;
};

}  // namespace sim
