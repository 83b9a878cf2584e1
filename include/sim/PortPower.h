#pragma once
// The power ports of a power distribution unit as the board sees them: each
// port is powered while its output GPIO line is driven high; a plug switch
// per port drives the port's jack sense pin of an I/O expander high while a
// load is plugged in, a press switch per port drives its button pin high
// while the button is pressed; and one port's load current above a limit
// drives the overcurrent sense line low (while that port is powered). The
// expander pins are outputs of the analog world under the pins' input names
// ("gt46/control_1/in13"), which the expander model reads as their levels;
// the sense line follows the model each time the program reads its bank.
//
//   "port power": {
//     "ports": [{"output": "gpio1/13", "jack": "gt46/control_1/in13",
//                "button": "gt46/control_2/in1", "plugged": true}, ...],
//     "overcurrent": {"port": 12, "sense": "gpio3/17", "load": 0.5, "limit": 2}
//   }
//
// Ports are numbered from 1 in the order listed. "plugged" is the plug
// switch at start (false); "load" the overcurrent port's load current in A
// while powered (0), "limit" the current above which the sense line goes
// low.
//
// Threads: tests set the switches while the program reads the pins and the
// line; one lock guards the model's state, and the world and the banks
// never call back into it.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/GpioBank.h"

namespace sim {

class AnalogWorld;
class Machine;

class PortPower {
 public:
  static constexpr double kPinVolts = 3.3;

  struct Port {
    GpioLine output;
    std::string jack;
    std::string button;
    bool plugged = false;
  };
  struct Overcurrent {
    std::size_t port = 0;  // 0: none
    GpioLine sense;
    double load_amps = 0.0;
    double limit_amps = 0.0;
  };

  PortPower(AnalogWorld& world, std::vector<Port> ports, Overcurrent overcurrent);
  PortPower(const PortPower&) = delete;
  PortPower& operator=(const PortPower&) = delete;

  std::size_t ports() const { return ports_.size(); }
  // Ports from 1; a port out of range is ignored (false).
  void setPlugged(std::size_t port, bool plugged);
  void setPressed(std::size_t port, bool pressed);
  bool powered(std::size_t port) const;
  // The overcurrent port's load current while powered.
  void setLoadCurrent(double amps);
  // The level of the overcurrent sense line now: low while the port is
  // powered and draws more than the limit.
  bool senseLevel() const;

  // The section "port power" of a "sim/machine.json" text; null when there
  // is none or it cannot be taken (one "Error: " line).
  static std::unique_ptr<PortPower> fromDocument(Machine& machine, const std::string& document);

 private:
  AnalogWorld& world_;
  std::vector<Port> ports_;
  Overcurrent overcurrent_;
  mutable std::mutex mutex_;
};

}  // namespace sim
