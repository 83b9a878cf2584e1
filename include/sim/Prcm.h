#pragma once
// The AM335x's power, reset and clock manager (PRCM) as far as the board
// constructor needs it: RM_PER_RSTCTRL (+0xC00) shows the PRU-ICSS local
// reset (bit 1) from the store that asserts it until the one that releases
// it, answering at once through the register accessors' hooks. A test can
// keep the bit from ever showing (a reset that never takes hold).
//
// Threads: the model runs under its block's hook lock.

#include <cstdint>

#include "sim/FaultSwitch.h"
#include "sim/PhysicalMemory.h"

namespace sim {

class Prcm : public RegisterModel {
 public:
  static constexpr std::uint32_t RM_PER_RSTCTRL = 0xC00;
  static constexpr std::uint32_t kPruReset = 1u << 1;

  // An armed switch makes the assert that consumes it not take hold.
  FaultSwitch& resetFaults() { return reset_faults_; }

  void stored(RegisterBlock& block, const RegisterStore& store) override;
  bool watchesPlainWrites() const override { return false; }
  bool needsTick() const override { return false; }

 private:
  FaultSwitch reset_faults_;
};

}  // namespace sim
