#pragma once
// A relay model wired into the simulated GPIO banks: a listener of the coil's
// output line hands every level change to the model, and the model's sense
// contact drives the external level of the sense input line. The machine
// ticks it like a firmware model once it is started
// (`machine.startFirmware(wiring, {&machine})`), so the contacts move on the
// sim clock; stopping it leaves the lines as they are.
//
// Threads: the coil listener runs on the thread that changes the coil line,
// the tick on the machine's ticking thread; the model takes its own lock.

#include <cstdint>
#include <memory>

#include "sim/Firmware.h"
#include "sim/GpioBank.h"
#include "sim/RelayModel.h"

namespace sim {

class RelayWiring : public FirmwareModel {
 public:
  // The banks must outlive the wiring (they belong to the machine).
  RelayWiring(Machine& machine, GpioBank& coil_bank, unsigned coil_line, GpioBank& sense_bank, unsigned sense_line,
              std::uint64_t delay_ns, bool inverted_sense = false);
  ~RelayWiring() override;
  RelayWiring(const RelayWiring&) = delete;
  RelayWiring& operator=(const RelayWiring&) = delete;

  void tick(std::uint64_t dt_ns) override;
  RelayModel& relay() { return relay_; }

 private:
  Machine& machine_;
  GpioBank& coil_bank_;
  RelayModel relay_;
  int listener_ = 0;
};

}  // namespace sim
