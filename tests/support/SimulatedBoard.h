#pragma once
// A fresh simulated board for one test: installs a machine of the given name
// as the one the platform layer uses, makes the board kind and the partition
// ids be read again, and puts everything back afterwards.

#include <string>

#include "sim/Machine.h"

namespace test {

class SimulatedBoard {
 public:
  explicit SimulatedBoard(const std::string& machine_name = sim::Profile::kAm335xMachine);
  ~SimulatedBoard();
  SimulatedBoard(const SimulatedBoard&) = delete;
  SimulatedBoard& operator=(const SimulatedBoard&) = delete;

  sim::Machine& machine() { return *machine_; }
  sim::Machine* operator->() { return machine_.get(); }

 private:
  std::shared_ptr<sim::Machine> machine_;
  std::shared_ptr<sim::Machine> previous_;
};

}  // namespace test
