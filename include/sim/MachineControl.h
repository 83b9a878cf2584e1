#pragma once
// Changes to the simulated board while the program runs, for end-to-end
// tests and for trying a page out by hand: "sim/control.json" under the
// device root, taken whenever its text changes (looked at every kPeriodNs of
// sim time, on the machine's tick).
//
//   {"gpio inputs": {"gpio1/2": "nw5/input_low"},
//    "fiber": {"nw5_pru1": {"loop_1": {"broken fibre": true}}}}
//
// "gpio inputs" moves lines to other inputs of the analog world, as the
// section of the same name in "sim/machine.json" binds them at start.
// "signal sources" and "wiring" put sources and wires of the analog world in
// place, as the sections of the same names in "sim/machine.json" do at start
// (a source replaces the one of its name).
// "fiber" throws the "broken fibre" switch of loops of a running ring
// firmware (named by its image), as "sim/machine.json" sets it at start;
// a line of another kind is wired at start only. "oxygen sensor" sets the
// fault of the simulated oxygen sensor ({"fault": "silence"}, "none" clears
// it); "helium chamber" throws the chamber's switches ("supply over
// pressure", "supply under pressure", "relay welded", each true or false);
// "room devices" sets the controller permits of simulated room devices by
// host ({"rz6": {"ready permit": true, "stopping permit": false}}, a permit
// not named is granted), as the device would. "hl340 panel" presses or
// releases a button of the console's panel ({"press": "start"}) or its EMO
// button ({"emo": "pressed"}), as the operator would; "hl340 counter" makes
// the console's counting firmware stop counting while it runs
// ({"counting": false}). "i2c" throws the no-answer switch of chips by bus
// and address ({"/dev/i2c2": {"36": {"no answer": true}}}), as a chip that
// is unplugged or browned out would stop answering. What the file does not
// name stays as it is. A text that is not a JSON object, and an entry that
// cannot be taken, log one "Error: " line each and change nothing of theirs.
//
// Written by a test as a whole (a file renamed into place): a half-written
// text would be taken as it stands. The file's path goes through the device
// root's confinement; a link that leads out of "/sim" is refused.

#include <cstdint>
#include <string>

namespace sim {

class Machine;

class MachineControl {
 public:
  static constexpr const char* kFile = "/sim/control.json";
  static constexpr std::uint64_t kPeriodNs = 100000000;

  explicit MachineControl(Machine& machine) : machine_(machine) {}

  // Takes the file when its text changed since the last look; true when it did.
  bool poll();
  // Takes a control text (as the file would hold it).
  void apply(const std::string& text);

 private:
  Machine& machine_;
  std::string taken_;
  bool refusal_logged_ = false;
};

}  // namespace sim
