#include "sim/BatteryChips.h"

namespace sim {

bool BQ76905Chip::write(const std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (length == 0) return true;
  pointer_ = data[0];
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t at = static_cast<std::uint8_t>(data[0] + i - 1);
    bytes_[at] = data[i];
    if (at == 0x3F) subcommands_.push_back(static_cast<std::uint16_t>(bytes_[0x3E] | data[i] << 8));
  }
  return true;
}

bool BQ76905Chip::read(std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < length; ++i) {
    auto it = bytes_.find(static_cast<std::uint8_t>(pointer_ + i));
    data[i] = it == bytes_.end() ? 0 : it->second;
  }
  return true;
}

void BQ76905Chip::setWord(std::uint8_t command, std::uint16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_[command] = static_cast<std::uint8_t>(value);
  bytes_[static_cast<std::uint8_t>(command + 1)] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t BQ76905Chip::word(std::uint8_t command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto low = bytes_.find(command), high = bytes_.find(static_cast<std::uint8_t>(command + 1));
  return static_cast<std::uint16_t>((low == bytes_.end() ? 0 : low->second) |
                                    (high == bytes_.end() ? 0 : high->second) << 8);
}

std::vector<std::uint16_t> BQ76905Chip::subcommands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return subcommands_;
}

void BQ76905Chip::clearSubcommands() {
  std::lock_guard<std::mutex> lock(mutex_);
  subcommands_.clear();
}

}  // namespace sim
