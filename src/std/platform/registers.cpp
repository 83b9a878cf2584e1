#include "std/platform/registers.h"

#include "sim/Machine.h"

namespace reg {

namespace {

sim::PhysicalMemory& bus() { return sim::Machine::activeMemory(); }

volatile void* at(mio::Address address) { return reinterpret_cast<volatile void*>(address); }

}  // namespace

std::uint8_t read8(mio::Address address) { return static_cast<std::uint8_t>(bus().load(at(address), 1)); }
std::uint16_t read16(mio::Address address) { return static_cast<std::uint16_t>(bus().load(at(address), 2)); }
std::uint32_t read32(mio::Address address) { return bus().load(at(address), 4); }
void write8(mio::Address address, std::uint8_t value) { bus().store(at(address), 1, value); }
void write16(mio::Address address, std::uint16_t value) { bus().store(at(address), 2, value); }
void write32(mio::Address address, std::uint32_t value) { bus().store(at(address), 4, value); }

}  // namespace reg
