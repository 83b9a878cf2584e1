#pragma once
// The quad 16-bit DAC on a simulated bus: a three-byte write of a command
// byte and a code, high byte first. Command 3 (write and update) in the upper
// nibble sets the code of every DAC whose select bit (A 1, B 2, C 4, D 8) is
// in the lower nibble; the output spans ±10 V with 0 V at code 32768.

#include <array>
#include <cstdint>
#include <mutex>

#include "sim/I2CChip.h"

namespace sim {

class AD5696Chip : public I2CChip {
 public:
  AD5696Chip() { codes_.fill(32768); }
  bool write(const std::uint8_t* data, std::size_t length, bool stop) override;
  bool read(std::uint8_t* data, std::size_t length, bool stop) override;

  std::uint16_t code(unsigned dac) const;
  double volts(unsigned dac) const;

 private:
  mutable std::mutex mutex_;
  std::array<std::uint16_t, 4> codes_{};
};

}  // namespace sim
