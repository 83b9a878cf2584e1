#pragma once
// Register-file chips of the clock and audio path on a simulated bus.
//
// `SI5351Chip`: the clock generator. Register 0 is the device status (bits
// 7, 6 and 5 set by tests: initialising, PLLB and PLLA loss of lock); CLK0's
// frequency follows from the registers the way the chip computes it, from a
// 25 MHz crystal: PLLA = crystal x (P1 + 512 + P2 / P3) / 128 from the PLLA
// feedback multisynth (registers 26 to 33), CLK0 = PLLA / (divider x R) with
// multisynth 0 (registers 42 to 49) and R = 2^R0 (register 44 bits 6 to 4);
// 0 while CLK0 is powered down (register 16 bit 7) or its output disabled
// (register 3 bit 0).
//
// `TAS2505Chip`: the amplifier's pages of 128 registers, the page selected
// by register 0 of every page; a write of bit 0 of page 0 register 1 is the
// software reset, which clears every register and selects page 0.
//
// `PCA9634Chip`: the LED driver as a register file that counts every access.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "sim/I2CChip.h"

namespace sim {

class SI5351Chip : public I2CRegisterChip {
 public:
  static constexpr double kCrystalHz = 25e6;
  SI5351Chip() : I2CRegisterChip(256) {}
  void setStatus(std::uint8_t status) { set(0, status); }
  double pllaHz() const;
  double clk0Hz() const;
};

class TAS2505Chip : public I2CChip {
 public:
  bool write(const std::uint8_t* data, std::size_t length, bool stop) override;
  bool read(std::uint8_t* data, std::size_t length, bool stop) override;

  std::uint8_t page() const;
  std::uint8_t reg(std::uint8_t page, std::uint8_t index) const;
  int resets() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> pages_;
  std::uint8_t page_ = 0;
  std::uint8_t pointer_ = 0;
  int resets_ = 0;
};

class PCA9634Chip : public I2CRegisterChip {
 public:
  PCA9634Chip() : I2CRegisterChip(32) {}
  bool write(const std::uint8_t* data, std::size_t length, bool stop) override;
  bool read(std::uint8_t* data, std::size_t length, bool stop) override;
  int accesses() const { return accesses_.load(); }

 private:
  std::atomic<int> accesses_{0};
};

}  // namespace sim
