/*
 * Models a relay whose two contacts each put kContactVolts or 0 V on an analog channel of their
 * own. A commanded state comes in through setClosed, either from a caller or from tick, which
 * derives it from the voltage on a command channel. Each contact follows that state unless it is
 * welded, in which case it keeps its level, so the two can disagree. The mutex covers the command,
 * the weld flags and both levels.
 */
#include "sim/InterlockRelay.h"

#include <stdexcept>
#include <utility>

#include "sim/AnalogWorld.h"
#include "sim/Machine.h"
#include "sim/MachineSection.h"
#include "std/logging.h"

namespace sim {

InterlockRelay::InterlockRelay(AnalogWorld& world, std::string contact_a, std::string contact_b, std::string command)
    : world_(world), contact_a_(std::move(contact_a)), contact_b_(std::move(contact_b)), command_(std::move(command)) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Both channels get a voltage at once, before any command has arrived.
  drive();
}

// The caller holds mutex_. Both channels are written even if only one level changed.
void InterlockRelay::drive() {
  world_.drive(contact_a_, level_a_ ? kContactVolts : 0.0);
  world_.drive(contact_b_, level_b_ ? kContactVolts : 0.0);
}

void InterlockRelay::setClosed(bool closed) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The command is kept even when a weld stops a contact from following it, because setWelded
  // needs it on release.
  closed_ = closed;
  // With a welded while closed, setClosed(false) leaves level_a_ true and takes level_b_ to false.
  const bool a = welded_a_ ? level_a_ : closed;
  const bool b = welded_b_ ? level_b_ : closed;
  // A tick that repeats the same command ends here without touching the analog world.
  if (a == level_a_ && b == level_b_) return;
  level_a_ = a;
  level_b_ = b;
  drive();
}

bool InterlockRelay::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

void InterlockRelay::setWelded(Contact contact, bool welded) {
  std::lock_guard<std::mutex> lock(mutex_);
  (contact == Contact::a ? welded_a_ : welded_b_) = welded;
  // A released contact goes where the relay is.
  if (welded) return;
  bool& level = contact == Contact::a ? level_a_ : level_b_;
  if (level == closed_) return;
  level = closed_;
  drive();
}

bool InterlockRelay::welded(Contact contact) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return contact == Contact::a ? welded_a_ : welded_b_;
}

bool InterlockRelay::contact(Contact contact) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return contact == Contact::a ? level_a_ : level_b_;
}

void InterlockRelay::tick(std::uint64_t) {
  if (command_.empty()) return;
  // The comparison is strict: a voltage exactly at the threshold leaves the relay open.
  setClosed(world_.input(command_) > kCommandThresholdVolts);
}

std::map<std::string, std::shared_ptr<InterlockRelay>, std::less<>> configure_interlock_relays(
    Machine& machine, const std::string& document) {
  std::map<std::string, std::shared_ptr<InterlockRelay>, std::less<>> relays;
  auto section = machine_section(document, "interlock relays");
  if (!section) return relays;
  if (!section->is_object()) {
    LOG("Error: sim/machine.json interlock relays not taken: not an object");
    return relays;
  }
  // Each entry is tried on its own, so a bad one is logged and the rest still load.
  for (const auto& [name, entry] : section->items()) {
    try {
      const std::string a = entry.at("a").get<std::string>();
      const std::string b = entry.at("b").get<std::string>();
      if (a.empty() || b.empty()) throw std::invalid_argument("a contact without a pin");
      const std::string command = entry.value("command", std::string());
      const std::string welded = entry.value("welded", std::string());
      if (!welded.empty() && welded != "a" && welded != "b") throw std::invalid_argument("welded is not a or b");
      auto relay = std::make_shared<InterlockRelay>(machine.analog(), a, b, command);
      // The weld goes on before the first tick, so the contact freezes at its level from
      // construction and not at the commanded one.
      if (!welded.empty()) relay->setWelded(welded == "a" ? InterlockRelay::Contact::a : InterlockRelay::Contact::b, true);
      // The first command applies before the program reads a contact.
      relay->tick(0);
      if (!command.empty()) machine.startFirmware(relay, FirmwareSite{&machine});
      relays[name] = std::move(relay);
    } catch (const std::exception& e) {
      LOG("Error: sim/machine.json interlock relay ", name, " not taken: ", e.what());
    }
  }
  return relays;
}

}  // namespace sim
