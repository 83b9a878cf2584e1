#pragma once
// "sim/machine.json" under the device root: how `make run` wants its
// simulated board. Read once, when the process's machine is made.
//
//   {"profile": "AM335X_BeagleBone", "real_time_factor": 1.0, "pru_input_word": 0, ...}
//
// QVA_MACHINE, when set, wins over the file's profile; a file that names
// another profile than QVA_MACHINE, that does not parse or whose values are
// of the wrong kind logs one "Error: " line and the defaults hold. Later
// sections (firmware models and their sources, chips per bus, wiring) are
// read by the models they configure from `document`.

#include <cstdint>
#include <string>

#include "sim/Profile.h"

namespace sim {

struct MachineConfig {
  Profile profile = Profile::for_machine(Profile::kAm335xMachine);
  // Sim seconds per wall-clock second in real time.
  double real_time_factor = 1.0;
  // The PRU input pins at start ("pru_input_word", 0 to 0xFFFFFFFF).
  std::uint32_t pru_input_word = 0;
  // The file's whole text when it was taken, "" otherwise.
  std::string document;

  // From the device root's "sim/machine.json" and QVA_MACHINE.
  static MachineConfig load();
  // The same rules on a text already read ("" for no file) and a machine
  // name from the environment (null when unset).
  static MachineConfig parse(const std::string& text, const char* environment_machine);
};

}  // namespace sim
