/*
 * Models ports whose power the program switches through GPIO outputs, with a jack and a button
 * voltage per port in the analog world. One port may have an overcurrent sense line: its GPIO bank
 * asks this model for the level, which depends on whether the port is powered and how the load
 * compares to the limit. Port numbers start at 1, and 0 means no port. fromDocument builds the
 * model from the machine document.
 */
#include "sim/PortPower.h"

#include <stdexcept>

#include "sim/AnalogWorld.h"
#include "sim/Machine.h"
#include "sim/MachineSection.h"
#include "std/logging.h"

namespace sim {

PortPower::PortPower(AnalogWorld& world, std::vector<Port> ports, Overcurrent overcurrent)
    : world_(world), ports_(std::move(ports)), overcurrent_(overcurrent) {
  for (const Port& port : ports_) {
    world_.drive(port.jack, port.plugged ? kPinVolts : 0.0);
    world_.drive(port.button, 0.0);
  }
  if (overcurrent_.port > 0 && overcurrent_.port <= ports_.size() && overcurrent_.sense.bank)
    // The banks live as long as the machine's memory, and the machine keeps this model.
    overcurrent_.sense.bank->setInputSource(overcurrent_.sense.line, [this] { return senseLevel(); });
}

void PortPower::setPlugged(std::size_t port, bool plugged) {
  if (port == 0 || port > ports_.size()) return;
  // Held across the drive call, so that with concurrent callers the plugged flag and the jack
  // voltage end up telling the same story.
  std::lock_guard<std::mutex> lock(mutex_);
  ports_[port - 1].plugged = plugged;
  world_.drive(ports_[port - 1].jack, plugged ? kPinVolts : 0.0);
}

void PortPower::setPressed(std::size_t port, bool pressed) {
  if (port == 0 || port > ports_.size()) return;
  world_.drive(ports_[port - 1].button, pressed ? kPinVolts : 0.0);
}

bool PortPower::powered(std::size_t port) const {
  if (port == 0 || port > ports_.size()) return false;
  const GpioLine& output = ports_[port - 1].output;
  // A high level alone is not enough: the line must also be set up as an output.
  return output.bank->outputEnabled(output.line) && output.bank->level(output.line);
}

void PortPower::setLoadCurrent(double amps) {
  std::lock_guard<std::mutex> lock(mutex_);
  overcurrent_.load_amps = amps;
}

bool PortPower::senseLevel() const {
  // The line is active low, so an unpowered port reads high whatever its load.
  if (overcurrent_.port == 0 || !powered(overcurrent_.port)) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  // A load equal to the limit is still fine: with a limit of 0.5, a load of 0.5 reads high and 0.6
  // reads low.
  return !(overcurrent_.load_amps > overcurrent_.limit_amps);
}

// Gives null both without the section and after an error, but only the error is logged. One bad
// port discards the whole section.
std::unique_ptr<PortPower> PortPower::fromDocument(Machine& machine, const std::string& document) {
  auto section = machine_section(document, "port power");
  if (!section) return nullptr;
  try {
    if (!section->is_object()) throw std::invalid_argument("not an object");
    std::vector<Port> ports;
    for (const auto& entry : section->at("ports")) {
      Port port;
      port.output = gpio_line(machine, entry.at("output").get<std::string>());
      port.jack = entry.at("jack").get<std::string>();
      port.button = entry.at("button").get<std::string>();
      if (port.jack.empty() || port.button.empty()) throw std::invalid_argument("a port without its pins");
      port.plugged = entry.value("plugged", false);
      ports.push_back(std::move(port));
    }
    Overcurrent overcurrent;
    if (section->contains("overcurrent")) {
      const auto& entry = section->at("overcurrent");
      overcurrent.port = entry.at("port").get<std::size_t>();
      if (overcurrent.port == 0 || overcurrent.port > ports.size())
        throw std::out_of_range("overcurrent port " + std::to_string(overcurrent.port) + " is not listed");
      overcurrent.sense = gpio_line(machine, entry.at("sense").get<std::string>());
      // With both values absent, load and limit are 0 and the line stays high until setLoadCurrent
      // sets a positive load.
      overcurrent.load_amps = entry.value("load", 0.0);
      overcurrent.limit_amps = entry.value("limit", 0.0);
    }
    return std::make_unique<PortPower>(machine.analog(), std::move(ports), overcurrent);
  } catch (const std::exception& e) {
    LOG("Error: sim/machine.json port power not taken: ", e.what());
    return nullptr;
  }
}

}  // namespace sim
