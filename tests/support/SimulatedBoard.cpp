/*
 * Installs a machine and keeps the one it replaced for the destructor; the forget calls follow
 * each swap, so that nothing remembered from one machine serves the next.
 */
#include "support/SimulatedBoard.h"

#include "std/aps.h"
#include "std/network.h"
#include "std/process.h"

namespace test {

SimulatedBoard::SimulatedBoard(const std::string& machine_name)
    : machine_(std::make_shared<sim::Machine>(sim::Profile::for_machine(machine_name))),
      previous_(sim::Machine::install(machine_)) {
  process::forget_board();
  aps::forget_ids();
  network::forget_link_register();
}

SimulatedBoard::~SimulatedBoard() {
  sim::Machine::install(previous_);
  process::forget_board();
  aps::forget_ids();
  network::forget_link_register();
}

}  // namespace test
