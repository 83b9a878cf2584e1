#pragma once
// The clock-select block of the processor's clock module (CM_DPLL): keeps
// the functional clock source of timer 7 (CLKSEL_TIMER7_CLK, offset 4) equal
// to `timer7_clock_source`: 0 TCLKIN, 1 the main oscillator, 2 the 32 kHz
// clock. The register is written once the block is mapped and again on
// every change, on the thread that changes the IO.

#include <cstdint>

#include "core/IO.h"
#include "devices/RegisterComponent.h"

class PLLClockSelectModule : public RegisterComponent {
 public:
  static constexpr std::uint32_t CLKSEL_TIMER7_CLK = 0x4;

  explicit PLLClockSelectModule(const VTree& tree);
  ~PLLClockSelectModule() override;

  IO<unsigned char> timer7_clock_source;
};
