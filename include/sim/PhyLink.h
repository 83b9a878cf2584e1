#pragma once
// The Ethernet PHYs as the switch's MDIO module sees them: its link register
// holds one bit per PHY address, set while that PHY has a link. The board
// comes up with a cable on PHY 0; tests pull and plug cables.

#include <cstdint>
#include <mutex>

namespace sim {

class PhysicalMemory;

class PhyLink {
 public:
  // Offset of the MDIO link register within the MDIO module.
  static constexpr std::uint32_t kLinkOffset = 0x0C;

  // `link_register`: the physical address of the MDIO link register.
  PhyLink(PhysicalMemory& memory, std::uint64_t link_register);

  std::uint64_t address() const { return address_; }
  // Plugs (true) or pulls (false) the cable of the PHY at `phy` (0..31).
  void setLink(unsigned phy, bool up);
  bool link(unsigned phy) const;
  // The register word: one bit per PHY with a link.
  std::uint32_t word() const;

 private:
  PhysicalMemory& memory_;
  std::uint64_t address_;
  mutable std::mutex mutex_;
};

}  // namespace sim
