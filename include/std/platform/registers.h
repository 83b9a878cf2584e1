#pragma once
// The program's register accesses: every load and store of a memory-mapped
// peripheral register (register components, board clock writes, pad
// multiplexing, monitors) goes through these, at an address that
// `mio::map` gave. Each is one volatile access of its width; on the
// simulated board the register's model also sees it at once (its read hook
// before a load, its store hook after a store) and the machine logs every
// store. RAM shared with firmware (PRU memories, on-chip RAM, contiguous
// buffers) is not a register and is accessed directly.

#include <cstdint>

#include "std/mio.h"

namespace reg {

std::uint8_t read8(mio::Address address);
std::uint16_t read16(mio::Address address);
std::uint32_t read32(mio::Address address);
void write8(mio::Address address, std::uint8_t value);
void write16(mio::Address address, std::uint16_t value);
void write32(mio::Address address, std::uint32_t value);

}  // namespace reg
