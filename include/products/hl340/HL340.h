#pragma once
// The treatment monitor console: a board product on the AM335x that counts
// the dose pulses of the beam. Its configuration names the PRU firmware (the
// pulse counter "hl340_counter_app" on core 0, "hl340_pru1" on core 1), the
// external timer clock input for timer 7 and a 5 ms I2C poll of bus 2; the
// configuration element's own attributes win over these defaults.
//
// The dose model "dose" (HL340Dose) counts from the board's eQEP module 0
// and the firmware's counts in PRU shared RAM; it starts each time the PRU
// subsystem has cleared its shared RAM (event 48). The console's state (the
// Component's hidden "state") tells the dose model whether the beam may be
// on.
//
// Threads: built and started on the tree's thread; event 48 fires on the
// thread that programs the PRU subsystem.

#include "devices/AM335X.h"
#include "products/hl340/HL340Dose.h"

class HL340 : public AM335X {
 public:
  explicit HL340(const VTree& tree);
  ~HL340() override;

  HL340Dose dose;
};
