#pragma once
// A relay model wired into the simulated GPIO banks: a listener of the coil's
// output line hands every level change to the model, and the model's sense
// contact drives the external level of the sense input line, or any other
// input through a writer of its own (an expander pin of the analog world).
// An active-low coil is energised while its line is low. The machine
// ticks it like a firmware model once it is started
// (`machine.startFirmware(wiring, {&machine})`), so the contacts move on the
// sim clock; stopping it leaves the lines as they are.
//
// Threads: the coil listener runs on the thread that changes the coil line,
// the tick on the machine's ticking thread; the model takes its own lock.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "sim/Firmware.h"
#include "sim/GpioBank.h"
#include "sim/RelayModel.h"

namespace sim {

class RelayWiring : public FirmwareModel {
 public:
  // The banks must outlive the wiring (they belong to the machine).
  RelayWiring(Machine& machine, GpioBank& coil_bank, unsigned coil_line, GpioBank& sense_bank, unsigned sense_line,
              std::uint64_t delay_ns, bool inverted_sense = false);
  RelayWiring(Machine& machine, GpioBank& coil_bank, unsigned coil_line, bool coil_active_low,
              RelayModel::SenseWriter sense, std::uint64_t delay_ns, bool inverted_sense = false);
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

// The section "relays" of a "sim/machine.json" text, by name: each entry's
// coil line, whether the coil is energised by a low level, the input its
// sense contact drives (an input of the analog world, such as an expander
// pin "sw910/relay_status_bits/in4") or the GPIO line it drives, whether the
// sense reads low for closed contacts, the contact delay in ms (10) and a
// contact welded from the start:
//
//   "relays": {
//     "hard_relay": {"coil": "gpio2/31", "coil_active_low": true,
//                    "sense": "sw910/relay_status_bits/in4", "inverted_sense": true,
//                    "delay_ms": 10, "welded": false}
//   }
//
// An active-low coil's line is pulled up while undriven (its external level
// is set high). Each relay is started on the machine, which ticks it; the map is the
// caller's handle for the fault switches. An entry that cannot be taken
// logs one "Error: " line and is skipped.
std::map<std::string, std::shared_ptr<RelayWiring>, std::less<>> configure_relays(Machine& machine,
                                                                                   const std::string& document);

}  // namespace sim
