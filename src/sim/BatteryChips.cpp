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

namespace sim {

BQ34Z100Chip::BQ34Z100Chip() {
  for (std::uint8_t subclass : {48, 64, 68, 82, 104}) flash_[subclass].assign(32, 0);
  flash_[104][14] = 5000 >> 8;  // the default voltage divider
  flash_[104][15] = 5000 & 0xFF;
}

std::uint16_t BQ34Z100Chip::standard(std::uint8_t command) const {
  const auto& cal = flash_.at(104);
  const double divider = double(cal[14] << 8 | cal[15]);
  switch (command) {
    case 0x08: {
      const double reported = millivolts_ * divider / 5000.0;
      return static_cast<std::uint16_t>(reported < 0 ? 0 : reported > 65535 ? 65535 : reported);
    }
    case 0x10:
      return static_cast<std::uint16_t>(static_cast<std::int16_t>(milliamps_));
    case 0x00:
      return control_answer_;
    default:
      return 0;
  }
}

void BQ34Z100Chip::control(std::uint16_t code) {
  controls_.push_back(code);
  last_control_ = code;
  if (code == 0x0041) {  // RESET: the checked block goes to flash, the gauge seals
    if (!pending_.empty()) flash_[pending_subclass_] = pending_;
    pending_.clear();
    sealed_ = true;
  }
  control_answer_ = code == 0x0000 ? static_cast<std::uint16_t>(sealed_ ? 0x6000 : 0x0000) : 0;
}

bool BQ34Z100Chip::write(const std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (length == 0) return true;
  pointer_ = data[0];
  if (length == 1) return true;
  const std::uint8_t at = data[0];
  if (at == 0x00 && length == 3) {
    // The key comes as two control writes; any other word is a subcommand.
    key_bytes_.push_back(data[1]);
    key_bytes_.push_back(data[2]);
    if (key_bytes_.size() > 4) key_bytes_.erase(key_bytes_.begin(), key_bytes_.begin() + 2);
    const std::uint32_t key = key_bytes_.size() == 4 ? std::uint32_t(key_bytes_[0]) << 24 |
                                                           std::uint32_t(key_bytes_[1]) << 16 |
                                                           std::uint32_t(key_bytes_[2]) << 8 | key_bytes_[3]
                                                     : 0;
    if (key == kDefaultKey) {
      sealed_ = false;
      key_bytes_.clear();
      return true;
    }
    control(static_cast<std::uint16_t>(data[1] | data[2] << 8));
    return true;
  }
  if (at == 0x3E && length == 2) {
    subclass_ = data[1];
    return true;
  }
  if (at == 0x3F && length == 2) {
    auto it = flash_.find(subclass_);
    if (it == flash_.end() || data[1] != 0) return false;
    buffer_ = it->second;
    return true;
  }
  if (at == 0x60 && length == 2) {
    unsigned sum = 0;
    for (std::uint8_t byte : buffer_) sum += byte;
    if (sealed_ || data[1] != static_cast<std::uint8_t>(255 - sum % 256)) return false;
    pending_ = buffer_;
    pending_subclass_ = subclass_;
    return true;
  }
  if (at >= 0x40 && at < 0x60) {
    for (std::size_t i = 1; i < length && at + i - 1 < 0x60; ++i) buffer_[at - 0x40 + i - 1] = data[i];
    return true;
  }
  return true;  // 0x61 and the rest
}

bool BQ34Z100Chip::read(std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pointer_ >= 0x40 && pointer_ < 0x60) {
    for (std::size_t i = 0; i < length; ++i) data[i] = pointer_ - 0x40 + i < 32 ? buffer_[pointer_ - 0x40 + i] : 0;
    return true;
  }
  const std::uint16_t word = standard(pointer_);
  for (std::size_t i = 0; i < length; ++i) data[i] = i == 0 ? word & 0xFF : i == 1 ? word >> 8 : 0;
  return true;
}

void BQ34Z100Chip::setVoltage(double millivolts) {
  std::lock_guard<std::mutex> lock(mutex_);
  millivolts_ = millivolts;
}

void BQ34Z100Chip::setCurrent(double milliamps) {
  std::lock_guard<std::mutex> lock(mutex_);
  milliamps_ = milliamps;
}

std::vector<std::uint8_t> BQ34Z100Chip::block(std::uint8_t subclass) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = flash_.find(subclass);
  return it == flash_.end() ? std::vector<std::uint8_t>() : it->second;
}

void BQ34Z100Chip::setBlock(std::uint8_t subclass, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& block = flash_[subclass];
  block = bytes;
  block.resize(32, 0);
}

bool BQ34Z100Chip::sealed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sealed_;
}

std::vector<std::uint16_t> BQ34Z100Chip::controls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controls_;
}

}  // namespace sim
