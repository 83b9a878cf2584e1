/*
 * Keeps one link bit per PHY, 0 to 31, in a word of simulated memory, starting with only PHY 0 up.
 */
#include "sim/PhyLink.h"

#include "sim/PhysicalMemory.h"

namespace sim {

PhyLink::PhyLink(PhysicalMemory& memory, std::uint64_t link_register) : memory_(memory), address_(link_register) {
  memory_.write32(address_, 1u);
}

void PhyLink::setLink(unsigned phy, bool up) {
  if (phy > 31) return;
  // The read and the write back must stay together, or two concurrent calls could lose one of the
  // changed bits.
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint32_t value = memory_.read32(address_);
  value = up ? (value | (1u << phy)) : (value & ~(1u << phy));
  memory_.write32(address_, value);
}

bool PhyLink::link(unsigned phy) const { return phy <= 31 && (word() >> phy & 1u) != 0; }

std::uint32_t PhyLink::word() const { return memory_.read32(address_); }

}  // namespace sim
