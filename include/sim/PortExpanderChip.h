#pragma once
// I/O expanders on a simulated bus.
//
// `QuasiPortChip`: the PCF8574 (one port) and PCF8575 (two ports) with
// quasi-bidirectional pins. A write latches the port byte(s), first port
// first; a pin reads its latched bit AND its external level, so a pin
// latched 1 (released) follows what drives it and a pin latched 0 reads 0.
// External levels start high (the pull-ups) and are set by tests or wiring.
// With an analog world, pin i reads the input "<name>/in<i>" (wired or a
// source) where there is one, high above half of the 3.3 V supply; the
// level set with setLevel stays for the pins whose input is open.
//
// `PCA9536Chip`: four pins with input (0), output (1), polarity (2) and
// configuration (3) registers behind a pointer byte; power-on values output
// 0xFF, polarity 0x00, configuration 0xFF (all inputs). An input pin reads
// its external level, an output pin its output bit; polarity inverts the
// input register's bits. `powerCycle` puts the power-on values back.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/I2CChip.h"

namespace sim {

class AnalogWorld;

class QuasiPortChip : public I2CChip {
 public:
  static constexpr double kSupplyVolts = 3.3;

  explicit QuasiPortChip(unsigned ports, const AnalogWorld* world = nullptr, std::string name = "pcf8574");

  bool write(const std::uint8_t* data, std::size_t length, bool stop) override;
  bool read(std::uint8_t* data, std::size_t length, bool stop) override;

  // Pin i is bit i % 8 of port i / 8.
  void setLevel(unsigned pin, bool high);
  std::vector<std::uint8_t> latch() const;
  std::vector<std::uint8_t> pins() const;

 private:
  // The external levels now: the world's inputs over the levels set.
  std::vector<std::uint8_t> levels() const;

  const AnalogWorld* world_;
  std::string name_;
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> latch_;
  std::vector<std::uint8_t> levels_;
};

class PCA9536Chip : public I2CChip {
 public:
  PCA9536Chip();

  bool write(const std::uint8_t* data, std::size_t length, bool stop) override;
  bool read(std::uint8_t* data, std::size_t length, bool stop) override;

  void setLevel(unsigned pin, bool high);
  std::uint8_t reg(unsigned index) const;
  void powerCycle();

 private:
  std::uint8_t input() const;

  mutable std::mutex mutex_;
  std::uint8_t registers_[4] = {};
  std::uint8_t levels_ = 0xFF;
  unsigned pointer_ = 0;
};

}  // namespace sim
