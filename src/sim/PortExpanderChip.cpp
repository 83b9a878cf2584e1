/*
 * Simulates two kinds of I2C port expander. QuasiPortChip has no direction register: a pin reads
 * high only if its latch bit is 1 and the outside level is high. PCA9536Chip selects one of four
 * registers with the first byte of a write, and later reads use that selection. In both, setLevel
 * plays the outside world, and a mutex guards the state against the bus side.
 */
#include "sim/PortExpanderChip.h"

#include <cmath>
#include <limits>
#include <utility>

#include "sim/AnalogWorld.h"

namespace sim {

// Any port count other than 2 gives one port. levels_ takes its size from latch_, so latch_ has to
// be declared first.
QuasiPortChip::QuasiPortChip(unsigned ports, const AnalogWorld* world, std::string name)
    : world_(world), name_(std::move(name)), latch_(ports == 2 ? 2 : 1, 0xFF), levels_(latch_.size(), 0xFF) {}

std::vector<std::uint8_t> QuasiPortChip::levels() const {
  std::vector<std::uint8_t> levels;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    levels = levels_;
  }
  if (!world_) return levels;
  // Sampled outside the chip's lock: the world takes its own.
  for (unsigned pin = 0; pin < 8 * levels.size(); ++pin) {
    // NaN as the default marks a pin that the world does not drive; it keeps the level given by
    // setLevel.
    const double volts = world_->input(name_ + "/in" + std::to_string(pin), std::numeric_limits<double>::quiet_NaN());
    if (std::isnan(volts)) continue;
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (pin % 8));
    levels[pin / 8] = volts > kSupplyVolts / 2 ? levels[pin / 8] | bit : levels[pin / 8] & ~bit;
  }
  return levels;
}

bool QuasiPortChip::write(const std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Bytes go to the ports in turn, so with two ports a third byte overwrites port 0.
  for (std::size_t i = 0; i < length; ++i) latch_[i % latch_.size()] = data[i];
  return true;
}

bool QuasiPortChip::read(std::uint8_t* data, std::size_t length, bool) {
  // levels() locks the same non-recursive mutex, so it has to finish before the lock below is
  // taken.
  const std::vector<std::uint8_t> now = levels();
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < length; ++i) {
    std::size_t port = i % latch_.size();
    // A latch of 0xF0 with outside levels of 0x3C reads 0x30.
    data[i] = latch_[port] & now[port];
  }
  return true;
}

void QuasiPortChip::setLevel(unsigned pin, bool high) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pin / 8 >= levels_.size()) return;
  std::uint8_t bit = static_cast<std::uint8_t>(1u << (pin % 8));
  levels_[pin / 8] = high ? levels_[pin / 8] | bit : levels_[pin / 8] & ~bit;
}

std::vector<std::uint8_t> QuasiPortChip::latch() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latch_;
}

std::vector<std::uint8_t> QuasiPortChip::pins() const {
  const std::vector<std::uint8_t> now = levels();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint8_t> out(latch_.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = latch_[i] & now[i];
  return out;
}

PCA9536Chip::PCA9536Chip() { powerCycle(); }

// Resets the registers and the pointer but not levels_, which belong to the outside world.
void PCA9536Chip::powerCycle() {
  std::lock_guard<std::mutex> lock(mutex_);
  registers_[0] = 0xFF;
  registers_[1] = 0xFF;
  registers_[2] = 0x00;
  registers_[3] = 0xFF;
  pointer_ = 0;
}

// Callers hold mutex_. Register 3 marks inputs with 1 and register 2 inverts: with config 0x0E,
// output 0x00, levels 0x0F and register 2 at 0x02, the pins are 0x0E and the result is 0xFC.
std::uint8_t PCA9536Chip::input() const {
  // Inputs read their level, outputs their output bit; the upper four bits read 1.
  const std::uint8_t config = registers_[3];
  std::uint8_t pins = static_cast<std::uint8_t>((levels_ & config) | (registers_[1] & ~config));
  return static_cast<std::uint8_t>(((pins ^ registers_[2]) & 0x0F) | 0xF0);
}

bool PCA9536Chip::write(const std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (length == 0) return true;
  // A refused index leaves the pointer where it was.
  if (data[0] > 3) return false;
  pointer_ = data[0];
  // The pointer does not advance, so of several data bytes the last one stays in the register.
  for (std::size_t i = 1; i < length; ++i)
    if (pointer_ != 0) registers_[pointer_] = data[i];  // the input register is read-only
  return true;
}

bool PCA9536Chip::read(std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < length; ++i) data[i] = pointer_ == 0 ? input() : registers_[pointer_];
  return true;
}

void PCA9536Chip::setLevel(unsigned pin, bool high) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pin > 3) return;
  std::uint8_t bit = static_cast<std::uint8_t>(1u << pin);
  levels_ = high ? levels_ | bit : levels_ & ~bit;
}

std::uint8_t PCA9536Chip::reg(unsigned index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index == 0) return input();
  return index < 4 ? registers_[index] : 0;
}

}  // namespace sim
