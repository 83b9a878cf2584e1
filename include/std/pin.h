#pragma once
// Pad multiplexing: the control-module register of a pad selects what the
// pin does.

#include <cstdint>

namespace pin {

// One 32-bit store of `value` into the pad register at `physical`; a failed
// mapping is logged by the mapping and the write skipped.
void mux(std::uint32_t physical, std::uint32_t value);
// GPIO mode (0x2E on AM572x, 0x2F on AM335x); nothing on other boards.
void mux_gpio(std::uint32_t physical);

}  // namespace pin
