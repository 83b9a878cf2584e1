#include "sim/RelayWiring.h"

#include "sim/Machine.h"

namespace sim {

RelayWiring::RelayWiring(Machine& machine, GpioBank& coil_bank, unsigned coil_line, GpioBank& sense_bank,
                         unsigned sense_line, std::uint64_t delay_ns, bool inverted_sense)
    : machine_(machine),
      coil_bank_(coil_bank),
      relay_([&sense_bank, sense_line](bool level) { sense_bank.setInput(sense_line, level); }, delay_ns,
             inverted_sense) {
  relay_.coil(coil_bank.level(coil_line), machine.nowNs());
  listener_ = coil_bank.addListener([this, coil_line](unsigned line, bool level) {
    if (line == coil_line) relay_.coil(level, machine_.nowNs());
  });
}

RelayWiring::~RelayWiring() { coil_bank_.removeListener(listener_); }

void RelayWiring::tick(std::uint64_t) { relay_.tick(machine_.nowNs()); }

}  // namespace sim
