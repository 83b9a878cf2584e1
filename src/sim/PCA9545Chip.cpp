/*
 * Simulates an I2C switch: the control byte set by a write decides which of the downstream buses a
 * forwarded transfer can reach.
 */
#include "sim/PCA9545Chip.h"

#include <string>

namespace sim {

PCA9545Chip::PCA9545Chip() {
  for (unsigned p = 0; p < ports_.size(); ++p) ports_[p] = std::make_unique<I2CBus>("port" + std::to_string(p));
}

bool PCA9545Chip::write(const std::uint8_t* data, std::size_t length, bool) {
  // Only the last byte of a write counts, and its upper half is dropped: 0xF5 leaves 0x05, which
  // connects ports 0 and 2.
  if (length > 0) control_ = static_cast<std::uint8_t>(data[length - 1] & 0x0F);
  return true;
}

bool PCA9545Chip::read(std::uint8_t* data, std::size_t length, bool) {
  for (std::size_t i = 0; i < length; ++i) data[i] = control_.load();
  return true;
}

int PCA9545Chip::forward(bool send, std::uint32_t address, std::uint8_t* data, std::size_t length, bool stop) {
  const std::uint8_t connected = control_.load();
  for (unsigned p = 0; p < ports_.size(); ++p) {
    // With several ports connected, the lowest one that has a chip at the address takes the
    // transfer.
    if ((connected & (1u << p)) == 0 || !ports_[p]->chip(address)) continue;
    return send ? ports_[p]->send(address, data, length, stop) : ports_[p]->recv(address, data, length, stop);
  }
  return -1;
}

}  // namespace sim
