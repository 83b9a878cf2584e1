/*
 * Implements a chip that is a plain block of registers with a moving pointer. Bus writes set the
 * pointer and bus reads go on from it, while get(), set() and setBytes() reach registers directly
 * and leave it alone.
 */
#include "sim/I2CChip.h"

namespace sim {

// At least one register exists, because the pointer is taken modulo the size.
I2CRegisterChip::I2CRegisterChip(std::size_t size, unsigned address_bytes)
    : registers_(size == 0 ? 1 : size, 0), address_bytes_(address_bytes == 2 ? 2 : 1) {}

bool I2CRegisterChip::write(const std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t i = 0;
  if (length >= address_bytes_) {
    std::size_t reg = 0;
    // The address comes high byte first: 0x01 0x20 selects 0x120, and in a chip of 256 registers
    // that wraps to 0x20. A message holding only the address just moves the pointer, ready for a
    // read.
    for (; i < address_bytes_; ++i) reg = (reg << 8) | data[i];
    pointer_ = reg % registers_.size();
  }
  for (; i < length; ++i) {
    registers_[pointer_] = data[i];
    pointer_ = (pointer_ + 1) % registers_.size();
  }
  return true;
}

bool I2CRegisterChip::read(std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < length; ++i) {
    data[i] = registers_[pointer_];
    pointer_ = (pointer_ + 1) % registers_.size();
  }
  return true;
}

std::uint8_t I2CRegisterChip::get(std::size_t reg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reg < registers_.size() ? registers_[reg] : 0;
}

void I2CRegisterChip::set(std::size_t reg, std::uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (reg < registers_.size()) registers_[reg] = value;
}

void I2CRegisterChip::setBytes(std::size_t reg, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stops at the last register, unlike a bus write, which wraps to the first.
  for (std::size_t i = 0; i < bytes.size() && reg + i < registers_.size(); ++i) registers_[reg + i] = bytes[i];
}

std::vector<std::uint8_t> I2CRegisterChip::contents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registers_;
}

std::size_t I2CRegisterChip::pointer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pointer_;
}

}  // namespace sim
