#pragma once
// An interlock relay of the simulated board with two redundant readback
// contacts, A and B, each wired to an input pin of an I/O expander: both
// contacts are high while the relay is closed and low while it is open. A
// contact drives its pin as an output of the analog world under the pin's
// input name ("eku/port_expander_1/in4"), which the expander model reads as
// the pin's external level. A "welded" contact stays where it is, whatever
// the relay does, until it is released: the relay then shows two contacts
// that disagree.
//
// The relay follows its command: set by a test, or an input of the analog
// world (a slow source of "sim/machine.json") that closes it while above
// kCommandThresholdVolts, sampled at each tick once the machine runs the
// model (`machine.startFirmware(relay, {&machine})`).
//
//   "interlock relays": {
//     "hard_2": {"a": "eku/port_expander_1/in4", "b": "eku/port_expander_1/in5",
//                "command": "eku/hard_2", "welded": "b"}
//   }
//
// Threads: tests, the ticking thread and readers meet under the model's own
// lock; the world takes its own and never calls back.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim/Firmware.h"

namespace sim {

class AnalogWorld;
class Machine;

class InterlockRelay : public FirmwareModel {
 public:
  enum class Contact { a, b };
  static constexpr double kContactVolts = 3.3;
  static constexpr double kCommandThresholdVolts = 1.5;
  // The command input is sampled this often.
  static constexpr std::uint64_t kCommandPollNs = 10000000;

  // The relay starts open: both contacts are driven low at once. An empty
  // command leaves the relay to setClosed.
  InterlockRelay(AnalogWorld& world, std::string contact_a, std::string contact_b, std::string command = {});

  // Closes or opens the relay; a welded contact stays.
  void setClosed(bool closed);
  bool closed() const;
  // Welds a contact where it is now, or releases it to follow the relay.
  void setWelded(Contact contact, bool welded);
  bool welded(Contact contact) const;
  // Whether a contact is high now.
  bool contact(Contact contact) const;

  // Follows the command input when there is one.
  void tick(std::uint64_t dt_ns) override;
  std::uint64_t idleUntilNs(std::uint64_t now_ns) const override { return now_ns + kCommandPollNs; }

 private:
  // Drives both contacts with their levels; lock held.
  void drive();

  AnalogWorld& world_;
  const std::string contact_a_, contact_b_, command_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  bool level_a_ = false, level_b_ = false;
  bool welded_a_ = false, welded_b_ = false;
};

// The section "interlock relays" of a "sim/machine.json" text, by name: each
// entry's contacts "a" and "b", its "command" input and the contact it has
// "welded" ("a" or "b"). The relays with a command are started on the
// machine, which keeps them running; the map is the caller's handle. An entry that cannot be taken logs one "Error: " line and is
// skipped.
std::map<std::string, std::shared_ptr<InterlockRelay>, std::less<>> configure_interlock_relays(
    Machine& machine, const std::string& document);

}  // namespace sim
