#pragma once
// The kernel's system page as the program reads it: a small block of the
// simulated physical memory whose qtime entry holds the nanoseconds since
// boot, kept current from the host's CLOCK_BOOTTIME on every sim tick (as the
// kernel's clock tick keeps the real one). Only what the program reads is laid
// out: at byte 32 of the page the 16-bit offset of the qtime entry, at byte 16
// of the entry the 64-bit counter.

#include <cstdint>

#include "sim/PhysicalMemory.h"

namespace sim {

class SystemPage : public RegisterModel {
 public:
  static constexpr const char* kName = "syspage";
  // The last page of the first 512 MiB of RAM, clear of the buffer pool.
  static constexpr std::uint64_t kBase = 0x9FFFF000;
  static constexpr std::uint32_t kSize = 0x100;
  static constexpr std::uint32_t kQtimeOffsetAt = 32;
  static constexpr std::uint16_t kQtimeEntry = 0x40;
  static constexpr std::uint32_t kNsecAt = 16;

  void reset(RegisterBlock& block) override;
  void tick(RegisterBlock& block, std::uint64_t now_ns) override;
  // The program only reads the page.
  bool watchesPlainWrites() const override { return false; }

  // The host's nanoseconds since boot.
  static std::uint64_t bootNs();
  // The page of this memory, laid out and modelled on first use.
  static RegisterBlock& of(PhysicalMemory& memory);
};

}  // namespace sim
