#pragma once
// The quad 16-bit DAC on a simulated bus: a three-byte write of a command
// byte and a code, high byte first. Command 3 (write and update) in the upper
// nibble sets the code of every DAC whose select bit (A 1, B 2, C 4, D 8) is
// in the lower nibble; the output spans ±10 V with 0 V at code 32768.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "sim/I2CChip.h"

namespace sim {

class AnalogWorld;

class AD5696Chip : public I2CChip {
 public:
  explicit AD5696Chip(AnalogWorld* world = nullptr, std::string name = "ad5696") : world_(world), name_(std::move(name)) {
    codes_.fill(32768);
  }
  bool write(const std::uint8_t* data, std::size_t length, bool stop) override;
  bool read(std::uint8_t* data, std::size_t length, bool stop) override;

  std::uint16_t code(unsigned dac) const;
  double volts(unsigned dac) const;
  static double codeVolts(std::uint16_t code) { return (double(code) - 32768.0) / 3276.8; }

 private:
  AnalogWorld* world_;
  std::string name_;
  mutable std::mutex mutex_;
  std::array<std::uint16_t, 4> codes_{};
};

}  // namespace sim
