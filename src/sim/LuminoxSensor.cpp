/*
 * Plays an oxygen sensor on a simulated serial port. The machine's ticks drive its timing, the
 * analog world supplies the readings, and an atomic fault setting decides whether the text line is
 * sent whole, spoiled, held back, or has no port at all.
 */
#include "sim/LuminoxSensor.h"

#include <cstdio>

#include "sim/Machine.h"
#include "sim/SerialPort.h"

namespace sim {

LuminoxSensor::LuminoxSensor(Machine& machine, std::string port, std::string name)
    : machine_(machine), port_(std::move(port)), name_(std::move(name)) {}

std::string LuminoxSensor::formatLine(double ppo2, double temperature, double pressure, double percent) {
  char line[96];
  // Zero padding fixes the field widths: 200, 20, 1000 and 20 give "O 0200.0 T +20.0 P 1000 %
  // 020.00 E 0000".
  std::snprintf(line, sizeof line, "O %06.1f T %+05.1f P %04.0f %% %06.2f E 0000\n", ppo2, temperature, pressure,
                percent);
  return line;
}

std::string LuminoxSensor::nextLine() const {
  const AnalogWorld& world = machine_.analog();
  const double ppo2 = world.input(name_ + "/ppo2", 200.0);
  const double temperature = world.input(name_ + "/temperature", 20.0);
  const double pressure = world.input(name_ + "/pressure", 1000.0);
  const double percent = world.input(name_ + "/percent", 20.0);
  switch (fault_.load()) {
    case Fault::garbage:
      return "O 02#0.0 T ++20 P ten % --.-- E 0000\n";
    case Fault::out_of_range:
      return formatLine(ppo2, temperature, pressure, 150.0);
    case Fault::cut_line: {
      const std::string whole = formatLine(ppo2, temperature, pressure, percent);
      // A usual line of 40 characters is cut to 20, so its newline is lost too.
      return whole.substr(0, whole.size() / 2);
    }
    default:
      return formatLine(ppo2, temperature, pressure, percent);
  }
}

void LuminoxSensor::tick(std::uint64_t dt_ns) {
  since_line_ns_ += dt_ns;
  if (since_line_ns_ < kLineIntervalNs) return;
  // Keeping the remainder holds the rhythm; a tick spanning several intervals still writes one
  // line at most.
  since_line_ns_ %= kLineIntervalNs;
  const Fault fault = fault_.load();
  if (fault == Fault::silence || fault == Fault::missing) return;
  auto port = machine_.serialPort(port_);
  if (!port) return;
  port->write(nextLine());
  ++lines_;
}

std::uint64_t LuminoxSensor::idleUntilNs(std::uint64_t now_ns) const {
  // tick() leaves since_line_ns_ below the interval, so this lies after now_ns.
  return now_ns + (kLineIntervalNs - since_line_ns_);
}

void LuminoxSensor::setFault(Fault fault) {
  const Fault before = fault_.exchange(fault);
  // Only a change to or from missing touches the port; repeating a fault does not.
  if (fault == Fault::missing && before != Fault::missing) machine_.removeSerialPort(port_);
  if (fault != Fault::missing && before == Fault::missing) machine_.addSerialPort(port_);
}

}  // namespace sim
