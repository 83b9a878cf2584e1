/*
 * Connects relay models to a machine's GPIO lines and builds them from the "relays" section of a
 * JSON document. Coil levels arrive through a bank listener, while tick() lets the delay run out
 * and reports the contacts to a GPIO line or an analog signal. Both use the machine's clock.
 */
#include "sim/RelayWiring.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/AnalogWorld.h"
#include "sim/Machine.h"
#include "sim/MachineSection.h"
#include "std/logging.h"

namespace sim {

namespace {

constexpr std::uint64_t kRelayWiringMs = 1000000;
constexpr double kRelayWiringSenseVolts = 3.3;

}  // namespace

RelayWiring::RelayWiring(Machine& machine, GpioBank& coil_bank, unsigned coil_line, GpioBank& sense_bank,
                         unsigned sense_line, std::uint64_t delay_ns, bool inverted_sense)
    : RelayWiring(machine, coil_bank, coil_line, false,
                  [&sense_bank, sense_line](bool level) { sense_bank.setInput(sense_line, level); }, delay_ns,
                  inverted_sense) {}

RelayWiring::RelayWiring(Machine& machine, GpioBank& coil_bank, unsigned coil_line, bool coil_active_low,
                         RelayModel::SenseWriter sense, std::uint64_t delay_ns, bool inverted_sense)
    : machine_(machine), coil_bank_(coil_bank), relay_(std::move(sense), delay_ns, inverted_sense) {
  // Takes over the level the line already has, so a coil that is on at construction starts its
  // delay here. An active-low coil counts as energised at level false.
  relay_.coil(coil_bank.level(coil_line) != coil_active_low, machine.nowNs());
  listener_ = coil_bank.addListener([this, coil_line, coil_active_low](unsigned line, bool level) {
    if (line == coil_line) relay_.coil(level != coil_active_low, machine_.nowNs());
  });
}

// The listener captures this object, so it has to go before the relay does.
RelayWiring::~RelayWiring() { coil_bank_.removeListener(listener_); }

// The argument is ignored: due times were set from machine_.nowNs(), and ticks must be measured on
// the same clock.
void RelayWiring::tick(std::uint64_t) { relay_.tick(machine_.nowNs()); }

std::map<std::string, std::shared_ptr<RelayWiring>, std::less<>> configure_relays(Machine& machine,
                                                                                   const std::string& document) {
  std::map<std::string, std::shared_ptr<RelayWiring>, std::less<>> relays;
  auto section = machine_section(document, "relays");
  if (!section) return relays;
  if (!section->is_object()) {
    LOG("Error: sim/machine.json relays not taken: not an object");
    return relays;
  }
  for (const auto& [name, entry] : section->items()) {
    // A bad entry is logged and left out; the entries after it are still taken.
    try {
      const GpioLine coil = gpio_line(machine, entry.at("coil").get<std::string>());
      const std::string sense = entry.at("sense").get<std::string>();
      if (sense.empty()) throw std::invalid_argument("empty sense");
      RelayModel::SenseWriter writer;
      // A name that starts with "gpio" must parse as a line; other names are driven in the analog
      // world at 3.3 or 0 volts.
      if (sense.rfind("gpio", 0) == 0) {
        const GpioLine line = gpio_line(machine, sense);
        writer = [line](bool level) { line.bank->setInput(line.line, level); };
      } else {
        AnalogWorld& world = machine.analog();
        writer = [&world, sense](bool level) { world.drive(sense, level ? kRelayWiringSenseVolts : 0.0); };
      }
      const bool active_low = entry.value("coil_active_low", false);
      // The driver's pull-up keeps an active-low coil off while its line is undriven.
      if (active_low) coil.bank->setInput(coil.line, true);
      const double delay_ms = entry.value("delay_ms", 10.0);
      // The negated form turns away NaN as well as negative values.
      if (!(delay_ms >= 0)) throw std::invalid_argument("negative delay");
      // The delay is given in milliseconds and may have a fraction: 2.5 becomes 2500000 ns.
      auto relay = std::make_shared<RelayWiring>(machine, *coil.bank, coil.line, active_low,
                                                 std::move(writer),
                                                 static_cast<std::uint64_t>(delay_ms * kRelayWiringMs),
                                                 entry.value("inverted_sense", false));
      // Set before the machine receives the relay, so its first tick already finds the contacts
      // welded.
      if (entry.value("welded", false)) relay->relay().setWelded(true);
      machine.startFirmware(relay, {&machine});
      relays.emplace(name, std::move(relay));
    } catch (const std::exception& e) {
      LOG("Error: sim/machine.json relay ", name, " not taken: ", e.what());
    }
  }
  return relays;
}

}  // namespace sim
